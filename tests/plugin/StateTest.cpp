/*
 * Checks that the processor's state survives saving and loading, and that damaged input leaves it
 * as it was. The tests work on the binary container: a four-byte magic, a 32-bit text length, the
 * XML text and a closing zero byte. States come from a real processor by way of saveState, are
 * written by hand with container, or are loaded from saved fuzzer files. stateWithProfile adds a
 * learned picture to a real state as the Base64 attribute "profile" on the root element. Each test
 * then feeds the bytes to setStateInformation and compares parameters, picture flags, saved text
 * or processed audio.
 */
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>

using namespace tq::test;

namespace
{
juce::MemoryBlock saveState (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Yields null when the bytes are not a readable container, so a test that expects a state can
// check the pointer first.
std::unique_ptr<juce::XmlElement> parseContainer (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Wraps any text, well formed or not, in a correct header, so that a rejection has to come from
// the text and not from the framing.
juce::MemoryBlock container (const juce::String& xmlText)
{
    return [&] {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        // writeInt stores the low byte first, so 0x21324356 lands in memory as 56 43 32 21, which
        // is "VC2!".
        out.writeInt (0x21324356);
        // The length counts UTF-8 bytes and leaves out the closing zero, so a whole container is
        // the length plus 9 bytes.
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out << xmlText;
        out.writeByte (0);
        return b;
    }();
}

juce::MemoryBlock fuzzFinding (const char* name)
{
    juce::MemoryBlock b;
    // TQ_TEST_DATA_DIR has to be a string literal, because the compiler joins it to "/fuzz".
    juce::File (TQ_TEST_DATA_DIR "/fuzz").getChildFile (name).loadFileAsData (b);
    return b;
}

// A learned picture as the saved state carries it: two channels of 1025 floats.
juce::String profileText (int floats, float base)
{
    std::vector<float> values ((size_t) floats);
    // A ramp makes moved or swapped values show up: with base 1.0 and 2050 floats it runs from 1.0
    // to about 3.049. Near a base of 1.0e6 a float can only step by 0.0625, so neighbouring values
    // there are often equal.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = base + (float) i * 0.001f;
    // The raw bytes of the floats are encoded, 8200 of them for 2050 floats, so equal text means
    // bit-identical values.
    return juce::Base64::toBase64 (values.data(), values.size() * sizeof (float));
}

// Starts from a real saved state, so the parameters in it are valid and only the picture is under
// test. The source processor keeps its own state, and copyXmlToBinary writes a fresh header that
// fits the longer text.
juce::MemoryBlock stateWithProfile (WendleAudioProcessor& source, const juce::String& profile)
{
    auto xml = parseContainer (saveState (source));
    xml->setAttribute ("profile", profile);
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (*xml, b);
    return b;
}
} // namespace

TEST (State, FreshInstanceWritesTheBinaryContainerWithEighteenParams)
{
    WendleAudioProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Fatal on purpose: the reads below and the subtraction of 9 need the 8-byte header, the
    // closing zero and at least one byte of text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    std::uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    EXPECT_EQ ((size_t) length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = parseContainer (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    EXPECT_EQ (xml->getNumChildElements(), 18);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
    // Unset extras must be absent altogether, not written as empty or zero values.
    EXPECT_FALSE (xml->hasAttribute ("profile"));
    EXPECT_FALSE (xml->hasAttribute ("darkMode"));
}

TEST (State, ParametersRoundTripIntoAFreshInstance)
{
    WendleAudioProcessor a;
    setParam (a, "reduce", 83.4f);
    setParam (a, "mode", 1.0f);
    setParam (a, "focus7", -4.5f);
    setParam (a, "bypass", 1.0f);
    WendleAudioProcessor b;
    const auto block = saveState (a);
    b.setStateInformation (block.getData(), (int) block.getSize());
    // "threshold" was never set, so it covers a parameter left alone. Comparing with a's stored
    // value instead of the literal keeps any rounding done while setting out of the result.
    for (auto* id : { "reduce", "mode", "focus7", "bypass", "threshold" })
        EXPECT_EQ (b.parameters.getRawParameterValue (id)->load(), a.parameters.getRawParameterValue (id)->load())
            << id;
}

TEST (State, MalformedInputChangesNothing)
{
    WendleAudioProcessor p;
    setParam (p, "reduce", 33.0f);
    const auto good = saveState (p);
    WendleAudioProcessor other;
    // The damaged blocks are made from a state with 99, so one that is wrongly accepted shows up
    // as 99 where p should still hold 33.
    setParam (other, "reduce", 99.0f);
    const auto otherState = saveState (other);

    auto wrongMagic = otherState;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = otherState;
    // Bytes 4 to 7 hold the length; the magic and the text stay intact.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    // Only the header is left: its length still promises the full text, but no text follows.
    auto truncated = juce::MemoryBlock (otherState.getData(), 8);
    // The container's length is a signed 32-bit field and must be positive.
    auto hugeLength = otherState;
    // Read as a signed 32-bit value this is -2147483648, and the all-ones pattern below is -1.
    const std::uint32_t twoTo31 = 0x80000000u;
    std::memcpy (static_cast<char*> (hugeLength.getData()) + 4, &twoTo31, 4);
    auto allOnesLength = otherState;
    std::memset (static_cast<char*> (allOnesLength.getData()) + 4, 0xff, 4);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "too short", truncated },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "length of 2^31", hugeLength },
        { "length of 2^32 - 1", allOnesLength },
        { "not xml", container ("this is not xml") },
        { "other root", container ("<?xml version=\"1.0\"?><PRESET><PARAM id=\"reduce\" value=\"5\"/></PRESET>") },
        // Found by the fuzzer: UTF-8 lead bytes without their continuation bytes sent the XML reader past the text.
        { "broken utf-8", fuzzFinding ("broken-utf8.state") },
        { "run of broken lead bytes", fuzzFinding ("overlong-run.state") },
        // Found by the fuzzer: a processing instruction followed by text inside an element kept the
        // XML reader looping for ever (the host would hang loading the project).
        { "processing instruction before text", fuzzFinding ("xml-hang.state") },
        { "smallest such text",
          container ("<?"
                     "?><STATE><?"
                     "?>?") },
        { "instruction inside the state",
          container ("<?xml version=\"1.0\"?><STATE><?pi x?><PARAM id=\"reduce\" value=\"5\"/></STATE>") },
        // Found by the fuzzer: a hexadecimal character reference cut off by the end of the text
        // made the XML reader step over the text's closing zero and read beyond it.
        { "hex reference cut off by the end", fuzzFinding ("hex-reference-at-end.state") },
        { "smallest text reading past the end", container ("<STATE>&#x") },
    };
    // The same processor takes every case without a reset, so the full comparison at the end also
    // covers side effects outside "reduce".
    for (const auto& [name, data] : cases)
    {
        p.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("reduce")->load(), 33.0f) << name;
    }
    p.setStateInformation (nullptr, 0);
    // Compares the whole saved state byte for byte, including the parameters the loop does not
    // look at.
    EXPECT_EQ (saveState (p), good);
}

TEST (State, LowerCaseRootIsAcceptedAndMissingParametersReturnToDefaults)
{
    WendleAudioProcessor p;
    // Both values are moved first, so "reduce" at 60 can only come from the load resetting it, not
    // from a fresh instance.
    setParam (p, "reduce", 10.0f);
    setParam (p, "voice", 20.0f);
    const auto data = container ("<?xml version=\"1.0\"?><state><PARAM id=\"voice\" value=\"55.55\"/></state>");
    p.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("reduce")->load(), 60.0f);
    // 55.55 comes back rounded to one decimal; the tolerance is tight enough to refuse both 55.55
    // and 55.5.
    EXPECT_NEAR (p.parameters.getRawParameterValue ("voice")->load(), 55.6f, 1e-4f);
}

TEST (State, ProfileRoundTripKeepsTheExactText)
{
    WendleAudioProcessor a;
    const auto profile = profileText (2 * 1025, 1.0f);

    const auto withProfile = stateWithProfile (a, profile);
    // Neither b nor c is prepared for playback, so the picture has to be accepted before
    // prepareToPlay.
    WendleAudioProcessor b;
    b.setStateInformation (withProfile.getData(), (int) withProfile.getSize());
    EXPECT_TRUE (b.learnedAvailable.load());

    const auto saved = parseContainer (saveState (b));
    EXPECT_EQ (saved->getStringAttribute ("profile"), profile);

    // A second hop shows that what b writes can itself be loaded, not just that b kept the text it
    // was given.
    WendleAudioProcessor c;
    const auto again = saveState (b);
    c.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (parseContainer (saveState (c))->getStringAttribute ("profile"), profile);
    // The live tree never holds the picture.
    EXPECT_FALSE (c.parameters.state.hasProperty ("profile"));
}

TEST (State, ABadPictureRestoresParametersButNotThePicture)
{
    // A picture of the wrong size, or with a value no power can have (a saved
    // NaN once made every later output sample NaN in Learned mode).
    const auto withValue = [] (float bad) {
        std::vector<float> values (2 * 1025, 0.01f);
        // Index 1500 lies beyond the first 1025 floats, so a check covering only those would miss
        // it.
        values[1500] = bad;
        return juce::Base64::toBase64 (values.data(), values.size() * sizeof (float));
    };
    struct Case
    {
        const char* what;
        juce::String picture;
    };
    // The right size is 2 * 1025 = 2050 floats. The first two cases hold only valid values and
    // fail on size alone; the others have the right size and one bad value.
    const Case cases[] = {
        { "one float short", profileText (2049, 2.0f) },
        { "one float over", profileText (2051, 2.0f) },
        { "NaN", withValue (std::numeric_limits<float>::quiet_NaN()) },
        { "+inf", withValue (std::numeric_limits<float>::infinity()) },
        { "-inf", withValue (-std::numeric_limits<float>::infinity()) },
        { "negative", withValue (-1.0f) },
    };

    WendleAudioProcessor source;
    setParam (source, "reduce", 12.0f);
    setParam (source, "mode", 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = stateWithProfile (source, c.picture);
        // A fresh processor for each case, so no picture or audio history carries over from the
        // one before.
        auto p = makePrepared (2, 48000, 512);
        p->setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_FLOAT_EQ (p->parameters.getRawParameterValue ("reduce")->load(), 12.0f);
        EXPECT_FALSE (p->learnedAvailable.load());
        EXPECT_FALSE (parseContainer (saveState (*p))->hasAttribute ("profile"));

        // The restored mode is Learned but no picture is available, and the audio must still come
        // out finite.
        const auto out = process (*p, whiteNoise (2, 48000, 0.1f), { 512 });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << "channel " << ch << " sample " << i;
    }
}

TEST (State, RestoredPictureIsUsedFromTheNextBlock)
{
    // A state saved in Learned mode with a picture far above the input: once
    // restored, the very next blocks are pulled down to the floor.
    WendleAudioProcessor source;
    setParam (source, "mode", 1.0f);
    setParam (source, "reduce", 100.0f);
    const auto data = stateWithProfile (source, profileText (2 * 1025, 1.0e6f));
    auto p = makePrepared (2, 48000, 256);
    // Read before the load, so the check below can demand exactly one step per restored picture.
    const int generation = p->profileGeneration.load();
    p->setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_EQ (p->profileGeneration.load(), generation + 1);
    EXPECT_TRUE (p->learnedAvailable.load());

    const auto input = whiteNoise (2, 48000, 0.1f);
    const auto out = process (*p, input, { 256 });
    // -30 dB floor at Reduction 100 %, after the latency and the gain smoothing.
    EXPECT_LT (rmsDb (out, 4096, 40000) - rmsDb (input, 0, 40000), -25.0f);
}

TEST (State, DarkModeAttributeIsKeptInTheTree)
{
    WendleAudioProcessor p;
    const auto data = container ("<?xml version=\"1.0\"?><STATE darkMode=\"1\"/>");
    p.setStateInformation (data.getData(), (int) data.getSize());
    // A missing property converts to false, so this also fails if the attribute was dropped.
    // Unlike the picture, this one does live in the tree.
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    EXPECT_EQ (parseContainer (saveState (p))->getStringAttribute ("darkMode"), "1");
}
