/*
 * Runs the command-line renderer as a separate process and judges it by its exit code, its printed
 * text and the files it leaves behind. Each test writes generated audio into its own scratch
 * folder, starts the program on it and reads the result back, as float audio or as raw integers
 * where every bit counts. Saved presets are also loaded straight into a processor, which ties the
 * renderer's state files to the plugin's own format.
 */
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <vector>

using namespace tq::test;

namespace
{
struct RunResult
{
    // -1 also stands for a program that could not be started.
    int exitCode;
    juce::String output;
};

RunResult runRenderer (const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray command;
    // The arguments go over as a list, not as one command line, so a path with spaces stays a
    // single argument.
    command.add (TQ_RENDERER_PATH);
    command.addArray (args);
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    // The output is read to its end before the wait. A child that fills the pipe while nobody
    // reads it would block, and the wait would then run into its two-minute limit. Standard output
    // and standard error arrive mixed in one text.
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

// A scratch folder removed after each test.
struct RendererTest : ::testing::Test
{
    // This only picks an unused name; SetUp creates the folder. GoogleTest builds a new fixture
    // for each test, so two tests never share one.
    juce::File dir = juce::File::createTempFile ("tq-render");
    // A fatal failure here keeps the test body from running without its folder.
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
    {
        auto file = dir.getChildFile (name);
        file.deleteFile(); // a file stream would append
        juce::WavAudioFormat wav;
        // The writer owns the stream and completes the file's header when it is destroyed on
        // return, so the caller gets a finished file. At the default of 32 bits the samples are
        // stored as floats and come back exactly.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::FileOutputStream (file), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    // The file must be a readable WAV file, since the reader is used unchecked; tests that read a
    // render first assert that the run succeeded. Integer samples are converted to floats on the
    // way.
    static juce::AudioBuffer<float> read (const juce::File& file, double* rate = nullptr)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        if (rate != nullptr)
            *rate = reader->sampleRate;
        return b;
    }
};
} // namespace

TEST_F (RendererTest, ReductionZeroGivesTheInputBackAlignedAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            // One second of noise, with a seed made from the rate and the channel count so that
            // each combination gets its own signal.
            const auto input = whiteNoise (channels, (int) rate, 0.4f, (unsigned) rate + (unsigned) channels);
            const auto in = write ("in.wav", input, rate);
            const auto out = dir.getChildFile ("out.wav");
            const auto result = runRenderer ({ "--reduce", "0", in.getFullPathName(), out.getFullPathName() });
            ASSERT_EQ (result.exitCode, 0) << result.output;
            // A successful run reports its speed relative to real time.
            EXPECT_TRUE (result.output.contains ("real time")) << result.output;

            double outRate = 0;
            const auto rendered = read (out, &outRate);
            EXPECT_EQ (outRate, rate);
            ASSERT_EQ (rendered.getNumChannels(), channels);
            // The processor delays its output, so an equal length together with the comparison
            // from sample 0 below shows that the renderer removes the delay at the start and still
            // delivers the last samples. Without the extra samples at the end, the render would
            // stop short by the delay.
            ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
            EXPECT_LT (maxAbsDifference (rendered, 0, input, 0, input.getNumSamples()), 1e-5f)
                << rate << " Hz, " << channels << " ch";
        }
}

TEST_F (RendererTest, WritesEveryFormatItReadsInKind)
{
    // The format name is the one the reader reports, while the extension selects the format for
    // writing.
    struct Case
    {
        const char* format;
        const char* extension;
        int bits;
        int channels;
        double rate;
    };
    const Case cases[] = {
        { "WAV file", ".wav", 16, 1, 44100.0 },   { "WAV file", ".wav", 24, 2, 48000.0 },
        { "WAV file", ".wav", 32, 2, 96000.0 }, // 32 bits: floating point
        { "AIFF file", ".aiff", 16, 2, 44100.0 }, { "AIFF file", ".aiff", 24, 1, 48000.0 },
        { "FLAC file", ".flac", 16, 1, 48000.0 }, { "FLAC file", ".flac", 24, 2, 44100.0 },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.format << " " << c.bits << " bits, " << c.channels << " ch, " << c.rate);
        auto* format = formats.findFormatForFileExtension (c.extension);
        ASSERT_NE (format, nullptr);
        // Half a second, for example 22050 samples per channel at 44.1 kHz.
        const auto input = whiteNoise (c.channels, (int) c.rate / 2, 0.4f, 31);
        const auto in = dir.getChildFile (juce::String ("in") + c.extension);
        const auto out = dir.getChildFile (juce::String ("out") + c.extension);
        // A file stream appends to an existing file, and the rows share the names in.wav, in.aiff
        // and in.flac, so what an earlier row left must go first.
        in.deleteFile();
        out.deleteFile();
        {
            // The inner scope destroys the writer, which completes the file before the renderer
            // opens it.
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
                new juce::FileOutputStream (in), c.rate, (unsigned) c.channels, c.bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples());
        }

        const auto result = runRenderer ({ "--reduce", "0", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.format);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        // Only the 32-bit row may come back as floating point; 16 and 24 bits must stay integers.
        EXPECT_EQ (reader->usesFloatingPointData, c.bits == 32);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        ASSERT_EQ (reader->lengthInSamples, input.getNumSamples());

        // Reduction 0 gives the input back, within the format's resolution.
        juce::AudioBuffer<float> back (c.channels, input.getNumSamples());
        reader->read (&back, 0, back.getNumSamples(), 0, true, true);
        // The comparison is with the floats from before the input was written, so it allows one
        // step for storing the input and one for storing the output. At 16 bits a step is about
        // 3.05e-5, which makes the limit about 7.1e-5; for float files only the 1e-5 remains.
        const float step = c.bits == 16 ? 1.0f / 32768.0f : c.bits == 24 ? 1.0f / 8388608.0f : 0.0f;
        EXPECT_LT (maxAbsDifference (back, 0, input, 0, input.getNumSamples()), 2.0f * step + 1e-5f);
    }
}

// A bypassed render must null against its input: integer files come back bit
// for bit, including samples above half scale and both extremes, which a
// float-to-integer conversion that truncates would each lower by one step.
TEST_F (RendererTest, BypassGivesTheFileBackBitForBit)
{
    struct Case
    {
        const char* extension;
        int bits;
        int channels;
    };
    const Case cases[] = {
        { ".wav", 16, 1 },  { ".wav", 24, 2 },  { ".wav", 32, 2 }, // 32 bits: floating point
        { ".aiff", 16, 2 }, { ".aiff", 24, 1 }, { ".flac", 16, 2 }, { ".flac", 24, 1 },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.extension << " " << c.bits << " bits, " << c.channels << " ch");
        auto* format = formats.findFormatForFileExtension (c.extension);
        ASSERT_NE (format, nullptr);
        // Half a second at 48 kHz, the same for every row.
        const int length = 24000;
        const auto in = dir.getChildFile (juce::String ("in") + c.extension);
        const auto out = dir.getChildFile (juce::String ("out") + c.extension);
        in.deleteFile();
        out.deleteFile();
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
                new juce::FileOutputStream (in), 48000.0, (unsigned) c.channels, c.bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            // Float files get ordinary noise, because random bit patterns read as floats would
            // include NaN and enormous values.
            if (writer->isFloatingPoint())
            {
                writer->writeFromAudioSampleBuffer (whiteNoise (c.channels, length, 0.9f, 5), 0, length);
            }
            else
            {
                // Every value of the file's depth is reachable: full-scale random
                // samples, left-justified, with both extremes at the start.
                juce::Random random (77);
                // One vector per channel, since the writer takes a list of separate channel
                // pointers rather than interleaved samples.
                std::vector<std::vector<int>> data ((size_t) c.channels, std::vector<int> ((size_t) length));
                std::vector<const int*> pointers;
                for (auto& channel : data)
                {
                    // The mask clears the low bits that the file cannot hold. At 16 bits it is
                    // 0xffff0000, so 0x12345678 becomes 0x12340000, and what is read back can
                    // equal what was written.
                    for (auto& v : channel)
                        v = (int) ((juce::uint32) random.nextInt() & (0xffffffffu << (32 - c.bits)));
                    // The lowest value, 0x80000000, has no low bits set and needs no mask.
                    channel[0] = std::numeric_limits<int>::min();
                    // The highest value the depth can hold: 0x7fff0000 at 16 bits, which is sample
                    // 32767, and 0x7fffff00 at 24 bits.
                    channel[1] = (int) (0x7fffffffu & (0xffffffffu << (32 - c.bits)));
                    pointers.push_back (channel.data());
                }
                // The writer finds the end of the channel list by this null pointer.
                pointers.push_back (nullptr);
                ASSERT_TRUE (writer->write (pointers.data(), length));
            }
        }

        const auto result = runRenderer ({ "--bypass", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // Raw reads: left-justified integers, or the floats' own bits.
        const auto raw = [&] (const juce::File& file) {
            std::vector<std::vector<int>> data ((size_t) c.channels, std::vector<int> ((size_t) length));
            std::vector<int*> pointers;
            for (auto& channel : data)
                pointers.push_back (channel.data());
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            // ASSERT_NE returns without a value, which this lambda cannot do, so a file that does
            // not open is recorded as a failure and the data stays zero.
            EXPECT_NE (reader, nullptr);
            if (reader != nullptr)
            {
                EXPECT_EQ (reader->lengthInSamples, length);
                EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
                EXPECT_TRUE (reader->read (pointers.data(), c.channels, 0, length, false));
            }
            return data;
        };
        // Both files are read the same way, so the input as stored is the reference, not the
        // samples that were handed to the writer.
        const auto x = raw (in);
        const auto y = raw (out);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Counting gives one message per channel with the extent of the damage, instead of up
            // to 24000 separate failures. The integer comparison also tells apart floats that
            // compare equal, such as 0.0 and -0.0.
            int differing = 0;
            for (int i = 0; i < length; ++i)
                differing += x[(size_t) ch][(size_t) i] != y[(size_t) ch][(size_t) i] ? 1 : 0;
            EXPECT_EQ (differing, 0) << "channel " << ch;
        }
    }
}

TEST_F (RendererTest, AnExistingOutputIsReplacedOnlyByACompleteRender)
{
    const double rate = 48000;
    const auto in = write ("in.wav", noisyBursts (1, (int) rate, rate), rate);
    const auto out = dir.getChildFile ("out.wav");
    // Plain text rather than audio, so it cannot be mistaken for something the renderer wrote.
    out.replaceWithText ("an earlier render");

    // Writing over the input is refused before anything is read.
    juce::MemoryBlock before;
    // The input's bytes are kept here and compared after both refused runs, so damage done by
    // either one shows.
    in.loadFileAsData (before);
    auto result = runRenderer ({ in.getFullPathName(), in.getFullPathName() });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("is the input file")) << result.output;
    // The link has another path but leads to the same file, so comparing the two paths as text
    // would not be enough.
    const auto link = dir.getChildFile ("link.wav");
    ASSERT_TRUE (in.createSymbolicLink (link, true));
    result = runRenderer ({ in.getFullPathName(), link.getFullPathName() });
    EXPECT_TRUE (result.output.contains ("is the input file")) << result.output;
    juce::MemoryBlock after;
    in.loadFileAsData (after);
    EXPECT_EQ (after, before);

    // A run that fails leaves the earlier file as it was ...
    const auto shortNoise = write ("short.wav", whiteNoise (1, 20 * 256, 0.02f), rate);
    // The noise file holds 20 * 256 = 5120 samples, about 0.11 s at 48 kHz, which is too little to
    // learn from. The run therefore fails although its input and output paths are both usable.
    result = runRenderer (
        { "--learn-from", shortNoise.getFullPathName(), in.getFullPathName(), out.getFullPathName() });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_EQ (out.loadFileAsString(), "an earlier render");

    // ... and one that succeeds replaces it.
    result = runRenderer ({ in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (read (out).getNumSamples(), (int) rate);
    // Checked once at the end, which covers a temporary left behind by the failed runs as well as
    // by the successful one.
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0); // no hidden temporaries
}

TEST_F (RendererTest, BlockSizeDoesNotChangeTheResult)
{
    const auto in = write ("in.wav", whiteNoise (2, 30000, 0.3f, 4), 48000);
    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b.wav");
    ASSERT_EQ (runRenderer ({ in.getFullPathName(), a.getFullPathName() }).exitCode, 0);
    // 97 samples do not divide the length evenly: 30000 is 309 blocks and a last one of 27, so a
    // short final block is covered too.
    ASSERT_EQ (runRenderer ({ "--block", "97", in.getFullPathName(), b.getFullPathName() }).exitCode, 0);
    const auto ra = read (a), rb = read (b);
    // Exactly zero, with no tolerance: the block size may decide only how the audio is cut up, not
    // what is computed.
    EXPECT_EQ (maxAbsDifference (ra, 0, rb, 0, ra.getNumSamples()), 0.0f);
}

TEST_F (RendererTest, SavedStateIsTheHostContainerAndLoadsBack)
{
    const auto in = write ("in.wav", whiteNoise (1, 4800, 0.3f), 48000);
    const auto state = dir.getChildFile ("preset.state");
    const auto out = dir.getChildFile ("out.wav");
    // All eight Focus values are given in one argument, lowest number first, so the closing 3 and
    // 6 belong to focus7 and focus8.
    ASSERT_EQ (runRenderer ({ "--reduce", "75", "--mode", "learned", "--focus", "0,0,0,0,0,0,3,6", "--save-state",
                              state.getFullPathName(), in.getFullPathName(), out.getFullPathName() })
                   .exitCode,
               0);

    juce::MemoryBlock data;
    ASSERT_TRUE (state.loadFileAsData (data));
    // This is JUCE's own binary wrapping of XML, which processors commonly hand to hosts as their
    // state, so the file can be unpacked without the renderer.
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    // One child element for each of the 18 parameters.
    EXPECT_EQ (xml->getNumChildElements(), 18);

    WendleAudioProcessor p;
    // Loaded through the call a host makes when it opens a session.
    p.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("reduce")->load(), 75.0f);
    // Choices are stored by index: Auto is 0 and Learned is 1.
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("mode")->load(), 1.0f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("focus8")->load(), 6.0f);

    // A fresh instance saved by the renderer with no options is the default container.
    const auto fresh = dir.getChildFile ("fresh.state");
    ASSERT_EQ (
        runRenderer ({ "--save-state", fresh.getFullPathName(), in.getFullPathName(), out.getFullPathName() }).exitCode,
        0);
    juce::MemoryBlock freshData, defaults;
    fresh.loadFileAsData (freshData);
    WendleAudioProcessor defaultInstance;
    defaultInstance.getStateInformation (defaults);
    // Compared byte for byte, so a run without options must leave no trace in the state it saves.
    EXPECT_EQ (freshData, defaults);
}

TEST_F (RendererTest, BadInputGivesOneLineErrorsAndNoOutputFile)
{
    const auto good = write ("good.wav", whiteNoise (1, 4800, 0.3f), 48000);
    const auto threeChannels = write ("three.wav", whiteNoise (3, 4800, 0.3f), 48000);
    auto corrupt = dir.getChildFile ("corrupt.wav");
    corrupt.replaceWithText ("RIFF garbage that is no audio");
    auto truncated = dir.getChildFile ("truncated.wav");
    {
        juce::MemoryBlock bytes;
        good.loadFileAsData (bytes);
        // Half the bytes keep the header, which still promises 4800 samples, while a good part of
        // the audio it announces is gone.
        truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }
    const auto out = dir.getChildFile ("out.wav");
    // The folder is never created, so the output cannot be opened for writing.
    const auto unwritable = dir.getChildFile ("missing-folder/out.wav");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        // A fragment the error must contain, which ties the failure to the intended cause and not
        // just to a nonzero exit code.
        const char* mentions;
    };
    // Each row breaks one thing and is valid otherwise, so no second error can hide the one it is
    // meant to provoke.
    const Case cases[] = {
        { "missing input", { dir.getChildFile ("nope.wav").getFullPathName(), out.getFullPathName() }, "no such file" },
        { "corrupt input", { corrupt.getFullPathName(), out.getFullPathName() }, "cannot read" },
        { "truncated input", { truncated.getFullPathName(), out.getFullPathName() }, "truncated" },
        { "three channels", { threeChannels.getFullPathName(), out.getFullPathName() }, "3 channels" },
        { "unknown option",
          { "--sparkle", good.getFullPathName(), out.getFullPathName() },
          "unknown option --sparkle" },
        { "out of range",
          { "--reduce", "150", good.getFullPathName(), out.getFullPathName() },
          "reduce must be between" },
        { "bad choice", { "--mode", "maybe", good.getFullPathName(), out.getFullPathName() }, "not a valid value" },
        { "bad focus", { "--focus", "1,2,3", good.getFullPathName(), out.getFullPathName() }, "eight" },
        { "missing output", { good.getFullPathName() }, "expected INPUT and OUTPUT" },
        { "unwritable output", { good.getFullPathName(), unwritable.getFullPathName() }, "cannot write" },
    };
    for (const auto& c : cases)
    {
        const auto result = runRenderer (c.args);
        EXPECT_NE (result.exitCode, 0) << c.name;
        EXPECT_TRUE (result.output.contains (c.mentions)) << c.name << ": " << result.output;
        // Trimming removes the final line end; a newline that is still there means a second line.
        // The text includes standard output, so progress messages printed before the error would
        // fail this too.
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << c.name << ": " << result.output;
        // The rows share this output path, and it must still be unused after each of them.
        EXPECT_FALSE (out.exists()) << c.name;
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0)
            << c.name; // no hidden temporaries
    }
}

TEST_F (RendererTest, LearningFromANoiseFileStoresAPictureThatReloadsIdentically)
{
    const double rate = 48000;
    // Two seconds of noise alone, in stereo like the input it is used on.
    const auto noiseFile = write ("noise.wav", whiteNoise (2, 2 * (int) rate, 0.02f, 5), rate);
    const auto in = write ("in.wav", noisyBursts (2, 3 * (int) rate, rate), rate);
    const auto learned = dir.getChildFile ("learned.wav"), reloaded = dir.getChildFile ("reloaded.wav");
    const auto state = dir.getChildFile ("learned.state");

    // No mode is given here; the check of the saved state below expects learning to have switched
    // it to Learned.
    auto result = runRenderer ({ "--learn-from", noiseFile.getFullPathName(), "--save-state", state.getFullPathName(),
                                 in.getFullPathName(), learned.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock data;
    ASSERT_TRUE (state.loadFileAsData (data));
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    // A fixed length, so a change in how much of the picture is stored shows up here.
    EXPECT_EQ (xml->getStringAttribute ("profile").length(), 10936);
    WendleAudioProcessor check;
    check.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_FLOAT_EQ (check.parameters.getRawParameterValue ("mode")->load(), 1.0f);

    // This run gets only the state and no noise file, so whatever the picture needs must come from
    // the saved preset.
    result = runRenderer (
        { "--load-state", state.getFullPathName(), in.getFullPathName(), reloaded.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto a = read (learned), b = read (reloaded);
    // Exact equality: saving and loading the picture may not cost even a rounding error.
    EXPECT_EQ (maxAbsDifference (a, 0, b, 0, a.getNumSamples()), 0.0f);

    // The learned picture is whole from the first sample, while Auto's still
    // fades in over the first second: the first pause keeps clearly less
    // noise than with Auto on the same file (about 0.13 of it against 0.29;
    // later both reach the floor Reduction sets).
    const auto automatic = dir.getChildFile ("auto.wav");
    ASSERT_EQ (runRenderer ({ in.getFullPathName(), automatic.getFullPathName() }).exitCode, 0);
    const auto input = read (in);
    // Samples 2400 to 21600, which is 0.05 to 0.45 s. The window keeps clear of the very start and
    // ends before the first burst at 0.5 s.
    const int firstPause = (int) (0.05 * rate), pauseLength = (int) (0.4 * rate);
    const float before = input.getRMSLevel (0, firstPause, pauseLength);
    // Divided by the input's level in the same window, so the figures are the share of the noise
    // that is left and do not depend on how loud it was.
    const float learnedLeft = a.getRMSLevel (0, firstPause, pauseLength) / before;
    const float autoLeft = read (automatic).getRMSLevel (0, firstPause, pauseLength) / before;
    // With the shares given above, the limit is 0.7 * 0.29, about 0.20, and the learned 0.13 stays
    // well below it.
    EXPECT_LT (learnedLeft, 0.7f * autoLeft) << "learned " << learnedLeft << ", Auto " << autoLeft;
}

TEST_F (RendererTest, LearningFromAPassageOfTheInput)
{
    const double rate = 44100;
    // Three seconds, each starting with a pause, so the passage to learn from lies in the same
    // file that is rendered.
    auto audio = noisyBursts (1, 3 * (int) rate, rate);
    const auto in = write ("in.wav", audio, rate);
    const auto out = dir.getChildFile ("out.wav");
    // 0-0.5 s of each second is noise only.
    const auto result = runRenderer ({ "--learn", "0-0.45", in.getFullPathName(), out.getFullPathName() });
    // The passage ends at 0.45 s, short of the first burst at 0.5 s, so no speech gets into the
    // picture.
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto learned = read (out);
    // The passage is only listened to for learning; it is not cut from the output.
    EXPECT_EQ (learned.getNumSamples(), audio.getNumSamples());

    // The picture learned from the first pause is used from the first sample,
    // while Auto's fades in over the first second: that pause keeps clearly
    // less noise than with Auto on the same file (later both reach the floor
    // Reduction sets).
    const auto automatic = dir.getChildFile ("auto.wav");
    ASSERT_EQ (runRenderer ({ in.getFullPathName(), automatic.getFullPathName() }).exitCode, 0);
    // Samples 2205 to 19845, so at 44.1 kHz the window ends exactly where the learned passage
    // does.
    const int firstPause = (int) (0.05 * rate), pauseLength = (int) (0.4 * rate);
    const float before = audio.getRMSLevel (0, firstPause, pauseLength);
    const float learnedLeft = learned.getRMSLevel (0, firstPause, pauseLength) / before;
    const float autoLeft = read (automatic).getRMSLevel (0, firstPause, pauseLength) / before;
    EXPECT_LT (learnedLeft, 0.7f * autoLeft) << "learned " << learnedLeft << ", Auto " << autoLeft;
}

TEST_F (RendererTest, TooShortALearningRunFailsWithTheProductMessage)
{
    const double rate = 48000;
    // One second of audio, so the passage from 0 to 0.1 s in the second run exists and only its
    // length is at fault.
    const auto in = write ("in.wav", noisyBursts (1, (int) rate, rate), rate);
    // 39 * 256 = 9984 samples, about 0.21 s at 48 kHz. The other run learns from just 0.1 s, or
    // 4800 samples.
    const auto shortNoise = write ("short.wav", whiteNoise (1, 39 * 256, 0.02f), rate);
    const auto out = dir.getChildFile ("out.wav");
    // Learning from a separate file and from a passage of the input must end in the same refusal.
    for (const auto& args : { juce::StringArray { "--learn-from", shortNoise.getFullPathName(), in.getFullPathName(),
                                                  out.getFullPathName() },
                              juce::StringArray { "--learn", "0-0.1", in.getFullPathName(), out.getFullPathName() } })
    {
        const auto result = runRenderer (args);
        EXPECT_NE (result.exitCode, 0);
        // The full sentence is compared because it is what the user reads.
        EXPECT_TRUE (result.output.contains (
            "that was too short to learn from: play at least a second of only noise while Learn is on"))
            << result.output;
        // The refusal must come without leaving an output file, which would look like a finished
        // render.
        EXPECT_FALSE (out.exists());
    }
}
