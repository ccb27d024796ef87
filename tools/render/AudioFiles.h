#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace tq::render
{
// A whole audio file in memory, with what is needed to write it back in kind.
struct AudioFileData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 16;
    bool floatingPoint = false;
    juce::String formatName; // "WAV file", "AIFF file" or "FLAC file"
};

// Reads a WAV, AIFF or FLAC file of one or two channels; on failure returns
// nothing and sets `error` to a one-line reason.
std::optional<AudioFileData> readAudioFile (const juce::File& file, juce::String& error);

// Writes `samples` in the format, bit depth and rate of `like` to a temporary
// file beside `target` and moves it into place, so a failed write never leaves
// a partial file behind.
bool writeAudioFile (const juce::File& target, const AudioFileData& like, const juce::AudioBuffer<float>& samples,
                     juce::String& error);
} // namespace tq::render
