#pragma once

#include "engine/NoiseLearner.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The saved state: every parameter and the theme as the framework's binary XML
// container, plus the learned noise picture (Base64 of two channels' powers)
// and the rate it was learned at.
namespace PluginState
{
// Writes the parameters' state and the learned picture, if any (message thread).
void save (juce::AudioProcessorValueTreeState& parameters, const tq::NoiseLearner& learner, juce::SpinLock& profileLock,
           juce::MemoryBlock& destData);

// Restores a state written by save(). Anything malformed (wrong container,
// text the XML reader could not read safely, another root, a picture of the
// wrong size or with values that are not powers) is left out: a bad container
// changes nothing, a bad picture leaves the previous one.
void restore (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters,
              tq::NoiseLearner& learner, juce::SpinLock& profileLock);
} // namespace PluginState
