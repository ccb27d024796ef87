#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class WendleAudioProcessor;
#include <utility>
#include <vector>

namespace tq::render
{
// What the command line asked for.
struct Options
{
    juce::File input, output;
    int blockSize = 512;
    std::vector<std::pair<juce::String, float>> parameters; // parameter ID and value in its own units
    juce::File saveState, loadState;
    juce::File learnFrom;                                // a noise-only file to learn the noise picture from
    std::optional<std::pair<double, double>> learnRange; // seconds of INPUT to learn from
    bool showUsage = false;
};

// Parses the arguments after the program name. On failure returns nothing and
// sets `error` to a one-line message naming the problem.
std::optional<Options> parseArguments (const juce::StringArray& args, juce::String& error);

juce::String usage();

// Runs a whole file through a processor in host-sized blocks, with the
// latency compensated: the result has the input's length and is aligned with it.
void renderAligned (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, double sampleRate,
                    int blockSize, juce::AudioBuffer<float>& output, const std::function<void (double)>& progress = {});

// Sets up a processor for the given channel count, rate and block size.
bool configureProcessor (juce::AudioProcessor& processor, int numChannels, double sampleRate, int blockSize);

// Applies `value` (own units) to the parameter `id`; false if unknown or out of range.
bool setParameter (juce::AudioProcessor& processor, const juce::String& id, float value, juce::String& error);

// Plays `noise` through the processor with learning on, ends the run as the
// editor would and switches the noise source to Learned. Returns false with
// the product's own message when the run was too short to learn from.
bool learnNoise (WendleAudioProcessor& processor, const juce::AudioBuffer<float>& noise, double sampleRate,
                 int blockSize, juce::String& error);

// The whole command: returns the process exit code.
int run (const juce::StringArray& args);
} // namespace tq::render
