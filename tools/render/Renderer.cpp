/*
 * Runs the plug-in's processor offline over one audio file, driven by command-line options. The
 * arguments become an options record, the input is read, and a processor is set up from a saved
 * state, if given, and then from individual parameters. If asked, the processor first hears a
 * noise recording to learn from; it is then configured again for the input and rendered block by
 * block with its latency removed. The output file is written next and the state saved last. Each
 * step must succeed before the next starts, and a failure ends the run with exit code 1.
 */
#include "Renderer.h"

#include "AudioFiles.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::render
{
namespace
{
// Friendly option names beside the parameter IDs.
struct Alias
{
    const char* option;
    const char* id;
};
// Only names that differ from the parameter ID need an entry; several options may lead to one ID,
// as out-gain and output-gain both do for trim.
constexpr Alias aliases[] = {
    { "in-gain", "inGain" },       { "out-gain", "trim" },    { "output-gain", "trim" },
    { "gain-match", "gainMatch" }, { "reduction", "reduce" },
};

// A name without an alias is returned unchanged, which is what lets a parameter be set by its own
// ID. Whether such an ID exists is decided later by knownParameter.
juce::String idForOption (const juce::String& name)
{
    for (const auto& a : aliases)
        if (name == a.option)
            return a.id;
    return name;
}

// These IDs may appear without a value, meaning on. parseArguments and parseChoice both rely on
// this list, so a new on/off parameter has to be added here.
bool isSwitchId (const juce::String& id)
{
    return id == "listen" || id == "gainMatch" || id == "bypass";
}

// Accepts only a complete, finite decimal number. The character filter keeps out forms strtof
// would take, such as "nan", "inf" or hexadecimal; the end pointer rejects leftovers as in "3-4",
// and the finite check rejects overflow as in "1e99".
std::optional<float> parseNumber (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("+-0123456789.eE"))
        return std::nullopt;
    char* end = nullptr;
    const auto s = t.toStdString();
    const float v = std::strtof (s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

// Words and their numeric forms map to the value handed to setParameter, ignoring case and outer
// spaces. Anything else, including a number such as 2, gives no value, and the caller reports it.
std::optional<float> parseChoice (const juce::String& id, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (id == "mode")
    {
        if (t == "auto" || t == "0")
            return 0.0f;
        if (t == "learned" || t == "1")
            return 1.0f;
    }
    else if (id == "engine")
    {
        if (t == "rnnoise" || t == "0")
            return 0.0f;
        if (t == "tessal" || t == "1")
            return 1.0f;
    }
    else if (isSwitchId (id))
    {
        if (t == "on" || t == "1" || t == "true")
            return 1.0f;
        if (t == "off" || t == "0" || t == "false")
            return 0.0f;
    }
    return std::nullopt;
}

std::unique_ptr<WendleAudioProcessor> makeProcessor()
{
    return std::make_unique<WendleAudioProcessor>();
}

// The IDs come from a real processor instance, so parameters added to the plug-in are accepted
// without a change here. The probe is built once, on the first call, and the list is reused.
bool knownParameter (const juce::String& id)
{
    static const auto layoutIds = [] {
        juce::StringArray ids;
        WendleAudioProcessor probe;
        for (auto* p : probe.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                ids.add (withId->paramID);
        return ids;
    }();
    return layoutIds.contains (id);
}

// Both names lead to one file (through a link, or the same path written differently).
bool sameFile (const juce::File& a, const juce::File& b)
{
    // stat follows links, so equal device and inode numbers mean the same file whatever the paths
    // look like. If either file does not exist the call fails and the answer is false, the usual
    // case for a new output file.
    struct stat sa
    {
    }, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The carriage return redraws the same line each time. A fraction of 0.5 fills 20 of the 40 cells
// and shows 50%; the clamp keeps both string lengths from going negative.
void printProgress (double fraction)
{
    const int width = 40;
    const int filled = juce::jlimit (0, width, (int) (fraction * width + 0.5));
    std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0 + 0.5));
    std::fflush (stderr);
}
} // namespace

// The ranges and defaults in this text are typed by hand, while setParameter enforces the
// processor's own ranges, so the two have to be changed together.
juce::String usage()
{
    return "usage: tq-denoise [options] INPUT OUTPUT\n"
           "Removes steady background noise from speech in a WAV, AIFF or FLAC file (mono or stereo).\n"
           "The output has the input's format, rate, channels and length, time-aligned with it.\n"
           "\n"
           "  --reduce PERCENT        Reduction, 0..100 (default 60)\n"
           "  --threshold DB          Threshold, -12..12 (default 0)\n"
           "  --focus D1,...,D8       the eight Focus points in dB, -12..12 each\n"
           "  --focus1 .. --focus8 DB one Focus point\n"
           "  --voice PERCENT         Voice, 0..100 (default 0)\n"
           "  --mode auto|learned     where the noise picture comes from (default auto)\n"
           "  --engine tessal|rnnoise speech detector (default tessal)\n"
           "  --listen                output only what is taken out\n"
           "  --in-gain DB            input gain, -24..24\n"
           "  --out-gain DB           output gain, -12..12\n"
           "  --gain-match            keep the output as loud as the input\n"
           "  --bypass                pass the input through, delayed and compensated\n"
           "  --block N               host block size in samples (default 512)\n"
           "  --learn-from NOISE      learn the noise picture from a noise-only file first\n"
           "                          (same sample rate as INPUT), then render in Learned mode\n"
           "  --learn START-END       learn from seconds START to END of INPUT itself first\n"
           "  --load-state FILE       apply a saved plug-in state before rendering\n"
           "  --save-state FILE       write the plug-in state after rendering\n"
           "  --help                  show this text\n"
           "Any parameter can also be set by its ID, e.g. --inGain 3 or --trim -2.\n";
}

// Walks the arguments once, collecting file names and turning options into fields or ID and value
// pairs. Parameter values are checked here for form only; their ranges are checked when
// setParameter applies them. Pairs keep their command-line order, so a repeated parameter ends
// with its last value.
std::optional<Options> parseArguments (const juce::StringArray& args, juce::String& error)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Only a double dash followed by a name marks an option; an argument with a single dash
        // counts as a file name.
        if (! arg.startsWith ("--") || arg == "--")
        {
            positional.add (arg);
            continue;
        }

        auto name = arg.substring (2);
        juce::String inlineValue;
        bool hasInlineValue = false;
        // Splits at the first equals sign only, so --save-state=a=b names the file "a=b".
        if (name.containsChar ('='))
        {
            inlineValue = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Takes the text after the equals sign or else consumes the next argument, moving the loop
        // index past it. That argument is not inspected, so negative numbers work, as in --trim
        // -2.
        auto takeValue = [&] (juce::String& out) -> bool {
            if (hasInlineValue)
            {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
            {
                error = "option --" + name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };

        // Returns at once, so help is shown even without file names; an error in an earlier option
        // still wins.
        if (name == "help" || name == "h")
        {
            options.showUsage = true;
            return options;
        }

        juce::String value;
        if (name == "block")
        {
            if (! takeValue (value))
                return std::nullopt;
            const auto v = parseNumber (value);
            // The value is parsed as a float, so 512.5 gets this far and is refused here instead
            // of being cut to 512. Whole numbers up to the limit of 2^20 are exact in a float.
            if (! v || *v < 1 || *v > 1048576 || ! juce::exactlyEqual (*v, std::floor (*v)))
            {
                error = "--block needs a whole number of samples from 1 to 1048576, not '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = (int) *v;
            continue;
        }
        if (name == "save-state" || name == "load-state")
        {
            if (! takeValue (value))
                return std::nullopt;
            (name == "save-state" ? options.saveState
                                  : options.loadState) = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            continue;
        }
        if (name == "learn-from")
        {
            if (! takeValue (value))
                return std::nullopt;
            options.learnFrom = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            continue;
        }
        if (name == "learn")
        {
            if (! takeValue (value))
                return std::nullopt;
            // The first dash is the separator: "1.5-4" gives 1.5 and 4. A leading minus leaves the
            // start empty, which parseNumber refuses, so a negative start fails.
            const auto from = parseNumber (value.upToFirstOccurrenceOf ("-", false, false));
            const auto to = parseNumber (value.fromFirstOccurrenceOf ("-", false, false));
            if (! value.containsChar ('-') || ! from || ! to || *from < 0 || *to <= *from)
            {
                error = "--learn needs START-END in seconds with END after START, not '" + value + "'";
                return std::nullopt;
            }
            options.learnRange = std::make_pair ((double) *from, (double) *to);
            continue;
        }
        if (name == "focus")
        {
            if (! takeValue (value))
                return std::nullopt;
            juce::StringArray parts;
            parts.addTokens (value, ",", "");
            if (parts.size() != 8)
            {
                error = "--focus needs eight comma-separated values in dB, not '" + value + "'";
                return std::nullopt;
            }
            // The eight values become the parameters focus1 to focus8, the same IDs the
            // single-point options use, so a later --focus3 overrides the third value.
            for (int p = 0; p < 8; ++p)
            {
                const auto v = parseNumber (parts[p]);
                if (! v)
                {
                    error = "--focus: '" + parts[p] + "' is not a number";
                    return std::nullopt;
                }
                options.parameters.emplace_back ("focus" + juce::String (p + 1), *v);
            }
            continue;
        }

        const auto id = idForOption (name);
        if (! knownParameter (id))
        {
            error = "unknown option --" + name + " (see --help)";
            return std::nullopt;
        }

        // A bare switch must not consume the next argument, which may be a file name. Turning one
        // off therefore needs the inline form, such as --listen=off.
        if (isSwitchId (id) && ! hasInlineValue)
        {
            options.parameters.emplace_back (id, 1.0f);
            continue;
        }
        if (! takeValue (value))
            return std::nullopt;
        auto v = (id == "mode" || id == "engine" || isSwitchId (id)) ? parseChoice (id, value) : parseNumber (value);
        if (! v)
        {
            error = "--" + name + ": '" + value + "' is not a valid value";
            return std::nullopt;
        }
        options.parameters.emplace_back (id, *v);
    }

    if (positional.size() != 2)
    {
        error = positional.isEmpty()
            ? "no INPUT and OUTPUT given (see --help)"
            : "expected INPUT and OUTPUT, got " + juce::String (positional.size()) + " file names";
        return std::nullopt;
    }
    // A relative name is resolved against the working directory; an absolute path is taken as it
    // is.
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}

// Takes the value in the parameter's own units, such as dB or percent. An out-of-range value is
// refused with the limits in the message, not clamped.
bool setParameter (juce::AudioProcessor& processor, const juce::String& id, float value, juce::String& error)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ranged->paramID != id)
            continue;

        const auto& range = ranged->getNormalisableRange();
        if (value < range.start || value > range.end)
        {
            error = id + " must be between " + juce::String (range.start) + " and " + juce::String (range.end) +
                ", not " + juce::String (value);
            return false;
        }
        // The host interface expects a position from 0 to 1, so the value is converted through the
        // parameter's own range first.
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
        return true;
    }
    error = "unknown parameter " + id;
    return false;
}

// Must be called before any audio is processed, and again when the channel count changes. The
// layout is set first because prepareToPlay has to see the final channel count. Returns false,
// without preparing, if the processor rejects the layout.
bool configureProcessor (juce::AudioProcessor& processor, int numChannels, double sampleRate, int blockSize)
{
    const auto set = numChannels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return false;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

// Feeds the input followed by enough silence to push the delayed tail out, then drops the delay
// from the start. With 1000 samples, a latency of 480 and blocks of 512, it processes 1480 samples
// in blocks of 512, 512 and 456. The first block yields output samples 0 to 31, the second 32 to
// 543 and the third 544 to 999.
void renderAligned (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, double sampleRate,
                    int blockSize, juce::AudioBuffer<float>& output, const std::function<void (double)>& progress)
{
    juce::ignoreUnused (sampleRate);
    const int numChannels = input.getNumChannels();
    const int length = input.getNumSamples();
    // Read once before the loop, so the processor must already be configured.
    const int latency = processor.getLatencySamples();
    const int total = length + latency;

    output.setSize (numChannels, length);
    output.clear();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        // Shrinks the last block without reallocating. Old contents are not preserved in any
        // useful way, so each channel is fully overwritten or cleared below.
        block.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
        {
            // The number of real input samples left for this block. In the example above it is 488
            // for the second block, and the negative remainder of the third is clamped to 0,
            // giving pure silence.
            const int avail = juce::jlimit (0, n, length - start);
            if (avail > 0)
                block.copyFrom (c, 0, input, c, start, avail);
            if (avail < n)
                block.clear (c, avail, n - avail);
        }

        processor.processBlock (block, midi);

        // Output sample t belongs to input sample t - latency.
        for (int i = 0; i < n; ++i)
        {
            // Negative positions are the processor's initial delay and are skipped.
            const int t = start + i - latency;
            if (t < 0 || t >= length)
                continue;
            for (int c = 0; c < numChannels; ++c)
                output.setSample (c, t, block.getSample (c, i));
        }

        if (progress)
            progress ((double) std::min (start + n, total) / (double) total);
    }
}

// Plays the noise through the processor between the start and stop of a learning session and
// throws the processed audio away. The processor must already be configured for the noise's
// channel count.
bool learnNoise (WendleAudioProcessor& processor, const juce::AudioBuffer<float>& noise, double sampleRate,
                 int blockSize, juce::String& error)
{
    juce::ignoreUnused (sampleRate);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (noise.getNumChannels(), blockSize);
    processor.learnSession.start();
    for (int start = 0; start < noise.getNumSamples(); start += blockSize)
    {
        // The last block is shortened and not padded, so no artificial silence is mixed into what
        // is learned.
        const int n = std::min (blockSize, noise.getNumSamples() - start);
        block.setSize (noise.getNumChannels(), n, false, false, true);
        for (int c = 0; c < noise.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c, start, n);
        processor.processBlock (block, midi);
    }

    // The run ends here, as when the user presses Stop; a picture switches the source to Learned.
    if (processor.learnSession.stop() == tq::NoiseLearner::Outcome::learned)
        return true;

    // Any outcome other than learned is reported with this one message.
    error = LearnSession::tooShortMessage;
    return false;
}

// Returns the process exit code: 0 on success or after help, 1 on any failure.
int run (const juce::StringArray& args)
{
    juce::String error;
    auto fail = [] (const juce::String& message) {
        std::fprintf (stderr, "tq-denoise: error: %s\n", message.toRawUTF8());
        return 1;
    };

    const auto options = parseArguments (args, error);
    if (! options)
        return fail (error);
    if (options->showUsage)
    {
        std::fputs (usage().toRawUTF8(), stdout);
        return 0;
    }

    // The output replaces its target only once complete; writing over the
    // input itself is refused before anything is read.
    if (options->output == options->input || sameFile (options->output, options->input))
        return fail ("the output " + options->output.getFullPathName() + " is the input file; choose another output");

    const auto input = readAudioFile (options->input, error);
    if (! input)
        return fail (error);

    auto processor = makeProcessor();
    // Loaded before the parameters are applied, so options on the command line override the saved
    // state. An empty file is treated as unreadable.
    if (options->loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (! options->loadState.loadFileAsData (state) || state.getSize() == 0)
            return fail ("cannot read state file " + options->loadState.getFullPathName());
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }
    for (const auto& [id, value] : options->parameters)
        if (! setParameter (*processor, id, value, error))
            return fail (error);

    if (options->learnFrom != juce::File() || options->learnRange)
    {
        juce::AudioBuffer<float> noise;
        // A separate noise file takes precedence when both learning options are given.
        if (options->learnFrom != juce::File())
        {
            const auto noiseFile = readAudioFile (options->learnFrom, error);
            if (! noiseFile)
                return fail (error);
            // The processor is prepared with the input's rate for learning, and nothing here
            // resamples. The tolerance lets tiny fractional differences in the stored rates pass.
            if (std::abs (noiseFile->sampleRate - input->sampleRate) > 0.5)
                return fail ("the noise file's sample rate (" + juce::String (noiseFile->sampleRate) +
                             " Hz) differs from the input's (" + juce::String (input->sampleRate) + " Hz)");
            noise = noiseFile->samples;
        }
        else
        {
            const int length = input->samples.getNumSamples();
            // Seconds become sample positions: at 48000 Hz, 2-5 gives 96000 to 240000. An end
            // beyond the file is cut to its length, so a 4-second input would use 96000 to 192000;
            // a start beyond it is an error.
            const int from = (int) std::llround (options->learnRange->first * input->sampleRate);
            const int to = std::min (length, (int) std::llround (options->learnRange->second * input->sampleRate));
            if (from >= length || to <= from)
                return fail ("--learn range lies outside the input (" + juce::String (length / input->sampleRate, 2) +
                             " s long)");
            noise.setSize (input->samples.getNumChannels(), to - from);
            for (int c = 0; c < noise.getNumChannels(); ++c)
                noise.copyFrom (c, 0, input->samples, c, from, to - from);
        }

        // The noise may have a different channel count from the input, for instance mono noise for
        // a stereo file, so this pass is configured for the noise alone.
        if (! configureProcessor (*processor, noise.getNumChannels(), input->sampleRate, options->blockSize))
            return fail ("the processor refused " + juce::String (noise.getNumChannels()) + " channels");
        if (! learnNoise (*processor, noise, input->sampleRate, options->blockSize, error))
            return fail (error);
    }

    const int numChannels = input->samples.getNumChannels();
    // Configures for the input itself, also after learning. The same processor object is used
    // because it carries what was learned into the render.
    if (! configureProcessor (*processor, numChannels, input->sampleRate, options->blockSize))
        return fail ("the processor refused " + juce::String (numChannels) + " channels");

    const double seconds = input->samples.getNumSamples() / input->sampleRate;
    // The bar appears only for inputs longer than five seconds and when standard error is a
    // terminal, so redirected logs stay free of it.
    const bool showProgress = seconds > 5.0 && ::isatty (2) != 0;
    int lastShown = -1;
    auto progress = [&] (double fraction) {
        // Redraws only when the whole percentage changes, at most 101 times however small the
        // blocks are. Starting from -1 lets 0% be drawn too.
        const int percent = (int) (fraction * 100.0);
        if (showProgress && percent != lastShown)
        {
            lastShown = percent;
            printProgress (fraction);
        }
    };

    juce::AudioBuffer<float> output;
    // Only the render is timed; reading, learning and writing are left out of the reported speed.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    renderAligned (*processor, input->samples, input->sampleRate, options->blockSize, output, progress);
    const double taken = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    if (showProgress)
        std::fputs ("\n", stderr);

    processor->releaseResources();

    if (! writeAudioFile (options->output, *input, output, error))
        return fail (error);

    // Runs after the audio is in place, so a failure here gives exit code 1 although the output
    // file is complete.
    if (options->saveState != juce::File())
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        if (! options->saveState.replaceWithData (state.getData(), state.getSize()))
            return fail ("cannot write state file " + options->saveState.getFullPathName());
    }

    // The guard avoids dividing by zero when the render is too short for the clock to measure.
    std::printf ("%.2f s of audio in %.2f s, %.1fx real time\n", seconds, taken, taken > 0.0 ? seconds / taken : 0.0);
    return 0;
}
} // namespace tq::render
