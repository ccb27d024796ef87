// tq-snapshot INPUT OUTPUT_FOLDER
//
// Plays INPUT (any format the renderer reads) through a stereo processor at the
// file's rate with the whole window open, running the content's, the strip's and
// the meters' timers on the audio clock, and writes:
//   editor-light.png, editor-dark.png      noise source Auto, 2.0 s into the file
//   editor-learning.png                    Learn pressed at 0.15 s, 0.9 s into the file
//   editor-learned.png                     after that learn, Learned, 3.6 s into the file
//   window-light-150.png, window-dark-150.png
//                                          the window at 150 %, Gain Match on, 4.0 s in
// The run uses its own temporary settings folder, so the user's preferences are
// neither read nor changed.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ScalingEditor.h"
#include "Settings.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
struct Shot
{
    const char* name;
    bool dark;
    double learnFrom, learnTo; // seconds into the file; learnTo < 0: no learning
    double seconds;            // where the picture is taken
    double scale = 1.0;        // the window's scale setting
    bool gainMatch = false;
};

juce::AudioBuffer<float> readStereo (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    rate = reader->sampleRate;
    const auto length = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (60.0 * rate));
    juce::AudioBuffer<float> audio (2, length);
    reader->read (&audio, 0, length, 0, true, true); // a mono file fills both channels
    return audio;
}

bool writePng (const juce::Image& picture, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (picture, out);
}

// Counts samples of the audio clock and says when a timer's period is due.
struct Clock
{
    int period, elapsed = 0;
    bool due (int samples)
    {
        elapsed += samples;
        if (elapsed < period)
            return false;
        elapsed -= period;
        return true;
    }
};

bool render (const Shot& shot, const juce::AudioBuffer<float>& audio, double rate, const juce::File& folder)
{
    family::writeSetting (family::sharedSettingsOptions(), "scale", shot.scale);

    WendleAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    processor.setBusesLayout (layout);
    constexpr int blockSize = 480;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processor.parameters.state.setProperty ("darkMode", shot.dark, nullptr);
    if (shot.gainMatch)
        if (auto* match = processor.parameters.getParameter ("gainMatch"))
            match->setValueNotifyingHost (1.0f);

    std::unique_ptr<family::ScalingEditor> window (dynamic_cast<family::ScalingEditor*> (processor.createEditor()));
    auto* content = window != nullptr ? dynamic_cast<WendleAudioProcessorEditor*> (window->content.get()) : nullptr;
    if (content == nullptr || window->strip == nullptr)
        return false;
    content->stopTimer(); // driven by the audio clock below

    Clock contentClock { juce::roundToInt (rate * 0.05) };
    Clock meterClock { juce::roundToInt (rate * 0.033) };
    Clock stripClock { juce::roundToInt (rate * 0.125) };

    const int end = juce::jmin (audio.getNumSamples(), (int) (shot.seconds * rate));
    const int learnStart = (int) (shot.learnFrom * rate);
    const int learnStop = shot.learnTo < 0.0 ? -1 : (int) (shot.learnTo * rate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= end; start += blockSize)
    {
        // Learn is pressed and released as the user would, through the toggle.
        const auto pressesLearnAt = [&] (int sample) {
            return learnStop >= 0 && start <= sample && sample < start + blockSize;
        };
        if (pressesLearnAt (learnStart) || pressesLearnAt (learnStop))
        {
            content->learnButton.triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, start, blockSize);
        processor.processBlock (block, midi);

        if (contentClock.due (blockSize))
            content->timerCallback();
        if (meterClock.due (blockSize))
        {
            window->inMeter->timerCallback();
            window->outMeter->timerCallback();
        }
        if (stripClock.due (blockSize))
            window->strip->timerCallback();
    }
    window->strip->timerCallback();
    content->timerCallback();

    // Lay the window background under the snapshot, which has no opaque parent.
    const auto snapshot = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    juce::Image picture (juce::Image::RGB, snapshot.getWidth(), snapshot.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.fillAll (window->strip->look.palette.background);
        g.drawImageAt (snapshot, 0, 0);
    }

    const auto file = folder.getChildFile (shot.name);
    const bool ok = writePng (picture, file);
    std::printf ("%s %s (%dx%d) status \"%s\"\n", ok ? "wrote" : "could not write", file.getFullPathName().toRawUTF8(),
                 picture.getWidth(), picture.getHeight(), content->statusText().toRawUTF8());
    window.reset();
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tq-snapshot INPUT OUTPUT_FOLDER\n");
        return 2;
    }
    const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    char pattern[] = "/tmp/tq-snapshot-home-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        double rate = 48000.0;
        const auto audio = readStereo (input, rate);
        if (audio.getNumSamples() == 0)
        {
            std::fprintf (stderr, "tq-snapshot: cannot read %s\n", input.getFullPathName().toRawUTF8());
            result = 1;
        }
        else
        {
            folder.createDirectory();
            const Shot shots[] {
                { "editor-light.png", false, 0.0, -1.0, 2.0 },
                { "editor-dark.png", true, 0.0, -1.0, 2.0 },
                { "editor-learning.png", false, 0.15, 5.0, 0.9 },
                { "editor-learned.png", true, 0.15, 0.95, 3.6 },
                { "window-light-150.png", false, 0.0, -1.0, 4.0, 1.5, true },
                { "window-dark-150.png", true, 0.0, -1.0, 4.0, 1.5, true },
            };
            for (const auto& shot : shots)
                if (! render (shot, audio, rate, folder))
                    result = 1;
        }
        juce::DeletedAtShutdown::deleteAll();
    }
    juce::File (home).deleteRecursively();
    return result;
}
