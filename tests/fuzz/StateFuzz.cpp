// libFuzzer target: any byte string handed to setStateInformation. A restore
// must never crash or corrupt memory; afterwards the processor still saves a
// well-formed state and processes audio with finite output.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
WendleAudioProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI* juce = new juce::ScopedJuceInitialiser_GUI();
    static WendleAudioProcessor* p = [] {
        auto* q = new WendleAudioProcessor();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        q->setBusesLayout (layout);
        q->prepareToPlay (48000.0, 256);
        return q;
    }();
    juce::ignoreUnused (juce);
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) == nullptr)
        std::abort();

    // A short block per input: the restored picture is handed over at every
    // block start, and a full hop runs every sixteenth input.
    juce::AudioBuffer<float> block (2, 16);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            block.setSample (c, i, 0.1f * (float) std::sin (0.05 * (i + 300 * c)));
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                std::abort();
    return 0;
}
