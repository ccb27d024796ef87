// Concurrency stress, meant for a ThreadSanitizer build (scripts/sanitize.sh):
// one thread plays audio through the processor the way a host's audio thread
// does, while the message thread saves and restores state (with and without a
// learned picture), moves every parameter, starts and stops learning and, with
// a display, opens and closes the editor. Exits non-zero on non-finite output.
//   tq-stress [seconds]
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    juce::ScopedJuceInitialiser_GUI juce;
    const bool haveDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();

    WendleAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<bool> bad { false };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 rng (1);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        long n = 0;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    block.setSample (c, i, noise (rng) + 0.2f * (float) std::sin (0.03 * (double) (n * 256 + i)));
            processor.processBlock (block, midi);
            for (int c = 0; c < 2 && ! bad.load(); ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        bad.store (true);
            blocks.store (++n);
        }
    });

    std::mt19937 rng (2);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    long actions = 0;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    while (juce::Time::getMillisecondCounterHiRes() < end && ! bad.load())
    {
        switch (std::uniform_int_distribution<int> (0, 5) (rng))
        {
            case 0:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 1:
                // Bypass included: its crossfade and the engine it keeps running race the state calls too.
                for (auto* p : processor.getParameters())
                    p->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
                break;
            case 2:
                if (processor.learning.load())
                    processor.learnSession.stop();
                else
                    processor.learnSession.start();
                break;
            case 3:
                if (haveDisplay)
                    editor.reset (editor == nullptr ? processor.createEditorIfNeeded() : nullptr);
                break;
            case 4:
            {
                // A saved state that carries a learned picture.
                std::vector<float> picture (2 * 1025, 0.001f);
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
                xml->setAttribute ("profile", juce::Base64::toBase64 (picture.data(), picture.size() * sizeof (float)));
                juce::MemoryBlock withPicture;
                juce::AudioProcessor::copyXmlToBinary (*xml, withPicture);
                processor.setStateInformation (withPicture.getData(), (int) withPicture.getSize());
                break;
            }
            default:
                break;
        }
        ++actions;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    if (editor != nullptr)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
    running.store (false);
    audio.join();

    std::printf ("%.0f s: %ld audio blocks, %ld message-thread actions, output %s\n", seconds, blocks.load(), actions,
                 bad.load() ? "NOT finite" : "finite");
    return bad.load() ? 1 : 0;
}
