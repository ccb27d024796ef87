/*
 * Shows the level of one meter tap as falling bars, hold lines and a running peak number. Each
 * timer tick empties the tap, updates the displayed values and asks for a repaint; paint() only
 * reads what the tick left. Because reading a tap also clears it, two meters on the same tap would
 * take data from each other. The peak mode lives in the shared stage, so a click on one meter
 * changes it for both, while each meter keeps its own peaks.
 */
#include "LevelMeter.h"

#include "Settings.h"

#include <cmath>
#include <cstdlib>

namespace family
{
namespace
{
const char* const outputTip =
    "Output level: the sound this plug-in sends out (after Out and Gain Match). The bar is the peak level, the line "
    "the loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The "
    "red mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The "
    "small word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the "
    "sound reaches between the samples once it is played, as streaming services measure it): click it to change.";

const char* const inputTip =
    "Input level: the sound this plug-in hears (after the In slider). The bar is the peak level, the line the loudest "
    "peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red mark above "
    "the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small word under "
    "the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound reaches "
    "between the samples once it is played, as streaming services measure it): click it to change.";

// These constants count ticks of the 33 ms timer started in the constructor, so a new interval
// changes all the times and speeds. At this rate the bars fall about 36 dB per second and the hold
// lines about 18.
constexpr int overHoldTicks = 90; // about three seconds
constexpr int holdTicks = 60;     // about two seconds
constexpr float barFall = 1.2f;   // dB per tick
constexpr float holdFall = 0.6f;  // dB per tick
} // namespace

LevelMeter::LevelMeter (IoHost& h, bool output, int top, int bottom)
    : host (h), isOutput (output), topInset (top), bottomInset (bottom)
{
    look.setDark (false);
    look.setDark (host.ioDark());
    setTooltip (isOutput ? outputTip : inputTip);
    startTimer (33);
}

bool LevelMeter::pictureMode()
{
    // The environment is read once, on the first call; later changes to the variable have no
    // effect in a running process.
    static const bool on = std::getenv ("TQ_PICTURE") != nullptr;
    return on;
}

juce::String LevelMeter::numberText (float peak)
{
    // The threshold is -100 dB and also keeps zero away from log10(). A peak of 0.5 gives "-6.0"
    // and 1.0 gives "0.0".
    if (peak <= 0.00001f)
        return "-inf";
    return juce::String (20.0f * std::log10 (peak), 1);
}

void LevelMeter::timerCallback()
{
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
    }

    auto& stage = host.ioStage();
    // Runs on the first tick, so the stage gets the stored preference at once, and then every 20
    // ticks, about every 660 ms.
    if (ticks % 20 == 0)
        stage.truePeakMode.store (truePeakPreferred());
    ++ticks;

    auto& t = tap();
    const int channels = t.channels.load();
    // exchange() reads and clears in one step, so a value written between a separate load and
    // store cannot be lost. The fields are emptied one after another, not as a single snapshot.
    const int n = t.samples.exchange (0);
    const bool over = t.over.exchange (false);
    float peak[2];
    for (int c = 0; c < 2; ++c)
    {
        peak[c] = t.peak[c].exchange (0.0f);
        t.sumSq[c].exchange (0.0f);
    }

    // A channel count of 0 or 1 gives one bar; more than two channels still give two.
    numBars = channels >= 2 ? 2 : 1;

    // A new over restarts the full count, even when the mark is already lit; otherwise the count
    // drops by one per tick down to zero.
    if (over && ! pictureMode())
        overTicks = overHoldTicks;
    else if (overTicks > 0)
        --overTicks;

    for (int c = 0; c < 2; ++c)
    {
        // With no new samples the level counts as -120 dB, so the bar keeps falling when audio
        // stops. The 1.0e-6 floor is the same -120 dB and keeps log10() away from zero.
        float v = n > 0 ? 20.0f * std::log10 (std::max (peak[c], 1.0e-6f)) : -120.0f;
        // Above -14 dB the level bends towards a ceiling of -4 dB: an input of 0 dB shows as about
        // -6.5, while -14 and below are unchanged.
        if (pictureMode() && v > -14.0f)
            v = -14.0f + 10.0f * (1.0f - std::exp (-(v + 14.0f) / 10.0f));

        // Rises at once but falls by at most barFall per tick: from -10 dB, silence gives -11.2 on
        // the next tick.
        bar[c] = std::max (bar[c] - barFall, v);

        // A level equal to the line also restarts its age, so a steady tone keeps the line in
        // place.
        if (v >= hold[c])
        {
            hold[c] = v;
            holdAge[c] = 0;
        }
        else if (holdAge[c]++ >= holdTicks)
        {
            // The age is compared before it is incremented, so the line stands still for 60
            // quieter ticks and starts to fall on the 61st. max() stops it from dropping below the
            // current level.
            hold[c] = std::max (hold[c] - holdFall, v);
        }

        // peakSoFar is linear, so the softened dB value is converted back; the number then agrees
        // with the bars in picture mode.
        const float candidate = pictureMode() ? std::pow (10.0f, v / 20.0f) : peak[c];
        peakSoFar = std::max (peakSoFar, candidate);
    }

    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& p = look.palette;
    const float h = (float) getHeight();
    const float top = (float) topInset;
    // Left edge of the first bar. The output meter has its scale on the left of the bars and the
    // input meter on the right, so with the input at the window's left and the output at its
    // right, both scales face the content.
    const float x0 = isOutput ? 26.0f : 17.0f;

    g.setGradientFill (juce::ColourGradient (p.background, 0.0f, 0.0f, p.backgroundLow, 0.0f, h, false));
    g.fillAll();

    g.setColour (p.textDim);
    const auto titleFont = familyFont (10.5f, false).withExtraKerningFactor (0.14f);
    const juce::String title = isOutput ? "OUT" : "IN";
    g.setFont (titleFont);
    // Substitute faces run wider than the design face: widen the box about its
    // centre rather than cut the title short.
    auto titleBox = juce::Rectangle<float> (x0 - 2.0f, top, 23.0f, 14.0f);
    const float titleWidth = juce::GlyphArrangement::getStringWidth (titleFont, title);
    if (titleWidth > titleBox.getWidth())
        titleBox = titleBox.withSizeKeepingCentre (std::ceil (titleWidth) + 1.0f, titleBox.getHeight());
    g.drawText (title, titleBox, juce::Justification::centred, true);

    const bool truePeak = host.ioStage().truePeakMode.load();
    g.setColour (truePeak ? p.accent : p.textDim);
    g.setFont (familyFont (9.5f, false).withExtraKerningFactor (0.08f));
    g.drawText (truePeak ? "true pk" : "peak", juce::Rectangle<float> (x0 - 12.0f, top + 14.0f, 43.0f, 12.0f),
                juce::Justification::centred, true);

    g.setColour (overTicks > 0 ? p.alert : p.text.withAlpha ((juce::uint8) 0xD9));
    g.setFont (familyFont (11.5f, true));
    g.drawText (numberText (peakSoFar), juce::Rectangle<float> (x0 - 4.0f, top + 28.0f, 27.0f, 16.0f),
                juce::Justification::centred, true);

    const float scaleTop = top + 48.0f;
    // The 48 px hold the title, the mode word and the number. For a height of 400 with insets 58
    // and 14 the bars are 280 px high, from y = 106 to y = 386.
    const float barsHeight = h - top - (float) bottomInset - 48.0f;
    const float bottom = scaleTop + barsHeight;
    // Maps -60..0 dB onto the bar and clamps anything outside. With the sizes above, -30 dB lands
    // on y = 246.
    auto levelY = [&] (float d) { return bottom - juce::jlimit (0.0f, 1.0f, (d + 60.0f) / 60.0f) * barsHeight; };

    g.setFont (familyFont (9.5f, false));
    for (int d : { 0, -6, -12, -24, -36, -48, -60 })
    {
        const float y = levelY ((float) d);
        g.setColour (p.textDim.withAlpha ((juce::uint8) 0x59));
        if (isOutput)
            g.drawHorizontalLine ((int) y, x0 - 4.0f, x0);
        else
            g.drawHorizontalLine ((int) y, x0 + 19.0f, x0 + 22.0f);

        g.setColour (p.textDim);
        const juce::String label = d == 0 ? juce::String ("0") : juce::String (d);
        // Truncated like the scale line's own y, so that the 12 px label box stays centred on the
        // row where the line is drawn.
        const float labelY = (float) (int) y - 6.0f;
        if (isOutput)
            g.drawText (label, juce::Rectangle<float> (0.0f, labelY, 19.0f, 12.0f), juce::Justification::centredRight,
                        true);
        else
            g.drawText (label, juce::Rectangle<float> (45.0f, labelY, 19.0f, 12.0f), juce::Justification::centredLeft,
                        true);
    }

    for (int i = 0; i < numBars; ++i)
    {
        const float bx = x0 + 11.0f * (float) i;
        g.setColour (p.line);
        g.fillRoundedRectangle (bx, scaleTop, 8.0f, barsHeight, 2.5f);

        const float level = juce::jlimit (0.0f, 1.0f, (bar[i] + 60.0f) / 60.0f) * barsHeight;
        if (level >= 0.5f)
        {
            g.setColour (p.accent);
            g.fillRect (bx, bottom - level, 8.0f, level);
        }

        // The starting value of -120 and the -70 set by resetPeaks() both fall under this limit,
        // so an empty meter has no hold line.
        if (hold[i] > -60.0f)
        {
            g.setColour (p.text.withAlpha ((juce::uint8) 0xE6));
            g.fillRect (bx - 1.0f, levelY (hold[i]) - 1.0f, 10.0f, 2.0f);
        }

        // One counter serves both channels: an over on either lights the mark above every bar.
        g.setColour (overTicks > 0 ? p.alert : p.textDim.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (bx, scaleTop - 6.0f, 8.0f, 3.0f, 1.5f);
    }
}

void LevelMeter::resetPeaks()
{
    // The bars are left alone because they follow the live level. Clearing overTicks also puts the
    // number back to its normal colour.
    peakSoFar = 0.0f;
    overTicks = 0;
    hold[0] = hold[1] = -70.0f;
    repaint();
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const float y = e.position.y;
    const float top = (float) topInset;

    // Each band includes its upper edge and excludes its lower one, so a click hits only one. With
    // an inset of 58, the word takes y from 71 up to 85 and the number from 85 up to 104.
    if (y >= top + 13.0f && y < top + 27.0f)
    {
        auto& mode = host.ioStage().truePeakMode;
        const bool truePeak = ! mode.load();
        mode.store (truePeak);
        // The store above acts at once, but timerCallback() regularly overwrites the mode with
        // truePeakPreferred(), so the choice has to be saved too.
        writeSetting (meterSettingsOptions(), "truePeak", truePeak);
        // Sample peaks and true peaks are different measures, so the old maximum must not carry
        // over. Only the clicked meter is reset.
        resetPeaks();
    }
    else if (y >= top + 27.0f && y < top + 46.0f)
    {
        resetPeaks();
    }
}
} // namespace family
