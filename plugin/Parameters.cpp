/*
 * Declares the parameters and gives the engine a view of their raw values. Live looks up the same
 * ID strings that createLayout() registers, so both must change together: an unknown ID yields a
 * null pointer, and snapshot() loads the float values without a null test. The pointers belong to
 * the state object, which must outlive Live.
 */
#include "Parameters.h"

namespace Parameters
{
namespace
{
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const juce::String& name, float start,
                                                           float end, float defaultValue, const juce::String& unit)
{
    // Values snap to steps of 0.1, and the skew of 1 keeps the travel linear. The 1 beside the ID
    // is JUCE's parameter version hint.
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, 0.1f, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const char* id, const juce::String& name,
                                                             const juce::StringArray& items, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> boolParameter (const char* id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
}

bool isOn (const std::atomic<float>* value) noexcept
{
    // Switches and two-item choices both hold 0 or 1 as raw floats, so one half separates them. A
    // third choice item, raw value 2, would also count as on.
    return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter ("reduce", "Reduction", 0.0f, 100.0f, 60.0f, "%"));
    // The item order carries meaning: snapshot() takes index 1 as learned mode, so swapping the
    // names would reverse the choice.
    layout.add (choiceParameter ("mode", "Noise", { "Auto", "Learned" }, 0));
    layout.add (floatParameter ("threshold", "Threshold", -12.0f, 12.0f, 0.0f, "dB"));
    for (int n = 1; n <= 8; ++n)
    {
        // Kept in a local because floatParameter() receives a bare pointer into this string's
        // text, which must stay valid until the call returns.
        const auto id = "focus" + juce::String (n);
        layout.add (floatParameter (id.toRawUTF8(), "Focus " + juce::String (n), -12.0f, 12.0f, 0.0f, "dB"));
    }
    layout.add (floatParameter ("voice", "Voice", 0.0f, 100.0f, 0.0f, "%"));
    layout.add (floatParameter ("trim", "Output", -12.0f, 12.0f, 0.0f, "dB"));
    layout.add (boolParameter ("listen", "Listen"));
    // The default index 1 makes snapshot() report tessal as true until the choice is changed.
    layout.add (choiceParameter ("engine", "Engine", { "RNNoise", "Tessal" }, 1));
    layout.add (floatParameter ("inGain", "Input Gain", -24.0f, 24.0f, 0.0f, "dB"));
    layout.add (boolParameter ("gainMatch", "Gain Match"));
    layout.add (boolParameter ("bypass", "Bypass"));
    return layout;
}

Live::Live (juce::AudioProcessorValueTreeState& state)
{
    reduceValue = state.getRawParameterValue ("reduce");
    modeValue = state.getRawParameterValue ("mode");
    thresholdValue = state.getRawParameterValue ("threshold");
    for (int i = 0; i < 8; ++i)
        focusValue[(size_t) i] = state.getRawParameterValue ("focus" + juce::String (i + 1));
    voiceValue = state.getRawParameterValue ("voice");
    listenValue = state.getRawParameterValue ("listen");
    engineValue = state.getRawParameterValue ("engine");
}

tq::FrameSettings Live::snapshot() const noexcept
{
    tq::FrameSettings s;
    s.reduce = reduceValue->load (std::memory_order_relaxed);
    s.threshold = thresholdValue->load (std::memory_order_relaxed);
    // The loop is bounded by the engine's array, which therefore must not be longer than the eight
    // pointers held here.
    for (size_t i = 0; i < s.focus.size(); ++i)
        s.focus[i] = focusValue[i]->load (std::memory_order_relaxed);
    s.voicePercent = voiceValue->load (std::memory_order_relaxed);
    s.listen = isOn (listenValue);
    s.tessal = isOn (engineValue);
    s.learnedMode = isOn (modeValue);
    return s;
}
} // namespace Parameters
