#include "AudioFiles.h"

namespace tq::render
{
namespace
{
    juce::AudioFormat* formatFor (juce::AudioFormatManager& formats, const juce::String& formatName)
    {
        for (auto* f : formats)
            if (f->getFormatName() == formatName)
                return f;
        return nullptr;
    }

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
        error = file.getFileName() + " has " + juce::String (channels) + " channels; only mono and stereo are supported";
        return std::nullopt;
    }
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "cannot read " + file.getFullPathName() + ": bad sample rate or length";
        return std::nullopt;
    }

    // A header that promises more than the file holds means a truncated file.
    const auto bytesPerFrame = (juce::int64) channels * (juce::int64) std::max (1u, reader->bitsPerSample / 8);
    if (reader->getFormatName() != "FLAC file" && reader->input != nullptr
        && reader->lengthInSamples * bytesPerFrame > reader->input->getTotalLength())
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

bool writeAudioFile (const juce::File& target, const AudioFileData& like,
                     const juce::AudioBuffer<float>& samples, juce::String& error)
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

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            error = "cannot write " + target.getFullPathName() + ": permission denied or folder not writable";
            return false;
        }

        int bits = like.bitsPerSample;
        const auto allowed = format->getPossibleBitDepths();
        if (! allowed.contains (bits))
            bits = allowed.contains (24) ? 24 : allowed.getLast();

        juce::StringPairArray metadata;
        std::unique_ptr<juce::OutputStream> out (stream.release());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (out.get(), like.sampleRate, (unsigned int) samples.getNumChannels(), bits, metadata, 0));
        if (writer == nullptr)
        {
            error = "cannot write " + target.getFullPathName() + ": unsupported rate or bit depth for " + like.formatName;
            return false;
        }
        out.release(); // now owned by the writer
        if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()) || ! writer->flush())
        {
            error = "cannot write " + target.getFullPathName() + ": write error (disk full?)";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + target.getFullPathName() + ": permission denied";
        return false;
    }
    return true;
}
} // namespace tq::render
