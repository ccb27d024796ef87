/*
 * Connects the host to the noise-reduction engine. Audio enters at processBlock, is cut into
 * pieces of at most maxPiece samples, and each piece goes to the I/O stage, which is handed the
 * engine as a callback ending in processMain. The parameter tree is the shared state: the I/O
 * stage holds pointers into it, the engine gets a snapshot of it, and PluginState saves and
 * restores it along with the learned picture.
 */
#include "PluginProcessor.h"
#include "PluginState.h"

#include "PluginEditor.h"
#include "ScalingEditor.h"

namespace
{
// The longest piece of a host block the I/O stage's dry line can serve with the latency.
constexpr int maxPiece = family::IoStage::lineLength - tq::latencySamples;
} // namespace

//==============================================================================
WendleAudioProcessor::WendleAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", createLayout())
{
    theme.fallbackDark = ThemeState::storedDark();

    io.attach (parameters.getRawParameterValue ("inGain"), parameters.getRawParameterValue ("trim"),
               parameters.getRawParameterValue ("gainMatch"), parameters.getRawParameterValue ("bypass"),
               live.listen());

    // Hosts read the latency before activating the plug-in; it never changes.
    setLatencySamples (tq::latencySamples);
    // Gives the engine a rate before prepareToPlay, since a host may restore state or open the
    // editor first.
    engine.prepare (44100.0);
}

WendleAudioProcessor::~WendleAudioProcessor() = default;

juce::AudioProcessorParameter* WendleAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

bool WendleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    // Processing is in place, so the output must match the input: mono to stereo is refused.
    return layouts.getMainOutputChannelSet() == in;
}

juce::AudioProcessorEditor* WendleAudioProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<WendleAudioProcessorEditor> (*this), "Wendle");
}

//==============================================================================
void WendleAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    // The host's block size is ignored because processBlock splits whatever length arrives.
    io.prepare (newSampleRate);
    setLatencySamples (tq::latencySamples);
    engine.prepare (newSampleRate);
}

void WendleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int n = buffer.getNumSamples();
    if (n == 0 || numIn == 0)
    {
        processMain (buffer, midi);
        return;
    }

    // A block longer than the dry line can serve is processed in aligned pieces.
    for (int start = 0; start < n; start += maxPiece)
    {
        // With a maxPiece of 1000, a block of 2500 samples runs as 1000, 1000 and 500.
        const int len = std::min (maxPiece, n - start);
        if (start == 0 && len == n)
        {
            processPiece (buffer, midi, numIn);
            break;
        }
        // Refers to the host's samples from start on without copying, so results land in the
        // host's block. Each piece gets the whole MIDI buffer, which processMain ignores.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        processPiece (piece, midi, numIn);
    }
}

void WendleAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numIn)
{
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), std::min (numIn, buffer.getNumChannels()),
                                   buffer.getNumSamples());
    // view and buffer share their samples, so the stage sees what the engine wrote. The lambda
    // captures by reference and must run before this call returns.
    io.process (view, getLatencySamples(), [&] { processMain (buffer, midi); });
}

//==============================================================================
void WendleAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int numChannels = std::min (numIn, buffer.getNumChannels());
    if (numChannels <= 0)
        return;

    buffer.setNotClear();
    // One snapshot serves the whole call, so a long block picks up parameter changes between its
    // pieces, not within them.
    engine.process (buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples(), live.snapshot());
}

//==============================================================================
void WendleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::save (parameters, engine.learner(), engine.profileLock, destData);
}

void WendleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Parameters are replaced before the picture is stored; a state without a valid picture keeps
    // the current one.
    PluginState::restore (data, sizeInBytes, parameters, engine.learner(), engine.profileLock);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WendleAudioProcessor();
}
