/*
 * Drives an output level meter by hand: blocks go into the I/O stage's output tap, and calling
 * timerCallback() stands for the passing of one 33 ms tick. No message loop is needed, so levels,
 * hold lines and the over mark can be checked at exact tick counts. Clicks are passed straight to
 * mouseDown, and their effect is read from the meter, the stage and the shared settings file. The
 * last test paints an output and an input meter into images and compares single pixels.
 */
#include "family/KitSupport.h"

#include "LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tq::test;

namespace
{
// The member order matters: the sandbox empties the settings before the meter can read them, and
// the meter is destroyed before the host whose stage it uses.
class LevelMeterTest : public ::testing::Test
{
protected:
    SettingsSandbox sandbox;
    FakeHost host;
    family::LevelMeter meter { host, true, 58, 14 };

    LevelMeterTest() { meter.setSize (64, 620); }

    // One block of `channels` channels holding `value` in every sample, into the output tap.
    void feed (float value, int channels = 2, int samples = 256)
    {
        // Goes through the stage's own feedMeter, so the tap is filled as the stage would fill it.
        // Blocks fed before the next tick add up in the tap.
        juce::AudioBuffer<float> block (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);
        host.io.feedMeter (host.io.outTap, block);
    }

    void ticks (int n, float value = 0.0f)
    {
        // Feeds before each tick, so a plain ticks (n) means n ticks of arriving silence. That
        // differs from calling timerCallback() alone, where the tap holds no samples.
        for (int i = 0; i < n; ++i)
        {
            feed (value);
            meter.timerCallback();
        }
    }

    void click (float y) { meter.mouseDown (pressAt (meter, { 30.0f, y })); }
};
} // namespace

TEST_F (LevelMeterTest, StartsEmpty)
{
    EXPECT_EQ (meter.getTimerInterval(), 33);
    EXPECT_EQ (family::LevelMeter::numberText (meter.peak()), "-inf");
    EXPECT_EQ (meter.bars(), 2);
    meter.timerCallback(); // nothing arrived
    // With no samples in the tap, the levels stay at the -120 dB floor.
    EXPECT_EQ (meter.barLevel (0), -120.0f);
    EXPECT_EQ (meter.holdLevel (1), -120.0f);
    EXPECT_EQ (meter.overMarkTicks(), 0);
    EXPECT_TRUE (meter.getTooltip().startsWith ("Output level: "));
    family::LevelMeter input (host, false, 58, 14);
    EXPECT_TRUE (input.getTooltip().startsWith ("Input level: the sound this plug-in hears"));
}

TEST_F (LevelMeterTest, EachTickDrainsItsTap)
{
    feed (0.5f);
    meter.timerCallback();
    auto& tap = host.io.outTap;
    EXPECT_EQ (tap.samples.load(), 0);
    EXPECT_EQ (tap.peak[0].load(), 0.0f);
    EXPECT_EQ (tap.sumSq[1].load(), 0.0f);
    EXPECT_NEAR (meter.barLevel (0), -6.0206f, 1e-3f);
    EXPECT_NEAR (meter.peak(), 0.5f, 1e-6f);
    EXPECT_EQ (host.io.inTap.samples.load(), 0); // the input tap is not this meter's

    feed (0.25f, 1); // mono
    meter.timerCallback();
    EXPECT_EQ (meter.bars(), 1);
    // 0.25 is about -12.04 dB, but a bar drops by at most 1.2 dB per tick, so it has reached -7.22
    // dB and is still on its way down.
    EXPECT_NEAR (meter.barLevel (0), -6.0206f - 1.2f, 1e-3f); // falling, above the new level
}

TEST_F (LevelMeterTest, BarsFallAndHoldLinesWaitTwoSeconds)
{
    ticks (1, 1.0f); // a 0 dB peak
    EXPECT_NEAR (meter.barLevel (0), 0.0f, 1e-4f);

    struct Step
    {
        int silentTicks; // counted from the peak
        float bar, hold;
    };
    // The bar loses 1.2 dB per silent tick: 49 ticks give -58.8 dB, and 100 ticks would give -120
    // dB, the floor. The hold line stays at 0 dB for 60 ticks, about two seconds at 33 ms, then
    // falls 0.6 dB per tick: after 100 ticks it has fallen for 40, which is -24 dB.
    const Step steps[] = {
        { 1, -1.2f, 0.0f },    { 10, -12.0f, 0.0f },  { 49, -58.8f, 0.0f },     { 60, -72.0f, 0.0f },
        { 61, -73.2f, -0.6f }, { 62, -74.4f, -1.2f }, { 100, -120.0f, -24.0f },
    };
    int done = 0;
    for (const auto& s : steps)
    {
        // The table counts from the peak, so only the difference from the previous row is run.
        ticks (s.silentTicks - done);
        done = s.silentTicks;
        EXPECT_NEAR (meter.barLevel (0), std::max (s.bar, -120.0f), 1e-3f) << "after " << done << " silent ticks";
        EXPECT_NEAR (meter.holdLevel (0), s.hold, 1e-3f) << "after " << done << " silent ticks";
    }
    EXPECT_NEAR (meter.peak(), 1.0f, 1e-6f); // the number keeps the loudest peak
}

TEST_F (LevelMeterTest, OverMarkLightsForNinetyTicks)
{
    feed (0.5f);
    // A single sample above full scale is enough to light the mark. It shares a tick with a
    // quieter block, which must not hide it.
    feed (1.5f, 2, 1);
    meter.timerCallback();
    EXPECT_EQ (meter.overMarkTicks(), 90);
    ticks (89);
    EXPECT_EQ (meter.overMarkTicks(), 1);
    ticks (1);
    EXPECT_EQ (meter.overMarkTicks(), 0);

    ticks (10);
    // These samples reach 1.0 without passing it, so the mark lights here because of the flat run
    // of three and not because of an excess.
    feed (1.0f, 2, 3); // three samples flat at full scale
    meter.timerCallback();
    EXPECT_EQ (meter.overMarkTicks(), 90);
    ticks (30);
    // After 30 ticks the count stands at 60. It goes back to 90 instead of adding up, and one
    // channel is enough to cause it.
    feed (2.0f, 1, 1); // a new over restarts the count
    meter.timerCallback();
    EXPECT_EQ (meter.overMarkTicks(), 90);
}

TEST_F (LevelMeterTest, ClicksOnTheModeWordAndTheNumber)
{
    enum Action
    {
        none,
        toggle,
        reset
    };
    // The offsets count from the 58 given to the meter's constructor. Each zone includes its upper
    // edge and excludes its lower one: the mode word takes y from 71 up to 85, the number from 85
    // up to 104. The pairs sit 0.1 pixel apart around each boundary.
    const std::pair<float, Action> cases[] = {
        { 58.0f + 12.9f, none },  { 58.0f + 13.0f, toggle }, { 58.0f + 26.9f, toggle },
        { 58.0f + 27.0f, reset }, { 58.0f + 45.9f, reset },  { 58.0f + 46.0f, none },
        { 5.0f, none },           { 400.0f, none },
    };
    for (const auto& [y, action] : cases)
    {
        // Undoes the previous case's toggle, both in the file and in the stage. The loop makes
        // eight ticks in all, fewer than the twenty between two reloads of the choice, so a reload
        // cannot overwrite a click.
        SettingsSandbox::clear();
        host.io.truePeakMode.store (false);
        ticks (1, 1.5f); // an over: number, over mark and hold lines all lit
        ASSERT_GT (meter.peak(), 1.0f);

        click (y);
        SCOPED_TRACE (testing::Message() << "click at y = " << y);
        EXPECT_EQ (host.io.truePeakMode.load(), action == toggle);
        EXPECT_EQ (family::truePeakPreferred(), action == toggle); // written to the shared file
        if (action == none)
        {
            EXPECT_GT (meter.peak(), 1.0f);
            EXPECT_EQ (meter.overMarkTicks(), 90);
            EXPECT_GT (meter.holdLevel (0), 0.0f);
        }
        else
        {
            // Toggling the mode also clears the readings, so this branch serves both actions.
            EXPECT_EQ (family::LevelMeter::numberText (meter.peak()), "-inf");
            EXPECT_EQ (meter.overMarkTicks(), 0);
            // A reset puts the hold lines at -70 dB, not at the -120 dB they have before the first
            // sound.
            EXPECT_EQ (meter.holdLevel (0), -70.0f);
            EXPECT_EQ (meter.holdLevel (1), -70.0f);
        }
    }

    click (58.0f + 20.0f); // and back
    EXPECT_TRUE (host.io.truePeakMode.load());
    click (58.0f + 20.0f);
    EXPECT_FALSE (host.io.truePeakMode.load());
    EXPECT_FALSE (family::truePeakPreferred());
}

TEST_F (LevelMeterTest, PeakNumberText)
{
    // The cutoff for "-inf" lies above 0.00001, which is -100 dB. The rest is 20 log10 of the peak
    // to one decimal: 0.69 gives -3.22 and so "-3.2".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "-inf" }, { 0.00001f, "-inf" }, { 0.5f, "-6.0" }, { 1.0f, "0.0" }, { 0.69f, "-3.2" }, { 2.0f, "6.0" },
    };
    for (const auto& [peak, text] : cases)
        EXPECT_EQ (family::LevelMeter::numberText (peak), text) << peak;
}

TEST_F (LevelMeterTest, TruePeakChoiceIsReloadedEveryTwentyTicks)
{
    SettingsSandbox::writeShared ("truePeak", true); // another instance's click
    meter.timerCallback();                           // tick 0 reads the file
    EXPECT_TRUE (host.io.truePeakMode.load());

    SettingsSandbox::writeShared ("truePeak", false);
    for (int i = 1; i < 20; ++i)
        meter.timerCallback();
    EXPECT_TRUE (host.io.truePeakMode.load()); // ticks 1 .. 19 do not read
    meter.timerCallback();
    EXPECT_FALSE (host.io.truePeakMode.load());
}

TEST_F (LevelMeterTest, PaintsBarsWhereTheScaleSaysOutputOnTheRightInputOnTheLeft)
{
    family::LevelMeter input (host, false, 58, 14);
    input.setSize (64, 620);
    juce::AudioBuffer<float> silence (2, 16);
    silence.clear();
    for (int i = 0; i < 3; ++i)
    {
        feed (1.0f);
        // The input meter gets real silence and not an empty tap, so it has two channels to show,
        // both at the bottom.
        host.io.feedMeter (host.io.inTap, silence);
        meter.timerCallback();
        input.timerCallback();
    }
    // Output at 0 dB: the bar fills from y = 106 to 606. Input silent: only tracks.
    const auto picture = [] (juce::Component& c) {
        juce::Image image (juce::Image::ARGB, 64, 620, true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    };
    const auto out = picture (meter), in = picture (input);
    const auto& p = meter.look.palette;
    // The x values are the outer columns of the two bars, 27 to 33 and 38 to 44. The input meter's
    // bars lie 9 pixels further left, at 18 to 24 and 29 to 35.
    for (int x : { 27, 33, 38, 44 })
        for (int y : { 108, 350, 604 })
            EXPECT_EQ (out.getPixelAt (x, y).getARGB(), p.accent.getARGB()) << x << "," << y;
    EXPECT_NE (out.getPixelAt (30, 608).getARGB(), p.accent.getARGB()); // below the bars
    for (int x : { 18, 24, 29, 35 })
        EXPECT_EQ (in.getPixelAt (x, 350).getARGB(), p.line.getARGB()) << x;
}
