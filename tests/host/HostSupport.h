#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tq::host
{
constexpr int productLatency = 2048;

// The bundle under test and the renderer it is compared with (set by CMake).
juce::File vst3Bundle();
juce::File rendererProgram();

// A folder of its own for each test case's files, removed by the destructor.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

// Scans the bundle with JUCE's VST3 format; the result is computed once per process.
const juce::OwnedArray<juce::PluginDescription>& scannedTypes();

// Loads one instance of the bundle's class, as a host does for an insert.
std::unique_ptr<juce::AudioPluginInstance> loadInstance (double sampleRate, int blockSize, juce::String& error);

// Applies the given channel count to both buses and prepares the instance.
bool prepareInstance (juce::AudioPluginInstance& instance, int channels, double sampleRate, int blockSize);

// Sets a hosted parameter by its display name to a value in its own units,
// through the normalised value a host's automation would send.
void setByName (juce::AudioPluginInstance& instance, const juce::String& name, float value, float start, float end);

// A stretch of speech-like sound over steady noise, deterministic for a seed.
juce::AudioBuffer<float> testSignal (int channels, double sampleRate, double seconds, unsigned seed = 7);

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate);
bool readWav (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate);

// Runs tq-denoise on `input` with the given extra arguments; returns its
// output file read back, or an empty buffer (and a reason) on failure.
juce::AudioBuffer<float> runRenderer (const ScratchFolder& scratch, const juce::AudioBuffer<float>& input,
                                      double sampleRate, const juce::StringArray& arguments, juce::String& error);

// Block sizes a host might use: `blockSize` every time when positive, else
// random sizes from 1 to -blockSize.
using BlockPlan = std::function<int (int64_t position)>;
BlockPlan fixedBlocks (int blockSize);
BlockPlan randomBlocks (int largest, unsigned seed);

// Called before each block with the block's start (in samples of the stream
// that includes the latency tail) and its length; may change parameters.
using BeforeBlock = std::function<void (int64_t start, int length)>;

// Runs `input` followed by the latency's worth of silence through the instance
// on a thread of its own, as a host's audio thread would, and returns the raw
// output stream (input length + latency samples).
juce::AudioBuffer<float> processOnAudioThread (juce::AudioPluginInstance& instance,
                                               const juce::AudioBuffer<float>& input, const BlockPlan& plan,
                                               const BeforeBlock& beforeBlock = {});

// The raw stream with the latency taken off: aligned with the input.
juce::AudioBuffer<float> compensate (const juce::AudioBuffer<float>& raw, int latency, int length);

// Largest absolute sample difference; infinity when the shapes differ.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
// Index of the first sample that differs, or -1.
int64_t firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// The product's saved-state container around an XML element.
juce::MemoryBlock productState (const juce::XmlElement& xml);
// The same data wrapped the way JUCE's VST3 host saves a plug-in's state.
juce::MemoryBlock hostedStateFromProductState (const juce::MemoryBlock& productState);
// The product's own state inside a hosted instance's saved state.
std::unique_ptr<juce::XmlElement> productXmlFromHostedState (const juce::MemoryBlock& hostedState);

// Pumps the message loop for the given time.
void pumpMessages (int milliseconds);
} // namespace tq::host
