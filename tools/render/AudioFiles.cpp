/*
 * Loads a whole WAV, AIFF or FLAC file into a float buffer and writes a float buffer back in the
 * same format. Both directions register the same three formats, and the format name stored on
 * reading selects the writer later. On the way out, samples are quantised, encoded and passed
 * through a stream wrapper that remembers the first disk error. They land in a temporary file,
 * which replaces the target only after the encoder is closed and that error has been checked.
 * Failures come back as an empty optional or false, with a one-line reason in the caller's error
 * string.
 */
#include "AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq::render
{
namespace
{
// Matches the exact name a reader reported. The pointer belongs to the manager, so it is valid
// only as long as the manager lives.
juce::AudioFormat* formatFor (juce::AudioFormatManager& formats, const juce::String& formatName)
{
    for (auto* f : formats)
        if (f->getFormatName() == formatName)
            return f;
    return nullptr;
}

// The file stream under a format writer, keeping the first failure of any
// write or flush (the writers themselves report only some of them), with
// the system's own reason ("No space left on device", ...).
class CheckedStream : public juce::OutputStream
{
public:
    // The result is held by reference and is still written to during destruction, so it must
    // outlive this stream and the format writer that owns it.
    CheckedStream (std::unique_ptr<juce::FileOutputStream> streamToUse, juce::Result& resultToSet)
        : stream (std::move (streamToUse)), result (resultToSet)
    {}

    // Flushes by hand because a failure on the last buffered bytes would otherwise surface only
    // inside the file stream's own destructor, where nobody could read it.
    ~CheckedStream() override
    {
        stream->flush();
        note();
    }

    void flush() override
    {
        stream->flush();
        note();
    }

    // A failed seek is only returned to the caller; an error status it leaves on the file stream
    // is picked up by the next write or flush.
    bool setPosition (juce::int64 position) override { return stream->setPosition (position); }
    juce::int64 getPosition() override { return stream->getPosition(); }

    bool write (const void* data, size_t bytes) override
    {
        const bool ok = stream->write (data, bytes);
        note();
        return ok;
    }

private:
    // Once a failure is stored it is not overwritten, so the message names the original cause and
    // not a follow-on error.
    void note()
    {
        if (result.wasOk() && stream->getStatus().failed())
            result = stream->getStatus();
    }

    std::unique_ptr<juce::FileOutputStream> stream;
    juce::Result& result;
};

// JUCE's own float-to-integer path scales by 2^31 - 1 and then truncates to the
// file's depth, which lowers every sample above half scale by one step, so a
// bypassed 16- or 24-bit file would not come back bit for bit. Integer files are
// rounded here to their own depth and handed to the writer left-justified, as
// its integer interface expects; floating-point files go through unchanged.
bool writeSamples (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples)
{
    if (writer.isFloatingPoint())
        return writer.writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());

    const int bits = writer.getBitsPerSample();
    const int channels = samples.getNumChannels();
    // For 16 bits the scale is 32768 and the shift 16: a sample of 0.5 becomes 16384, then
    // 0x40000000 in the 32-bit word.
    const double scale = std::ldexp (1.0, bits - 1);
    const int shift = 32 - bits;
    constexpr int chunk = 65536;

    // One buffer holds the channels back to back, 65536 samples apart, so memory for the
    // conversion stays fixed however long the file is.
    juce::HeapBlock<int> ints ((size_t) channels * chunk);
    // The extra entry stays null because the writer's integer interface expects a null-terminated
    // list of channels.
    std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
    for (int start = 0; start < samples.getNumSamples(); start += chunk)
    {
        const int count = std::min (chunk, samples.getNumSamples() - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = samples.getReadPointer (ch, start);
            int* out = ints.get() + (size_t) ch * chunk;
            for (int i = 0; i < count; ++i)
            {
                // NaN and infinity become silence, since rounding a NaN to an integer has no
                // defined result.
                const double v = std::isfinite (in[i]) ? (double) in[i] * scale : 0.0;
                // The upper limit is one step below full scale because two's complement has no
                // positive counterpart of its minimum: at 16 bits, 1.0 gives 32767 and -1.0 gives
                // -32768.
                const auto q = std::llround (std::clamp (v, -scale, scale - 1.0));
                // Shifting as unsigned keeps negative values well defined; the cast then keeps the
                // low 32 bits, so -1 at 16 bits ends up as 0xFFFF0000.
                out[i] = (int) (juce::uint32) ((juce::uint64) q << shift);
            }
            pointers[(size_t) ch] = out;
        }
        if (! writer.write (pointers.data(), count))
            return false;
    }
    return true;
}

// The manager takes ownership of the raw pointers. The order here is also the order in which
// readAudioFile tries the formats.
void registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}
} // namespace

std::optional<AudioFileData> readAudioFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName() + ": no such file";
        return std::nullopt;
    }

    juce::AudioFormatManager formats;
    registerFormats (formats);

    std::unique_ptr<juce::AudioFormatReader> reader;
    // The content decides the format, not the file extension. Each attempt opens a fresh stream
    // because createReaderFor, called with true, deletes the stream when it does not recognise it.
    for (auto* format : formats)
    {
        if (auto stream = file.createInputStream())
            if (auto* r = format->createReaderFor (stream.release(), true))
            {
                reader.reset (r);
                break;
            }
    }
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": not a WAV, AIFF or FLAC file, or damaged";
        return std::nullopt;
    }

    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
    {
        error = file.getFileName() + " has " + juce::String (channels) +
            " channels; only mono and stereo are supported";
        return std::nullopt;
    }
    // The length must fit an int, since the audio buffer and the read call below count samples in
    // int.
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0 ||
        reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "cannot read " + file.getFullPathName() + ": bad sample rate or length";
        return std::nullopt;
    }

    // A header that promises more than the file holds means a truncated file.
    const auto bytesPerFrame = (juce::int64) channels * (juce::int64) std::max (1u, reader->bitsPerSample / 8);
    // Example: 16-bit stereo takes 4 bytes a frame, so a header promising 1000000 frames needs
    // 4000000 bytes, and a file of 3000000 is refused. FLAC is exempt because its compressed data
    // is normally smaller than the decoded samples.
    if (reader->getFormatName() != "FLAC file" && reader->input != nullptr &&
        reader->lengthInSamples * bytesPerFrame > reader->input->getTotalLength())
    {
        error = "cannot read " + file.getFullPathName() + ": the file is truncated";
        return std::nullopt;
    }

    AudioFileData data;
    data.sampleRate = reader->sampleRate;
    data.bitsPerSample = (int) reader->bitsPerSample;
    data.floatingPoint = reader->usesFloatingPointData;
    data.formatName = reader->getFormatName();
    data.samples.setSize (channels, (int) reader->lengthInSamples);
    if (! reader->read (&data.samples, 0, (int) reader->lengthInSamples, 0, true, true))
    {
        error = "cannot read " + file.getFullPathName() + ": read error";
        return std::nullopt;
    }
    return data;
}

bool writeAudioFile (const juce::File& target, const AudioFileData& like, const juce::AudioBuffer<float>& samples,
                     juce::String& error)
{
    juce::AudioFormatManager formats;
    registerFormats (formats);
    auto* format = formatFor (formats, like.formatName);
    if (format == nullptr)
    {
        error = "cannot write " + like.formatName;
        return false;
    }

    const auto parent = target.getParentDirectory();
    if (! parent.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": no such folder";
        return false;
    }

    // The destructor deletes the temporary file if it is still there, so the early returns below
    // need no cleanup. The inner block makes sure the stream is closed before the file is moved.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            const auto reason = stream != nullptr ? stream->getStatus().getErrorMessage()
                                                  : juce::String ("cannot create a file there");
            error = "cannot write " + target.getFullPathName() + ": " + reason;
            return false;
        }

        // The source depth is kept when the format can write it. Otherwise 24 bits is preferred,
        // then the last depth the format lists.
        int bits = like.bitsPerSample;
        const auto allowed = format->getPossibleBitDepths();
        if (! allowed.contains (bits))
            bits = allowed.contains (24) ? 24 : allowed.getLast();

        // Declared before the stream and the writer so that it is destroyed after them.
        auto streamResult = juce::Result::ok();
        auto checked = std::make_unique<CheckedStream> (std::move (stream), streamResult);
        juce::StringPairArray metadata;
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            checked.get(), like.sampleRate, (unsigned int) samples.getNumChannels(), bits, metadata, 0));
        if (writer == nullptr)
        {
            error = "cannot write " + target.getFullPathName() + ": " + like.formatName + " cannot hold " +
                juce::String (like.sampleRate) + " Hz at " + juce::String (bits) + " bits";
            return false;
        }
        // A writer deletes its stream, but only once it has been created; releasing earlier would
        // leak on the failure path, and not releasing would delete the stream twice.
        checked.release(); // now owned by the writer

        const bool written = writeSamples (*writer, samples);
        // Closing the writer completes the file (headers, the encoder's last frames).
        writer.reset();
        // Checked only after the writer is closed, because closing still writes. It comes before
        // the encoder's own flag since it carries the system's reason, while that flag says only
        // that something failed.
        if (streamResult.failed())
        {
            error = "cannot write " + target.getFullPathName() + ": " + streamResult.getErrorMessage();
            return false;
        }
        if (! written)
        {
            error = "cannot write " + target.getFullPathName() + ": the " + like.formatName + " encoder failed";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + target.getFullPathName() +
            ": cannot replace it (permission denied, or a folder of that name)";
        return false;
    }
    return true;
}
} // namespace tq::render
