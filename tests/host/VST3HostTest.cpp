// The built VST3 bundle, loaded through JUCE's hosting classes the way a DAW
// loads an insert, checked against the command-line renderer.
#include "HostSupport.h"
#include "HostX11.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <random>
#include <set>

using namespace tq::host;

namespace
{
// EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A failed
// load is recorded here and still returns null, so a caller must assert the pointer before using
// it.
std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512)
{
    juce::String error;
    auto instance = loadInstance (sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// A failed run is recorded with the renderer's error text but does not stop the test, and the
// empty buffer is still returned. expectIdentical then stops at its size checks rather than
// reading samples that are not there.
juce::AudioBuffer<float> renderer (const ScratchFolder& scratch, const juce::AudioBuffer<float>& input, double rate,
                                   const juce::StringArray& arguments)
{
    juce::String error;
    auto out = runRenderer (scratch, input, rate, arguments, error);
    EXPECT_GT (out.getNumSamples(), 0) << error;
    return out;
}

// The raw output is productLatency samples longer than the input. After compensation it has the
// input's length again and sample t belongs to input sample t. The positions handed to the before
// callback still count in the raw stream, so a test that compares them with aligned samples must
// subtract the latency itself.
juce::AudioBuffer<float> hostedRender (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                       const BlockPlan& plan, const BeforeBlock& before = {})
{
    const auto raw = processOnAudioThread (instance, input, plan, before);
    return compensate (raw, productLatency, input.getNumSamples());
}

// The comparison is exact, with no tolerance: firstDifference gives -1 when no sample differs. The
// size checks come first so that both buffers can be walked together. Their ASSERTs leave only
// this helper, so the calling test carries on after a mismatch.
void expectIdentical (const juce::AudioBuffer<float>& hosted, const juce::AudioBuffer<float>& reference,
                      const char* what)
{
    ASSERT_EQ (hosted.getNumChannels(), reference.getNumChannels()) << what;
    ASSERT_EQ (hosted.getNumSamples(), reference.getNumSamples()) << what;
    EXPECT_EQ (firstDifference (hosted, reference), -1)
        << what << ": largest difference " << maxDifference (hosted, reference);
}

// The learned picture a saved project carries: two channels of 1025 noise powers.
juce::String learnedPicture()
{
    // The channels lie one after the other, so channel 1 starts at index 1025. The curve falls
    // with k: channel 0 gives 4000 + 20 = 4020 at k = 0 and 2000 + 20 = 2020 at k = 48. Channel 1
    // is 1.3 times as high before the 20 is added, 5220 at k = 0, so the two channels cannot be
    // swapped unnoticed.
    std::vector<float> powers (2 * 1025);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1025; ++k)
            powers[(size_t) (c * 1025 + k)] = (float) (4000.0 * (1.0 + 0.3 * c) / (1.0 + k / 48.0) + 20.0);
    // The raw float bytes are encoded, 2050 values of four bytes or 8200 bytes in all, in the byte
    // order of the machine running the test.
    return juce::Base64::toBase64 (powers.data(), powers.size() * sizeof (float));
}
// The plug-in's own VST3 component inside a loaded instance.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    // JUCE calls the visit method that fits the instance's format, so component stays null for
    // anything but a VST3 instance. The pointer is borrowed from the instance: it is not to be
    // released and must not outlive it.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

// One of the component's interfaces (released by the caller), or nullptr.
template <typename Interface>
Interface* interfaceOf (juce::AudioPluginInstance& instance)
{
    // The component itself is borrowed and gets no release here. A successful queryInterface adds
    // a reference to the interface it hands out, and that is the one the caller gives back.
    auto* component = componentOf (instance);
    Interface* result = nullptr;
    if (component == nullptr ||
        component->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != Steinberg::kResultOk)
        return nullptr;
    return result;
}
} // namespace

//==============================================================================
TEST (Vst3Scan, OneEffectClassWithTheProductsIdentity)
{
    ASSERT_TRUE (vst3Bundle().isDirectory()) << vst3Bundle().getFullPathName();
    const auto& types = scannedTypes();
    // Stops before types[0] is read from an empty list, and also rejects a bundle that offers a
    // second class.
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "TQ De-Noise");
    EXPECT_EQ (d.version, "1.8.1");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "TQ De-Noise");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST (Vst3Scan, EighteenParametersInOrderWithNamesRangesDefaultsAndTexts)
{
    // Decides which texts are checked: numbers with one decimal for floating, the two fixed words
    // of the row for choice and toggle.
    enum Kind
    {
        floating,
        choice,
        toggle
    };
    struct Expected
    {
        const char* name;
        Kind kind;
        // In the parameter's own units, not normalised. Choices and switches use 0 to 1, with def
        // as the index of the default entry.
        float start, end, def;
        const char* label;
        const char* first;  // text at normalised 0 (choices and switches)
        const char* second; // text at normalised 1
    };
    // The order of the rows is part of the test: row i is compared with the parameter at index i.
    // A parameter that is inserted or moved therefore fails even if its own properties are right.
    const Expected table[] = {
        { "Reduction", floating, 0, 100, 60, "%", nullptr, nullptr },
        { "Noise", choice, 0, 1, 0, "", "Auto", "Learned" },
        { "Threshold", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 1", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 2", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 3", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 4", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 5", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 6", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 7", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Focus 8", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Voice", floating, 0, 100, 0, "%", nullptr, nullptr },
        { "Output", floating, -12, 12, 0, "dB", nullptr, nullptr },
        { "Listen", toggle, 0, 1, 0, "", "Off", "On" },
        { "Engine", choice, 0, 1, 1, "", "RNNoise", "Tessal" },
        { "Input Gain", floating, -24, 24, 0, "dB", nullptr, nullptr },
        { "Gain Match", toggle, 0, 1, 0, "", "Off", "On" },
        { "Bypass", toggle, 0, 1, 0, "", "Off", "On" },
    };

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();
    // Must hold before the loop, which uses the parameter index to read the table.
    ASSERT_EQ (params.size(), (int) std::size (table));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = table[i];
        auto* p = params[i];
        SCOPED_TRACE (juce::String (i) + " " + e.name);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
        // Hosts see values from 0 to 1. Reduction's 60 in 0 to 100 becomes 0.6, Threshold's 0 in
        // -12 to 12 becomes 12 / 24 = 0.5, and Engine's 1 in 0 to 1 stays 1, which reads as its
        // second text. A fresh instance must also stand at this value, not just declare it.
        const float defNorm = (e.def - e.start) / (e.end - e.start);
        EXPECT_NEAR (p->getDefaultValue(), defNorm, 1e-6f);
        EXPECT_NEAR (p->getValue(), defNorm, 1e-6f);

        if (e.kind == floating)
        {
            // One decimal place, as a 0.1 grid shows; the range's ends and middle.
            EXPECT_EQ (p->getText (0.0f, 100), juce::String (e.start, 1));
            EXPECT_EQ (p->getText (1.0f, 100), juce::String (e.end, 1));
            EXPECT_EQ (p->getText (0.5f, 100), juce::String (0.5f * (e.start + e.end), 1));
            EXPECT_EQ (p->getText (defNorm, 100), juce::String (e.def, 1));
        }
        else
        {
            // With exactly two steps, the texts at 0 and 1 cover all the states such a parameter
            // has.
            EXPECT_EQ (p->getNumSteps(), 2);
            EXPECT_EQ (p->getText (0.0f, 100), e.first);
            EXPECT_EQ (p->getText (1.0f, 100), e.second);
        }
    }

    // The host finds bypass through this dedicated accessor, not by name. It has to be the same
    // parameter as the table's last row, index 17 counting from zero.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getParameterIndex(), 17);
}

TEST (Vst3Layouts, BusesComeUpStereo)
{
    // Hosts that never ask for a layout (Ardour 7 among them) size the insert
    // from the buses a freshly loaded instance reports: stereo, so a stereo
    // track runs one instance that hears both channels, and a mono track
    // feeds its one channel to both inputs.
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    auto* audio = interfaceOf<Steinberg::Vst::IAudioProcessor> (*instance);
    ASSERT_NE (audio, nullptr);
    for (const auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
    {
        SCOPED_TRACE (direction == Steinberg::Vst::kInput ? "input" : "output");
        ASSERT_EQ (component->getBusCount (Steinberg::Vst::kAudio, direction), 1);
        Steinberg::Vst::BusInfo info {};
        ASSERT_EQ (component->getBusInfo (Steinberg::Vst::kAudio, direction, 0, info), Steinberg::kResultOk);
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_EQ (info.busType, Steinberg::Vst::kMain);
        EXPECT_NE (info.flags & Steinberg::Vst::BusInfo::kDefaultActive, 0u);
        // Two channels could be some other pair of speakers, so the arrangement is checked as well
        // as the count.
        Steinberg::Vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ (audio->getBusArrangement (direction, 0, arrangement), Steinberg::kResultOk);
        EXPECT_EQ (arrangement, Steinberg::Vst::SpeakerArr::kStereo);
    }
    // Gives back the reference taken by interfaceOf. The component pointer has none to give back.
    audio->release();
}

TEST (Vst3Layouts, MonoAndStereoInPairsOnly)
{
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    const Case cases[] = {
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    };
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // One instance goes through all the cases. The refused layouts are only asked about and never
    // set, so it moves from mono to stereo and stays there for the last two questions.
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        // This only asks; the layout in use does not change until setBusesLayout below.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
        if (c.accepted)
        {
            EXPECT_TRUE (instance->setBusesLayout (layout));
            EXPECT_EQ (instance->getTotalNumInputChannels(), c.in.size());
            EXPECT_EQ (instance->getTotalNumOutputChannels(), c.out.size());
        }
    }
}

TEST (Vst3Programs, TheProgramListNamesItsProgram)
{
    // What a host's preset menu (and Steinberg's validator) reads: the root
    // unit's program list and the name of every program in it.
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* units = interfaceOf<Steinberg::Vst::IUnitInfo> (*instance);
    ASSERT_NE (units, nullptr);

    Steinberg::Vst::UnitInfo root {};
    ASSERT_EQ (units->getUnitInfo (0, root), Steinberg::kResultTrue);
    EXPECT_EQ (root.id, Steinberg::Vst::kRootUnitId);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
    // The root unit points to its list by id, while the list was fetched by index. Unless the two
    // agree, a host that starts from the unit looks for a list that does not exist.
    EXPECT_EQ (root.programListId, list.id);
    ASSERT_EQ (list.programCount, 1);

    // A fixed array of 128 UTF-16 units, zeroed so that it is terminated from the start. The cast
    // below is needed because the VST3 and JUCE character types differ in name though both are 16
    // bits wide.
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ (
        juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))),
        "Default");
    units->release();
}

TEST (Vst3Latency, ReportedAtEveryRateFromLoading)
{
    // The latency is a fixed number of samples, so its length in time changes with the rate: 2048
    // samples last about 46 ms at 44100 and about 21 ms at 96000.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto instance = load (rate, 512);
        ASSERT_NE (instance, nullptr);

        // JUCE's host reads the latency only when it sets up processing; ask
        // the plug-in's VST3 audio processor directly, as soon as it is loaded.
        auto* audio = interfaceOf<Steinberg::Vst::IAudioProcessor> (*instance);
        ASSERT_NE (audio, nullptr);
        EXPECT_EQ (audio->getLatencySamples(), (Steinberg::uint32) productLatency) << "right after loading";
        audio->release();

        // Asked a second time through JUCE's own figure, which is filled in by preparing. Both
        // routes must give the same number, or a host would shift the track when playback starts.
        ASSERT_TRUE (prepareInstance (*instance, 2, rate, 512));
        EXPECT_EQ (instance->getLatencySamples(), productLatency) << "after preparing";
    }
}

//==============================================================================
TEST (Vst3Render, SameAsRendererSampleForSample)
{
    struct Case
    {
        int channels;
        double rate;
        double leadSilence; // seconds of digital silence before the signal, as a DAW plays before a region
    };
    for (const auto& c : { Case { 2, 44100.0, 0.0 }, Case { 1, 48000.0, 0.0 }, Case { 2, 44100.0, 1.0 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.rate) + ", " +
                      juce::String (c.leadSilence) + " s of silence first");
        ScratchFolder scratch;
        const auto signal = testSignal (c.channels, c.rate, 2.5);
        // One second at 44100 gives 44100 samples of lead. The silence is part of the input to
        // both sides, so the renderer's output is lengthened in the same way and the comparison
        // needs no extra offset.
        const int lead = (int) (c.leadSilence * c.rate);
        juce::AudioBuffer<float> input (c.channels, lead + signal.getNumSamples());
        input.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            input.copyFrom (ch, lead, signal, ch, 0, signal.getNumSamples());
        const auto reference = renderer (scratch, input, c.rate, { "--reduce", "80", "--voice", "30" });

        auto instance = load (c.rate, 512);
        ASSERT_NE (instance, nullptr);
        // The same settings as the renderer's --reduce 80 and --voice 30, given with the range 0
        // to 100. They are set before the first block, so the whole stream runs with them, as it
        // does in the renderer.
        setByName (*instance, "Reduction", 80.0f, 0.0f, 100.0f);
        setByName (*instance, "Voice", 30.0f, 0.0f, 100.0f);
        ASSERT_TRUE (prepareInstance (*instance, c.channels, c.rate, 512));
        ASSERT_EQ (instance->getLatencySamples(), productLatency);
        expectIdentical (hostedRender (*instance, input, fixedBlocks (512)), reference, "blocks of 512");
    }
}

TEST (Vst3Render, RandomBlockSizesGiveTheSameOutput)
{
    ScratchFolder scratch;
    const double rate = 44100.0;
    const auto input = testSignal (2, rate, 2.5, 11);
    const auto reference = renderer (scratch, input, rate, { "--reduce", "80", "--voice", "30" });

    // Loaded and prepared for 1024, the largest block the plan below may send. A host must not
    // exceed the size it announced, so these numbers have to change together.
    auto instance = load (rate, 1024);
    ASSERT_NE (instance, nullptr);
    setByName (*instance, "Reduction", 80.0f, 0.0f, 100.0f);
    setByName (*instance, "Voice", 30.0f, 0.0f, 100.0f);
    ASSERT_TRUE (prepareInstance (*instance, 2, rate, 1024));
    expectIdentical (hostedRender (*instance, input, randomBlocks (1024, 5)), reference, "random blocks of 1 to 1024");
}

TEST (Vst3State, LearnedPictureRestoredIntoASecondInstanceRendersIdentically)
{
    ScratchFolder scratch;
    const double rate = 48000.0;
    const auto input = testSignal (2, rate, 2.5, 3);

    const auto picture = learnedPicture();
    // The values are in plain units, as the table of parameters lists them: reduce 80.0 is 80 %,
    // not a normalised 0.8. A mode of 1.0 selects the second Noise choice, without which the
    // stored picture would not be the noise source under test.
    juce::XmlElement xml ("STATE");
    xml.setAttribute ("profile", picture);
    for (const auto& [id, value] :
         { std::pair<const char*, double> { "mode", 1.0 }, { "reduce", 80.0 }, { "voice", 30.0 } })
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    const auto state = productState (xml);
    const auto stateFile = scratch.file ("learned.state");
    // The renderer reads its settings and the picture from this file, so the reference and the
    // hosted instances start from the same bytes and no command-line values can drift from them.
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    const auto reference = renderer (scratch, input, rate, { "--load-state", stateFile.getFullPathName() });

    // First instance: the project's state, as a host hands it back on opening.
    auto first = load (rate, 512);
    ASSERT_NE (first, nullptr);
    // JUCE's host keeps a plug-in's state inside a wrapper of its own, so the product's bytes are
    // wrapped before they are handed over. The renderer takes them bare.
    const auto hosted = hostedStateFromProductState (state);
    first->setStateInformation (hosted.getData(), (int) hosted.getSize());
    // Index 1 is Noise. This shows that the restored mode has reached the host's view of the
    // parameter before any audio is run.
    EXPECT_EQ (first->getParameters()[1]->getText (first->getParameters()[1]->getValue(), 100), "Learned");
    ASSERT_TRUE (prepareInstance (*first, 2, rate, 512));
    expectIdentical (hostedRender (*first, input, fixedBlocks (512)), reference, "first instance");

    // What the host saves from it carries the same picture and settings.
    juce::MemoryBlock saved;
    // Saved after rendering, so a picture altered by processing would be caught too. The profiles
    // are compared as Base64 text, which makes the check exact to the last bit of each float.
    first->getStateInformation (saved);
    const auto savedXml = productXmlFromHostedState (saved);
    ASSERT_NE (savedXml, nullptr);
    EXPECT_TRUE (savedXml->hasTagName ("STATE"));
    EXPECT_EQ (savedXml->getStringAttribute ("profile"), picture);

    // Second instance restored from the first one's saved state.
    auto second = load (rate, 256);
    ASSERT_NE (second, nullptr);
    // The saved block already has the host's wrapper and goes in unchanged. This instance also
    // runs with another block size and an uneven plan, so a match shows that the output follows
    // from the state and not from how the first instance was driven.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (prepareInstance (*second, 2, rate, 256));
    expectIdentical (hostedRender (*second, input, randomBlocks (256, 9)), reference, "second instance");
}

//==============================================================================
TEST (Vst3Automation, EveryParameterInSmallRandomBlocksKeepsOutputFinite)
{
    const double rate = 44100.0;
    const auto input = testSignal (2, rate, 3.0, 21);
    auto instance = load (rate, 64);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (prepareInstance (*instance, 2, rate, 64));

    const auto& params = instance->getParameters();
    // A fixed seed repeats the same moves on each run, so a failure can be reproduced.
    std::mt19937 rng (17);
    std::set<int> touched;
    const auto raw = processOnAudioThread (*instance, input, randomBlocks (64, 23), [&] (int64_t, int) {
        // A few parameters move in every block, as a busy automation lane would.
        const int moves = std::uniform_int_distribution<int> (1, 4) (rng);
        for (int m = 0; m < moves; ++m)
        {
            const int index = std::uniform_int_distribution<int> (0, params.size() - 1) (rng);
            // setValue takes a normalised value, so 0 to 1 reaches the full range of any
            // parameter. Choices and switches are picked as well, so Noise, Engine and Bypass flip
            // while audio is running.
            params[index]->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            touched.insert (index);
        }
    });

    // Guards the test itself. Three seconds are 132300 samples, at least 2068 blocks of up to 64
    // with one or more moves in each, so missing one of 18 parameters is practically impossible
    // unless the callback stops being run.
    EXPECT_EQ ((int) touched.size(), params.size());
    int64_t bad = -1;
    // The break leaves only the inner loop; the condition on bad ends the outer one. The position
    // reported is the first bad sample of the lowest affected channel. It counts in the raw
    // stream, since the latency stretch at the start is checked as well.
    for (int c = 0; c < raw.getNumChannels() && bad < 0; ++c)
        for (int i = 0; i < raw.getNumSamples(); ++i)
            if (! std::isfinite (raw.getSample (c, i)))
            {
                bad = i;
                break;
            }
    EXPECT_EQ (bad, -1) << "first non-finite output sample";
}

TEST (Vst3Bypass, HostBypassFadesToTheDelayedDrySignalAndBackAligned)
{
    // The host switches bypass on and off again at the same stream positions
    // in two instances: one that reduces (so its output differs from the dry
    // signal and the fades show), one at Reduction 0 and Voice off (so its output is the
    // delayed input whether bypassed or not, and any gap, step or misaligned
    // dry path shows). The engine keeps running while bypassed, so the
    // reducing instance comes back to exactly what the renderer gives.
    const double rate = 44100.0;
    const auto input = testSignal (2, rate, 3.0, 31);
    ScratchFolder scratch;
    const auto reference = renderer (scratch, input, rate, { "--reduce", "80", "--voice", "30" });

    const int64_t onAt = 44100, offAt = 88200; // host stream positions; switched at the first block start at or after
    const float reductions[2] = { 80.0f, 0.0f };
    // -1 means not switched yet. The callback uses it to switch once in each direction, and the
    // assertions below use it to catch a switch that never happened.
    int64_t switchedOn[2] = { -1, -1 }, switchedOff[2] = { -1, -1 };
    juce::AudioBuffer<float> out[2];

    // Instance 0 reduces and instance 1 is the neutral one.
    for (int k = 0; k < 2; ++k)
    {
        auto instance = load (rate, 256);
        ASSERT_NE (instance, nullptr);
        setByName (*instance, "Reduction", reductions[k], 0.0f, 100.0f);
        setByName (*instance, "Voice", k == 0 ? 30.0f : 0.0f, 0.0f, 100.0f);
        ASSERT_TRUE (prepareInstance (*instance, 2, rate, 256));
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        // The callback runs before its block is processed, so a switch takes effect from that
        // block's first sample. With blocks of at most 256, the first start at or after 44100 lies
        // between 44100 and 44355. The second branch requires the first to have run, so bypass
        // cannot go off before it has gone on.
        out[k] = hostedRender (*instance, input, randomBlocks (256, 41), [&] (int64_t start, int) {
            if (switchedOn[k] < 0 && start >= onAt)
            {
                bypass->setValue (1.0f);
                switchedOn[k] = start;
            }
            else if (switchedOn[k] >= 0 && switchedOff[k] < 0 && start >= offAt)
            {
                bypass->setValue (0.0f);
                switchedOff[k] = start;
            }
        });
    }
    // One pair of positions is used below for both outputs, which is valid only if the same block
    // plan made both instances switch at the same starts.
    ASSERT_EQ (switchedOn[0], switchedOn[1]);
    ASSERT_EQ (switchedOff[0], switchedOff[1]);
    ASSERT_GE (switchedOn[0], 0);
    ASSERT_GE (switchedOff[0], 0);

    // The 8 ms fade, advanced once per sample.
    const float step = (float) (1.0 / (rate * 0.008));
    // At 44100 the fade lasts 352.8 samples, so a step is about 0.00283 and 353 steps are needed.
    // Rounding down to 352 would leave mix at about 0.998 and put an unfinished fade into the
    // stretch that is compared exactly.
    const int fade = (int) std::ceil (rate * 0.008);
    // hostedRender has removed the first productLatency samples, so a switch at raw position s
    // shows at s - productLatency. With a latency of 2048, a block starting at 44100 gives on =
    // 42052.
    const int on = (int) switchedOn[0] - productLatency; // aligned positions
    const int off = (int) switchedOff[0] - productLatency;

    float worstFadeOut = 0.0f, worstFadeIn = 0.0f, worstNeutral = 0.0f;
    int64_t wrongBefore = -1, wrongBypassed = -1, wrongAfter = -1, worstNeutralAt = -1;
    for (int c = 0; c < 2; ++c)
    {
        // Starts from zero for each channel, because both channels fade over the same samples.
        float mix = 0.0f;
        for (int t = 0; t < input.getNumSamples(); ++t)
        {
            const float y = reference.getSample (c, t), x = input.getSample (c, t), o = out[0].getSample (c, t);
            // Moves towards 1 while bypassed and towards 0 otherwise, by at most one step. It is
            // updated before use, so the first sample of the fade already carries one step of dry
            // signal. The 353rd update needs less than a full step and lands on the target, which
            // is why t = on + fade can be expected to be purely dry.
            mix += juce::jlimit (-step, step, (t >= on && t < off ? 1.0f : 0.0f) - mix);
            // The branches follow the stream in order: processed, fade out, bypassed, fade in,
            // processed again. Steady stretches must match exactly. The fades are given a small
            // tolerance instead, since the same blend can round differently when its terms are
            // computed in another order.
            if (t < on)
            {
                if (o != y && wrongBefore < 0)
                    wrongBefore = t;
            }
            else if (t < on + fade)
                worstFadeOut = std::max (worstFadeOut, std::abs (o - (y * (1.0f - mix) + x * mix)));
            else if (t < off)
            {
                if (o != x && wrongBypassed < 0)
                    wrongBypassed = t;
            }
            else if (t < off + fade)
                worstFadeIn = std::max (worstFadeIn, std::abs (o - (y * (1.0f - mix) + x * mix)));
            else if (o != y && wrongAfter < 0)
                wrongAfter = t;

            // Checked at all positions, including both fades: with this instance's two signals
            // nearly equal, no mix of them may stray from the input. The position of the largest
            // error is kept for the failure message.
            const float neutralError = std::abs (out[1].getSample (c, t) - x);
            if (neutralError > worstNeutral)
            {
                worstNeutral = neutralError;
                worstNeutralAt = t;
            }
        }
    }
    EXPECT_EQ (wrongBefore, -1) << "processed output before bypass differs from the renderer";
    EXPECT_LT (worstFadeOut, 1e-5f) << "fade to bypass is not a crossfade to the aligned dry signal";
    EXPECT_EQ (wrongBypassed, -1) << "bypassed output is not the input delayed by the latency";
    EXPECT_LT (worstFadeIn, 1e-5f) << "fade back is not a crossfade from the aligned dry signal";
    EXPECT_EQ (wrongAfter, -1) << "after the fade back the output is not the renderer's";
    EXPECT_LT (worstNeutral, 1e-4f) << "at Reduction 0 a bypass cycle changes the delayed input, worst at sample "
                                    << worstNeutralAt;

    // The fades cover a stretch where processed and dry output really differ.
    float apartOn = 0.0f, apartOff = 0.0f;
    // If the two signals were equal here, any mix would give the same result and the fade checks
    // would pass without proving anything. One channel is enough to show that they differ.
    for (int t = 0; t < fade; ++t)
    {
        apartOn = std::max (apartOn, std::abs (reference.getSample (0, on + t) - input.getSample (0, on + t)));
        apartOff = std::max (apartOff, std::abs (reference.getSample (0, off + t) - input.getSample (0, off + t)));
    }
    EXPECT_GT (apartOn, 0.01f);
    EXPECT_GT (apartOff, 0.01f);
}

TEST (Vst3Prepare, ReprepareAtAnotherRateStaysAligned)
{
    ScratchFolder scratch;
    auto instance = load (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    setByName (*instance, "Reduction", 80.0f, 0.0f, 100.0f);
    setByName (*instance, "Voice", 30.0f, 0.0f, 100.0f);

    // The same instance serves all three rates, going up and then down again. Each round is
    // compared with a separate renderer run at that rate, so anything carried over from the
    // previous rate shows as a difference.
    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto input = testSignal (2, rate, 2.0, 51);
        const auto reference = renderer (scratch, input, rate, { "--reduce", "80", "--voice", "30" });
        // Ends the session at the old rate before the new one is set up. In the first round
        // nothing has been prepared yet, so the call must also be harmless then.
        instance->releaseResources();
        ASSERT_TRUE (prepareInstance (*instance, 2, rate, 512));
        EXPECT_EQ (instance->getLatencySamples(), productLatency);
        expectIdentical (hostedRender (*instance, input, fixedBlocks (512)), reference, "after re-preparing");
    }
}

//==============================================================================
TEST (Vst3Editor, OpensAndClosesTwiceAndCanBeCaptured)
{
    if (! x11::displayAvailable())
        GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";

    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (prepareInstance (*instance, 2, 48000.0, 512));

    // The second round shows that closing the first editor left the instance able to open another.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // The caller owns the editor. JUCE returns the existing one while it is alive, so the
        // reset at the end of the round is needed for the next round to get a new editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);

        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // The window is mapped and painted through the message loop, which runs only while
        // messages are pumped. Captured any earlier, it could be unmapped, which grabWindow
        // reports as false, or still blank.
        pumpMessages (1500);

        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        // JUCE hands the window id over as a pointer, so it is turned back into an integer first.
        // The id is valid on the whole X server, which lets grabWindow read the window over a
        // connection of its own.
        ASSERT_TRUE (x11::grabWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), width, height,
                                      pixels));
        // X reports physical pixels and JUCE logical ones, so these are equal only at a display
        // scale of 1.
        EXPECT_EQ (width, editor->getWidth());
        EXPECT_EQ (height, editor->getHeight());

        // A painted editor has text, edges and controls: many colours, not a blank rectangle.
        const std::set<uint32_t> colours (pixels.begin(), pixels.end());
        EXPECT_GE (colours.size(), 16u);

        // Left uncleared, because the loops write all its pixels. The grabbed values carry no
        // alpha, so it is added as full: 0x102030 becomes 0xff102030.
        juce::Image shot (juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                shot.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | pixels[(size_t) (y * width + x)])));
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("tq-host-editor-" +
                                                                                 juce::String (round + 1) + ".png");
        // JUCE's file output stream appends to an existing file. Without the delete, a picture
        // from an earlier run would stay at the front and hide the new one.
        file.deleteFile();
        juce::PNGImageFormat png;
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        EXPECT_TRUE (png.writeImageToStream (shot, *stream));

        // The window is hidden and taken off the desktop while the editor still exists, and the
        // editor is then deleted. The pumping afterwards lets messages still queued for the window
        // run before the next round or the audio below.
        editor->setVisible (false);
        editor->removeFromDesktop();
        editor.reset();
        pumpMessages (300);
    }

    // The instance still processes after its windows have gone.
    const auto input = testSignal (2, 48000.0, 0.3, 61);
    // Runs on the same prepared instance without preparing it again. Only the length is checked:
    // 0.3 s at 48000 is 14400 samples, plus the latency that hostedRender would otherwise have
    // removed.
    const auto raw = processOnAudioThread (*instance, input, fixedBlocks (512));
    EXPECT_EQ (raw.getNumSamples(), input.getNumSamples() + productLatency);
}
