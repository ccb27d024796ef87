#pragma once

#include "engine/FrameEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The plug-in's parameters: their IDs and ranges, and the live values the
// audio thread reads once per block.
namespace Parameters
{
// The eighteen parameters, in the order hosts list them.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Raw values of the parameters the engine reads, resolved once.
class Live
{
public:
    explicit Live (juce::AudioProcessorValueTreeState& state);

    // One consistent set of controls for a block (audio thread, lock-free).
    tq::FrameSettings snapshot() const noexcept;

    const std::atomic<float>* listen() const noexcept { return listenValue; }

private:
    std::atomic<float>* reduceValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* thresholdValue = nullptr;
    std::array<std::atomic<float>*, 8> focusValue {};
    std::atomic<float>* voiceValue = nullptr;
    std::atomic<float>* listenValue = nullptr;
    std::atomic<float>* engineValue = nullptr;
};
} // namespace Parameters
