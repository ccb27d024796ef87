/*
 * Surrounds an audio engine with input gain, an automatic level match, output trim, a delayed
 * bypass path and level meters. Outside full bypass, a block is copied to the dry line, weighed,
 * gained, metered, run through the engine, weighed again, corrected, blended with the dry signal
 * and metered once more; the order matters because each step works in place on the same buffer.
 * Gains, smoothed powers, the bypass mix and filter states carry over between blocks. prepare
 * resets them and takes its starting values from the attached parameters, so attach belongs before
 * prepare, and prepare before the first block.
 */
#include "IoStage.h"
#include "Settings.h"

#include <cmath>

namespace family
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

//==============================================================================
TruePeak::TruePeak()
{
    // A sinc with zeros every four taps from the centre, shaped by a Blackman window. Tap 63 is
    // the centre, where sin(x)/x would be 0/0, so it is set to 1. Since 63 is 4 * 15 + 3, phase 3
    // is, apart from rounding, just the input delayed by 15 samples.
    for (int i = 0; i < 127; ++i)
    {
        const double x = (i - 63) * pi / 4.0;
        const double s = i == 63 ? 1.0 : std::sin (x) / x;
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coeff[i] = (float) (s * w);
    }
    // Pads 127 taps to 128, so that they split into four phases of 32.
    coeff[127] = 0.0f;

    // Each phase passes DC at unity gain.
    for (int p = 0; p < 4; ++p)
    {
        float sum = 0.0f;
        for (int k = 0; k < 32; ++k)
            sum += coeff[4 * k + p];
        for (int k = 0; k < 32; ++k)
            coeff[4 * k + p] /= sum;
    }

    std::fill (std::begin (history), std::end (history), 0.0f);
}

// Keeps the last 32 samples in a ring. Masking with 31 also wraps negative indices: pos 2 and k 5
// give -3, which becomes 29. The result is never below the magnitude of x itself.
float TruePeak::push (float x) noexcept
{
    pos = (pos + 1) & 31;
    history[pos] = x;
    float best = std::abs (x);
    for (int p = 0; p < 4; ++p)
    {
        float y = 0.0f;
        for (int k = 0; k < 32; ++k)
            y += coeff[4 * k + p] * history[(pos - k) & 31];
        best = std::max (best, std::abs (y));
    }
    return best;
}

//==============================================================================
juce::PropertiesFile::Options meterSettingsOptions()
{
    return sharedSettingsOptions();
}

bool truePeakPreferred()
{
    return readBoolSetting (meterSettingsOptions(), "truePeak", false);
}

//==============================================================================
void IoStage::Weigher::design (double fs) noexcept
{
    designedRate = fs;
    {
        const double w = 10568.157151291465 / fs;
        const double A = 1.258914095721333;
        const double s = std::sin (w), c = std::cos (w);
        const double alpha = s / 1.41435048;
        const double k = 2.2440268231207336 * alpha;
        const double a0 = (A + 1) - (A - 1) * c + k;
        shelfB0 = A * ((A + 1) + (A - 1) * c + k) / a0;
        shelfB1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
        shelfB2 = A * ((A + 1) + (A - 1) * c - k) / a0;
        shelfA1 = 2 * ((A - 1) - (A + 1) * c) / a0;
        shelfA2 = ((A + 1) - (A - 1) * c - k) / a0;
    }
    {
        const double w = 239.61222478638788 / fs;
        const double s = std::sin (w), c = std::cos (w);
        const double alpha = s / 1.00065408;
        const double a0 = 1 + alpha;
        // The middle coefficient is minus twice the outer ones, so the three sum to zero and a
        // constant input is blocked.
        highPassB0 = highPassB2 = (1 + c) / 2 / a0;
        highPassB1 = -(1 + c) / a0;
        highPassA1 = -2 * c / a0;
        highPassA2 = (1 - alpha) / a0;
    }
}

// Clears the filters' memory only; the coefficients remain valid for designedRate.
void IoStage::Weigher::clearState() noexcept
{
    for (auto& ch : shelfState)
        ch[0] = ch[1] = 0;
    for (auto& ch : highPassState)
        ch[0] = ch[1] = 0;
}

// Returns the mean square after both filters, averaged over at most two channels. Filter state
// carries over, so each signal needs its own Weigher, fed with consecutive blocks. An empty buffer
// returns 0 and leaves the state untouched.
double IoStage::Weigher::power (const juce::AudioBuffer<float>& buffer, double fs) noexcept
{
    if (! juce::exactlyEqual (fs, designedRate))
        design (fs);

    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (numChannels < 1 || n < 1)
        return 0.0;

    // One weighted sample of channel c; the two channels' filters run in the
    // same loop so their (serial) recursions overlap.
    auto step = [this] (int c, float sample) noexcept {
        double* z = shelfState[c];
        double* q = highPassState[c];
        const double in = std::isfinite (sample) ? sample : 0.0; // keeps the filter state finite
        // The shelf's output y1 feeds the high pass. Each filter needs just two state values per
        // channel, updated in this order because z[0] takes the old z[1].
        const double y1 = shelfB0 * in + z[0];
        z[0] = shelfB1 * in - shelfA1 * y1 + z[1];
        z[1] = shelfB2 * in - shelfA2 * y1;
        const double y2 = highPassB0 * y1 + q[0];
        q[0] = highPassB1 * y1 - highPassA1 * y2 + q[1];
        q[1] = highPassB2 * y1 - highPassA2 * y2;
        return y2 * y2;
    };

    const float* left = buffer.getReadPointer (0);
    double sumLeft = 0.0, sumRight = 0.0;
    if (numChannels > 1)
    {
        const float* right = buffer.getReadPointer (1);
        for (int i = 0; i < n; ++i)
        {
            sumLeft += step (0, left[i]);
            sumRight += step (1, right[i]);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
            sumLeft += step (0, left[i]);
    }
    // Dividing by the channel count makes a signal that is identical on both sides read the same
    // as its mono version.
    return (sumLeft + sumRight) / ((double) std::max (n, 1) * (numChannels > 1 ? 2.0 : 1.0));
}

//==============================================================================
IoStage::IoStage()
{
    // Allocated once at full length; prepare only zeroes the contents.
    for (auto& line : dryLine)
        line.assign ((size_t) lineLength, 0.0f);
}

// Stores the pointers, not the values, so the atomics must outlive their use here. A null pointer
// reads as 0, meaning 0 dB for a gain and off for a switch.
void IoStage::attach (const std::atomic<float>* inGain, const std::atomic<float>* trim,
                      const std::atomic<float>* gainMatch, const std::atomic<float>* bypass,
                      const std::atomic<float>* listen) noexcept
{
    inGainValue = inGain;
    trimValue = trim;
    matchValue = gainMatch;
    bypassValue = bypass;
    listenValue = listen;
}

// At -100 dB or below the gain is exactly 0, a true mute. Otherwise 0 dB gives 1 and -20 dB gives
// 0.1.
float IoStage::decibelGain (const std::atomic<float>* v) noexcept
{
    const float db = readSwitch (v);
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

void IoStage::prepare (double newSampleRate)
{
    truePeakMode.store (truePeakPreferred());
    sampleRate = newSampleRate;
    for (auto& line : dryLine)
        std::fill (line.begin(), line.end(), 0.0f);
    dryWrite = 0;
    // Starts at the end position of the fade, so a session that opens bypassed does not fade in.
    bypassMix = readSwitch (bypassValue) > 0.5f ? 1.0f : 0.0f;
    matchWarmUp = -1; // set from the latency by the first block
    inWeigher.clearState();
    outWeigher.clearState();
    matchDb = 0;
    inPower = outPower = 0;
    // Makes the first measured block set the averages directly instead of climbing from zero.
    primed = false;
    // Starting from the current settings avoids a ramp from an outdated gain in the first block.
    lastInGain = decibelGain (inGainValue);
    lastOutGain = decibelGain (trimValue);
    matchShown.store (0.0f);
}

void IoStage::applyRamp (juce::AudioBuffer<float>& view, int numChannels, float& last, float target) noexcept
{
    const float g0 = last;
    // Unity throughout needs no work; storing exactly 1 drops any tiny leftover.
    if (std::abs (g0 - 1.0f) < 1e-6f && std::abs (target - 1.0f) < 1e-6f)
    {
        last = 1.0f;
        return;
    }
    const int n = view.getNumSamples();
    // The last sample stops one step short of the target and the next block begins on it, so there
    // is no jump or repeated value. From 1 to 0 over 4 samples: 1, 0.75, 0.5, 0.25, then 0.
    const float step = (target - g0) / (float) n;
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = view.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] *= g0 + (float) i * step;
    }
    last = target;
}

void IoStage::writeDry (const juce::AudioBuffer<float>& view, int numChannels) noexcept
{
    const int n = view.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = view.getReadPointer (c);
        auto& line = dryLine[c];
        for (int i = 0; i < n; ++i)
            line[(size_t) ((dryWrite + i) & lineMask)] = x[i];
    }
    dryWrite = (dryWrite + n) & lineMask;
}

void IoStage::processPiece (juce::AudioBuffer<float>& view, int latency, void (*run) (void*), void* context) noexcept
{
    const int n = view.getNumSamples();
    const int numChannels = std::min (view.getNumChannels(), 2);
    const bool bypassOn = readSwitch (bypassValue) > 0.5f;

    // Taken before writeDry moves the position, so it marks this block's first sample. The copy
    // must happen before gain and engine overwrite the view.
    const int w0 = dryWrite;
    writeDry (view, numChannels);
    // May go negative; dryAt masks it. Latency 0 reads back the samples just written. Block length
    // plus latency must stay within 65536, or the write would overrun samples still to be read.
    const int readStart = w0 - juce::jlimit (0, 32768, latency);

    const float g = decibelGain (inGainValue);
    // The input is weighed before the gain, so a gain change shows only in the output average.
    // Scaling that average by the squared ratio moves the target at once instead of waiting for
    // the smoothing: doubling the gain multiplies outPower by 4. It must run before applyRamp
    // updates lastInGain, and a near-zero old gain is skipped because the ratio would explode.
    if (primed && lastInGain > 1e-6f && std::abs (g - lastInGain) > 1e-6f)
    {
        const double ratio = (double) g / (double) lastInGain;
        outPower *= ratio * ratio;
    }

    // Fully bypassed, the engine still runs on the input (so that leaving
    // bypass fades from current audio, not from what it heard before), but
    // the block carries the delayed input alone, and the gain match holds.
    if (bypassOn && bypassMix >= 1.0f)
    {
        applyRamp (view, numChannels, lastInGain, g);
        run (context);
        // The engine is running here too, so its start-up silence is used up during bypass as
        // well.
        matchWarmUp = std::max (0, (matchWarmUp < 0 ? juce::jlimit (0, 32768, latency) : matchWarmUp) - n);
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = view.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = dryAt (c, readStart, i);
        }
        feedMeter (inTap, view);
        feedMeter (outTap, view);
        matchShown.store (0.0f);
        return;
    }

    // Measured ahead of the input gain, so the match also makes up for that gain.
    const double J = inWeigher.power (view, sampleRate);
    applyRamp (view, numChannels, lastInGain, g);
    feedMeter (inTap, view);

    run (context);

    const double H = outWeigher.power (view, sampleRate);
    const bool listening = readSwitch (listenValue) > 0.5f;
    const bool matchActive = readSwitch (matchValue) > 0.5f && ! listening;

    // The engine's first `latency` output samples after a preparation are
    // silence; measuring them would drive the correction to its +24 dB limit.
    if (matchWarmUp < 0)
        matchWarmUp = juce::jlimit (0, 32768, latency);
    // Read before the countdown, so a block that starts inside the latency is skipped whole. With
    // latency 1000 and blocks of 512 the count goes 1000, 488, 0, and the third block is the first
    // one measured.
    const bool warmingUp = matchWarmUp > 0;
    matchWarmUp = std::max (0, matchWarmUp - n);

    // Silence and near-silence freeze the correction instead of chasing it.
    // So does Listen: the output is then what is taken out, and measuring it
    // would leave the correction far too high when Listen goes off.
    if (J >= 1e-7 && ! warmingUp && ! listening)
    {
        // Minus the block's length in seconds, which makes the smoothing independent of block
        // size. Powers follow with a time constant of 1 s and matchDb with 0.25 s: for 480 samples
        // at 48000, about 1 and 4 percent of the gap per block.
        const double K = -(double) n / sampleRate;
        if (primed)
        {
            const double a = 1.0 - std::exp (K);
            inPower += a * (J - inPower);
            outPower += a * (H - outPower);
        }
        else
        {
            inPower = J;
            outPower = std::max (H, 1e-12);
            primed = true;
        }
        // Input over output power in decibels: an output at a quarter of the input's power asks
        // for about +6 dB. The floor avoids dividing by zero.
        const double L = juce::jlimit (-24.0, 24.0, 10.0 * std::log10 (inPower / std::max (outPower, 1e-12)));
        matchDb += (float) ((L - matchDb) * (1.0 - std::exp (4.0 * K)));
    }

    // The averages above keep running while the match is off, so switching it on uses a current
    // value. Match and trim share one ramp, which smooths the switch over a block.
    const float m = matchActive ? std::pow (10.0f, matchDb / 20.0f) : 1.0f;
    applyRamp (view, numChannels, lastOutGain, m * decibelGain (trimValue));

    if (bypassOn || bypassMix > 0.0f)
    {
        const float u = bypassOn ? 1.0f : 0.0f;
        // A full fade takes 8 ms, for example 384 samples at 48000.
        const float t = (float) (1.0 / (sampleRate * 0.008));
        for (int i = 0; i < n; ++i)
        {
            // The last step is just the remaining distance, so the mix lands exactly on 0 or 1;
            // the full-bypass branch depends on reaching 1. It advances once per sample, outside
            // the channel loop, to keep both channels alike.
            bypassMix += juce::jlimit (-t, t, u - bypassMix);
            for (int c = 0; c < numChannels; ++c)
            {
                float* x = view.getWritePointer (c);
                x[i] = x[i] * (1.0f - bypassMix) + dryAt (c, readStart, i) * bypassMix;
            }
        }
    }

    feedMeter (outTap, view);
    matchShown.store (matchActive ? matchDb : 0.0f);
}

//==============================================================================
void IoStage::feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    tap.channels.store (std::min (numChannels, 2));
    if (numChannels < 1)
    {
        // Time still counts when there is nothing to measure.
        tap.samples.fetch_add (n);
        return;
    }

    const bool trueMode = truePeakMode.load (std::memory_order_relaxed);
    bool anyOver = false;
    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        float blockPeak = 0.0f, sumSquares = 0.0f;
        // A reference into the tap, so a run at full scale continues across block borders.
        int& run = tap.flatRun[c];

        // An over is a sample above full scale, or the third of a run at full scale.
        auto countOver = [&anyOver, &run] (float a) noexcept {
            // The increment comes first in its expression because short-circuiting on anyOver
            // would otherwise skip the count.
            if (a > 1.0f)
                anyOver = true;
            else if (a >= 0.9995f)
                anyOver = (run++ >= 2) || anyOver;
            else
                run = 0;
        };

        if (trueMode)
        {
            for (int i = 0; i < n; ++i)
            {
                const float s = x[i];
                // The over rule looks at the raw sample; the interpolated value affects only the
                // peak.
                countOver (std::abs (s));
                blockPeak = std::max (blockPeak, tap.tp[c].push (s));
                sumSquares += s * s;
            }
        }
        else
        {
            // Sample peak and energy in eight lanes (so the loop vectorises);
            // the over rule only needs a look at each sample when one is
            // near full scale.
            float peaks[8] {}, sums[8] {};
            int i = 0;
            for (; i + 8 <= n; i += 8)
                for (int l = 0; l < 8; ++l)
                {
                    const float s = x[i + l];
                    peaks[l] = std::max (peaks[l], std::abs (s));
                    sums[l] += s * s;
                }
            // Leftover samples go into lane 0: with n of 20, the lanes take 16 and this loop takes
            // 4.
            for (; i < n; ++i)
            {
                peaks[0] = std::max (peaks[0], std::abs (x[i]));
                sums[0] += x[i] * x[i];
            }
            for (int l = 0; l < 8; ++l)
            {
                blockPeak = std::max (blockPeak, peaks[l]);
                sumSquares += sums[l];
            }

            // Below the threshold no sample can count, so the run is simply broken. An empty block
            // leaves it as it was.
            if (blockPeak >= 0.9995f)
                for (int k = 0; k < n; ++k)
                    countOver (std::abs (x[k]));
            else if (n > 0)
                run = 0;
        }

        // Raises the stored peak but never lowers it. A failed exchange reloads old, so a value
        // changed by another thread in between is compared again.
        float old = tap.peak[c].load (std::memory_order_relaxed);
        while (blockPeak > old && ! tap.peak[c].compare_exchange_weak (old, blockPeak))
        {}
        // Adds by retrying the exchange until no other thread has changed the sum in between.
        float oldSum = tap.sumSq[c].load (std::memory_order_relaxed);
        while (! tap.sumSq[c].compare_exchange_weak (oldSum, oldSum + sumSquares))
        {}
    }
    tap.samples.fetch_add (n);
    // Only ever set here, so an over stays marked across later blocks until something else clears
    // it.
    if (anyOver)
        tap.over.store (true);
}

} // namespace family
