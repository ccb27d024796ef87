/*
 * Hosts the built VST3 bundle through JUCE and produces the audio and state data that tests
 * compare. A plug-in run goes through loadInstance, prepareInstance and processOnAudioThread,
 * after which compensate removes the latency and the two difference functions judge the result.
 * The other side of a comparison comes from runRenderer, which passes WAV files to a child process
 * and reads its output back. Preparation must come before processing, because the block size and
 * latency are read from the instance. The format manager, the scan result and the renderer's file
 * counter are unlocked statics shared by the whole process.
 */
#include "HostSupport.h"

#include <cmath>
#include <random>
#include <thread>

namespace tq::host
{
juce::File vst3Bundle()
{
    // juce::File expects an absolute path, so the macro has to expand to one.
    return juce::File (TQ_VST3_BUNDLE);
}
juce::File rendererProgram()
{
    return juce::File (TQ_RENDERER_PATH);
}

ScratchFolder::ScratchFolder()
{
    // This only picks an unused name in the temp directory; the next call creates the folder.
    folder = juce::File::createTempFile ("tq-host");
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    // Takes the files inside with it. A copy of this struct would delete the same folder, so pass
    // it by reference, as runRenderer does.
    folder.deleteRecursively();
}

namespace
{
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    // The manager lives as long as the process, so the format is added on the first call only.
    // addFormat takes ownership of the pointer.
    if (manager.getNumFormats() == 0)
        manager.addFormat (new juce::VST3PluginFormat());
    return manager;
}
} // namespace

const juce::OwnedArray<juce::PluginDescription>& scannedTypes()
{
    static juce::OwnedArray<juce::PluginDescription> types;
    static bool scanned = false;
    if (! scanned)
    {
        // A separate flag rather than a test for an empty list, so a scan that finds nothing is
        // not repeated on each call.
        scanned = true;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (types, vst3Bundle().getFullPathName());
    }
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> loadInstance (double sampleRate, int blockSize, juce::String& error)
{
    const auto& types = scannedTypes();
    if (types.isEmpty())
    {
        error = "no plug-in class found in " + vst3Bundle().getFullPathName();
        return {};
    }
    // Uses the first class found. On failure the result is null and the reason is in error. The
    // instance still has to go through prepareInstance before it processes audio.
    return formats().createPluginInstance (*types[0], sampleRate, blockSize, error);
}

bool prepareInstance (juce::AudioPluginInstance& instance, int channels, double sampleRate, int blockSize)
{
    // Any count other than 2 is treated as mono.
    const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is settled before preparing. If the plug-in refuses it, the instance is left
    // unprepared and must not be run.
    if (! instance.setBusesLayout (layout))
        return false;
    // Also stores the block size that processOnAudioThread later reads as its upper limit.
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    return true;
}

void setByName (juce::AudioPluginInstance& instance, const juce::String& name, float value, float start, float end)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
        {
            // Linear mapping to 0..1: a value of -12 in a range of -60 to 0 gives 48 / 60 = 0.8.
            // The range must not be empty, and a parameter with a skewed range would land
            // elsewhere.
            p->setValueNotifyingHost ((value - start) / (end - start));
            return;
        }
    // Reached when no parameter has that exact name. It stops a debug build under a debugger;
    // otherwise nothing is set.
    jassertfalse;
}

juce::AudioBuffer<float> testSignal (int channels, double sampleRate, double seconds, unsigned seed)
{
    const int length = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> out (channels, length);
    // One generator serves all channels in turn, so each gets different noise. Adding or
    // reordering draws changes everything after them. std::normal_distribution is not specified
    // bit for bit, so samples may differ between standard libraries.
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < channels; ++c)
    {
        float hum = 0.0f, low = 0.0f;
        double phase = 0.0;
        auto* d = out.getWritePointer (c);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // Steady noise: hiss plus a low rumble.
            low += 0.02f * (gauss (rng) - low);
            // The low part moves 2 % of the way towards a new random value at each sample, which
            // keeps only its slow movement. As the step is per sample, its spectrum shifts with
            // the sample rate.
            hum = 0.004f * gauss (rng) + 0.05f * low;

            // Syllables about four times a second, with a wandering pitch.
            const double envelope = std::max (0.0, std::sin (twoPi * 2.1 * t + 0.5 * c));
            // Swings between 100 and 180 Hz.
            const double f0 = 140.0 + 40.0 * std::sin (twoPi * 0.7 * t);
            // Adding up the phase keeps the wave continuous while the pitch moves; computing it
            // from t and the current f0 would make it jump.
            phase += twoPi * f0 / sampleRate;
            double voiced = 0.0;
            for (int h = 1; h <= 12; ++h)
            {
                const double fh = h * f0;
                // Keeps harmonics clear of the Nyquist limit. The highest is 12 * 180 = 2160 Hz,
                // so this takes effect only at rates below 4800 Hz.
                if (fh > 0.45 * sampleRate)
                    break;
                // Two resonances, at 700 and 1800 Hz. The first gives 1.0 at its centre and 0.5 at
                // 1100 Hz, 400 Hz away.
                const double formant = 1.0 / (1.0 + std::pow ((fh - 700.0) / 400.0, 2.0)) +
                    0.5 / (1.0 + std::pow ((fh - 1800.0) / 500.0, 2.0));
                voiced += formant * std::sin (h * phase);
            }
            // The envelope is zero for half of its cycle, leaving noise alone there. Channels
            // after the first carry the voice at 0.8 but the noise at full level.
            d[i] = hum + (float) (0.12 * envelope * envelope * voiced * (c == 0 ? 1.0 : 0.8));
        }
    }
    return out;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    // JUCE opens an existing file for appending, so an old one would otherwise stay in front of
    // the new data.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // 32 bits per sample is IEEE float in JUCE's WAV writer.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), 32, {}, 0));
    // On failure the stream still belongs to the unique_ptr, which closes it.
    if (writer == nullptr)
        return false;
    stream.release(); // now owned by the writer
    // The writer's destructor completes the WAV header on return, so the file is ready to read
    // once this function is done.
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate)
{
    juce::WavAudioFormat wav;
    // The final true makes JUCE delete the released stream if it cannot create a reader.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
}

juce::AudioBuffer<float> runRenderer (const ScratchFolder& scratch, const juce::AudioBuffer<float>& input,
                                      double sampleRate, const juce::StringArray& arguments, juce::String& error)
{
    static int counter = 0;
    // A number per run keeps several runs in one folder apart, so a failed run cannot pick up an
    // earlier run's output.
    const auto tag = juce::String (++counter);
    const auto in = scratch.file ("renderer-in-" + tag + ".wav");
    const auto out = scratch.file ("renderer-out-" + tag + ".wav");
    if (! writeFloatWav (in, input, sampleRate))
    {
        error = "cannot write " + in.getFullPathName();
        return {};
    }

    // A list of arguments rather than one string, so paths with spaces need no quoting. Input and
    // output come last, in that order.
    juce::StringArray command;
    command.add (rendererProgram().getFullPathName());
    command.addArray (arguments);
    command.add (in.getFullPathName());
    command.add (out.getFullPathName());

    juce::ChildProcess child;
    if (! child.start (command))
    {
        error = "cannot start " + command.joinIntoString (" ");
        return {};
    }
    // Must come before the wait: a child that fills its output pipe would block while nobody reads
    // it. This call returns when the output ends, so the ten-minute limit below starts only then.
    const auto text = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (600000) || child.getExitCode() != 0)
    {
        error = "renderer failed: " + command.joinIntoString (" ") + "\n" + text;
        return {};
    }

    juce::AudioBuffer<float> result;
    double rate = 0.0;
    // The rates are compared exactly. A WAV header stores whole numbers, so 44100.0 matches but a
    // fractional rate would be reported as an error.
    if (! readWav (out, result, rate) || rate != sampleRate)
    {
        error = "cannot read the renderer's output " + out.getFullPathName();
        return {};
    }
    return result;
}

BlockPlan fixedBlocks (int blockSize)
{
    return [blockSize] (int64_t) { return blockSize; };
}

BlockPlan randomBlocks (int largest, unsigned seed)
{
    // std::function copies what it holds, so the generator is shared and copies of the plan
    // continue one sequence. To repeat the same sizes, build a new plan with the same seed.
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, largest] (int64_t) { return std::uniform_int_distribution<int> (1, largest) (*rng); };
}

juce::AudioBuffer<float> processOnAudioThread (juce::AudioPluginInstance& instance,
                                               const juce::AudioBuffer<float>& input, const BlockPlan& plan,
                                               const BeforeBlock& beforeBlock)
{
    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    // The extra samples flush out the delayed end of the input: 48000 samples with a latency of
    // 2048 give 50048.
    const int64_t total = (int64_t) length + instance.getLatencySamples();
    const int largest = std::max (1, instance.getBlockSize());

    juce::AudioBuffer<float> raw (channels, (int) total);
    juce::AudioBuffer<float> block (
        std::max (channels, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels())),
        largest);

    // Everything the audio thread needs is allocated above; the thread only copies and calls.
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        for (int64_t start = 0; start < total;)
        {
            // The plan's answer is held between 1 and the prepared size, so the loop always
            // advances and the plug-in never gets a larger block than announced. With 1000 samples
            // in total and blocks of 512, the last has 488.
            const int n = (int) std::min<int64_t> (
                { (int64_t) juce::jlimit (1, largest, plan (start)), total - start });
            // Runs on the audio thread, so what it captures must be usable from there.
            if (beforeBlock)
                beforeBlock (start, n);
            // The last argument reuses the existing memory; n never exceeds the size allocated
            // above, so nothing is allocated here.
            block.setSize (block.getNumChannels(), n, false, false, true);
            block.clear();
            for (int c = 0; c < channels; ++c)
            {
                // Zero once the input has ended. With a length of 1000, a start of 768 and a block
                // of 512, 232 samples are copied and the other 280 stay silent.
                const int avail = (int) juce::jlimit<int64_t> (0, n, length - start);
                if (avail > 0)
                    block.copyFrom (c, 0, input, c, (int) start, avail);
            }
            instance.processBlock (block, midi);
            for (int c = 0; c < channels; ++c)
                raw.copyFrom (c, (int) start, block, c, 0, n);
            start += n;
        }
    });
    // The lambda holds references to this function's locals, so it has to finish before they go.
    // The calling thread is blocked meanwhile and dispatches no messages.
    audio.join();
    return raw;
}

juce::AudioBuffer<float> compensate (const juce::AudioBuffer<float>& raw, int latency, int length)
{
    juce::AudioBuffer<float> out (raw.getNumChannels(), length);
    out.clear();
    // A raw stream that is too short leaves the cleared tail as silence. The latency must not
    // exceed the raw length, or the count would be negative.
    for (int c = 0; c < raw.getNumChannels(); ++c)
        out.copyFrom (c, 0, raw, c, latency, std::min (length, raw.getNumSamples() - latency));
    return out;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers without channels also count as different, so the empty result of a failed renderer
    // run cannot pass as a match.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumChannels() == 0)
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float d = std::abs (a.getSample (c, i) - b.getSample (c, i));
            // Written as a negation so that NaN, for which comparisons are false, gets in and
            // becomes infinity. From then on the result stays infinite.
            if (! (d <= worst))
                worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
        }
    return worst;
}

int64_t firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    const int n = std::min (a.getNumSamples(), b.getNumSamples());
    // Time is the outer loop, so the result is the earliest differing position in any shared
    // channel. Channels that only one buffer has are ignored.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
            if (! (a.getSample (c, i) == b.getSample (c, i)))
                return i;
    // When the common part is equal but the lengths differ, the first position past the shorter
    // buffer is returned.
    return a.getNumSamples() == b.getNumSamples() ? -1 : n;
}

juce::MemoryBlock productState (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::MemoryBlock hostedStateFromProductState (const juce::MemoryBlock& state)
{
    juce::XmlElement wrapper ("VST3PluginState");
    // Two containers are nested: the product's binary block becomes base64 text in this element,
    // and the wrapper is then made binary itself.
    wrapper.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (wrapper, block);
    return block;
}

std::unique_ptr<juce::XmlElement> productXmlFromHostedState (const juce::MemoryBlock& hostedState)
{
    auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostedState.getData(), (int) hostedState.getSize());
    if (wrapper == nullptr)
        return {};
    auto* component = wrapper->getChildByName ("IComponent");
    juce::MemoryBlock inner;
    // The null check has to stay first, since the second half uses the pointer. A missing wrapper,
    // a missing element or bad base64 gives a null result.
    if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
}

void pumpMessages (int milliseconds)
{
    // Must be called on the message thread. Asynchronous callbacks and timers run only while this
    // loop is dispatching.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace tq::host
