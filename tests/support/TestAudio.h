#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <random>
#include <vector>

namespace tq::test
{
// Deterministic test signals.
juce::AudioBuffer<float> whiteNoise (int channels, int samples, float amplitude, unsigned seed = 1);
juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double frequency, float amplitude,
                               double phase = 0.0);

// Noise falling by about 3 dB per octave (a sloped spectrum with a strong low
// end, like most room noise), RMS about `amplitude`.
juce::AudioBuffer<float> pinkNoise (int channels, int samples, double sampleRate, float amplitude, unsigned seed = 1);

// Speech-like test material: on the second half of every second a voiced
// harmonic series (fundamental `pitch`, `harmonics` partials falling as 1/h,
// scaled to `voiceLevel`) over steady white noise of amplitude `noiseLevel`.
juce::AudioBuffer<float> noisyBursts (int channels, int samples, double sampleRate, float noiseLevel = 0.02f,
                                      double pitch = 180.0, int harmonics = 2, float voiceLevel = 0.2f);

// A processor set up as a host would: layout, rate, block size, prepared.
std::unique_ptr<WendleAudioProcessor> makePrepared (int channels, double sampleRate, int blockSize);

// Sets a parameter by ID in its own units (percent, dB, index, 0/1).
void setParam (juce::AudioProcessor& p, const juce::String& id, float value);

// Runs the signal through in blocks of the given sizes (cycled); returns the raw output stream.
juce::AudioBuffer<float> process (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes);

// Level in dB of a stretch of a buffer (all channels together).
float rmsDb (const juce::AudioBuffer<float>& b, int start, int length);

float maxAbsDifference (const juce::AudioBuffer<float>& a, int aOffset, const juce::AudioBuffer<float>& b, int bOffset,
                        int length);
} // namespace tq::test
