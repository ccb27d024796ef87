// tq-snapshot INPUT.wav OUTPUT_FOLDER [SECONDS]
//
// Plays SECONDS (default 4) of INPUT through a stereo processor at the file's
// rate, ticking the window's meter and strip timers as the audio goes by, and
// writes window-light.png, window-dark.png (scale 1.0) and window-light-150.png,
// window-dark-150.png (scale 1.5) into OUTPUT_FOLDER. The run uses its own
// temporary settings folder, so the user's preferences are neither read nor changed.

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
    bool dark;
    double scale;
    const char* name;
};

juce::AudioBuffer<float> readStereo (const juce::File& file, double seconds, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};

    rate = reader->sampleRate;
    const auto length = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (seconds * rate));
    juce::AudioBuffer<float> audio (2, length);
    reader->read (&audio, 0, length, 0, true, true); // a mono file fills both channels
    return audio;
}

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
    if (auto* match = processor.parameters.getParameter ("gainMatch"))
        match->setValueNotifyingHost (1.0f);

    std::unique_ptr<family::ScalingEditor> editor (dynamic_cast<family::ScalingEditor*> (processor.createEditor()));
    if (editor == nullptr || editor->strip == nullptr)
        return false;

    // Timers as the window would run them: meters every 33 ms, strip every 125 ms.
    const int meterPeriod = juce::roundToInt (rate * 0.033);
    const int stripPeriod = juce::roundToInt (rate * 0.125);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int sinceMeter = 0, sinceStrip = 0;
    for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, start, blockSize);
        processor.processBlock (block, midi);

        if ((sinceMeter += blockSize) >= meterPeriod)
        {
            sinceMeter -= meterPeriod;
            editor->inMeter->timerCallback();
            editor->outMeter->timerCallback();
        }
        if ((sinceStrip += blockSize) >= stripPeriod)
        {
            sinceStrip -= stripPeriod;
            editor->strip->timerCallback();
        }
    }
    editor->strip->timerCallback();
    if (auto* contentTimer = dynamic_cast<juce::Timer*> (editor->content.get()))
        contentTimer->timerCallback(); // the content follows the theme on its own tick

    // Lay the window background under the snapshot, which has no opaque parent.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    juce::Image picture (juce::Image::RGB, snapshot.getWidth(), snapshot.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.fillAll (editor->strip->look.palette.background);
        g.drawImageAt (snapshot, 0, 0);
    }

    const auto file = folder.getChildFile (shot.name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream (picture, out);
    std::printf ("%s %s (%dx%d)\n", ok ? "wrote" : "could not write", file.getFullPathName().toRawUTF8(),
                 picture.getWidth(), picture.getHeight());
    editor.reset();
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tq-snapshot INPUT.wav OUTPUT_FOLDER [SECONDS]\n");
        return 2;
    }
    const juce::File input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const double seconds = argc > 3 ? std::atof (argv[3]) : 4.0;

    char pattern[] = "/tmp/tq-snapshot-home-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        double rate = 48000.0;
        const auto audio = readStereo (input, seconds, rate);
        if (audio.getNumSamples() == 0)
        {
            std::fprintf (stderr, "tq-snapshot: cannot read %s\n", input.getFullPathName().toRawUTF8());
            result = 1;
        }
        else
        {
            folder.createDirectory();
            const Shot shots[] = { { false, 1.0, "window-light.png" }, { true, 1.0, "window-dark.png" },
                                   { false, 1.5, "window-light-150.png" }, { true, 1.5, "window-dark-150.png" } };
            for (const auto& shot : shots)
                if (! render (shot, audio, rate, folder))
                    result = 1;
        }
        juce::DeletedAtShutdown::deleteAll();
    }
    juce::File (home).deleteRecursively();
    return result;
}
