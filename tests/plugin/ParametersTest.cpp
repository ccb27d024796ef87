/*
 * Pins what a host sees of the plugin: the parameters with their order, ranges and texts, how
 * values snap and clamp, the bypass and program answers, and the channel layouts that are
 * accepted. Each test builds its own processor, so no state passes between them. The first test
 * walks one expected table in step with the processor's parameter list, while the others look
 * parameters up by ID or make the calls a host makes.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct Expected
{
    const char* id;
    const char* name;
    // In the parameter's own units (percent, dB or the index of a choice), not on the host's 0 to
    // 1 scale.
    float start, end, defaultValue;
    const char* label;
    const char* defaultText;
};

// IDs, names, ranges, defaults, units and the host's text for the default, in host order.
const Expected expected[] = {
    { "reduce", "Reduction", 0, 100, 60, "%", "60.0" },    { "mode", "Noise", 0, 1, 0, "", "Auto" },
    { "threshold", "Threshold", -12, 12, 0, "dB", "0.0" }, { "focus1", "Focus 1", -12, 12, 0, "dB", "0.0" },
    { "focus2", "Focus 2", -12, 12, 0, "dB", "0.0" },      { "focus3", "Focus 3", -12, 12, 0, "dB", "0.0" },
    { "focus4", "Focus 4", -12, 12, 0, "dB", "0.0" },      { "focus5", "Focus 5", -12, 12, 0, "dB", "0.0" },
    { "focus6", "Focus 6", -12, 12, 0, "dB", "0.0" },      { "focus7", "Focus 7", -12, 12, 0, "dB", "0.0" },
    { "focus8", "Focus 8", -12, 12, 0, "dB", "0.0" },      { "voice", "Voice", 0, 100, 0, "%", "0.0" },
    { "trim", "Output", -12, 12, 0, "dB", "0.0" },         { "listen", "Listen", 0, 1, 0, "", "Off" },
    { "engine", "Engine", 0, 1, 1, "", "Tessal" },         { "inGain", "Input Gain", -24, 24, 0, "dB", "0.0" },
    { "gainMatch", "Gain Match", 0, 1, 0, "", "Off" },     { "bypass", "Bypass", 0, 1, 0, "", "Off" },
};
} // namespace

TEST (Parameters, EighteenInHostOrderWithRangesDefaultsAndTexts)
{
    WendleAudioProcessor p;
    const auto& params = p.getParameters();
    // A wrong count ends the test here: the loop pairs the two lists by index, so one extra or
    // missing parameter would shift every row after it.
    ASSERT_EQ (params.size(), 18);

    for (int i = 0; i < 18; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, expected[i].id);
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), expected[i].label);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected[i].start);
        EXPECT_FLOAT_EQ (range.end, expected[i].end);
        // The host's default is normalised to 0 to 1 and has to be turned back into units before
        // it can be compared with the table.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected[i].defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), expected[i].defaultText);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        // The tree's atomic copy must hold the default before any value has been set.
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (expected[i].id)->load(), expected[i].defaultValue);
    }
}

TEST (Parameters, FloatsSnapToTheTenthGridAndClampToRange)
{
    WendleAudioProcessor p;
    auto* trim = p.parameters.getParameter ("trim");
    // 12.5 dB lies beyond the 12 dB end of the range, so the stored value must stop at 12.
    trim->setValueNotifyingHost (trim->convertTo0to1 (12.5f));
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("trim")->load(), 12.0f);

    auto* reduce = p.parameters.getParameter ("reduce");
    // 42.37 lies between the grid points 42.3 and 42.4 and must go to the nearer one; the
    // tolerance leaves room for float rounding but would reject an unsnapped 42.37.
    reduce->setValueNotifyingHost (reduce->convertTo0to1 (42.37f));
    EXPECT_NEAR (p.parameters.getRawParameterValue ("reduce")->load(), 42.4f, 1e-4f);
    // The Focus IDs run from 1 to 8, so the neighbours on both sides must not exist.
    EXPECT_EQ (p.parameters.getParameter ("focus0"), nullptr);
    EXPECT_EQ (p.parameters.getParameter ("focus9"), nullptr);
}

TEST (Parameters, BypassIsTheHostBypassAndProgramsAreTrivial)
{
    WendleAudioProcessor p;
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.getName(), "TQ De-Noise");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Program 0 is the only one, so an index out of range must leave it selected.
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}

TEST (Parameters, LayoutsMonoAndStereoOnlyMatchingInAndOut)
{
    WendleAudioProcessor p;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool ok;
    } cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), mono, false },
    };
    for (const auto& c : cases)
    {
        // One bus each way, filled straight from the row.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
