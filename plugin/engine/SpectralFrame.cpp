/*
 * Keeps one channel's sample rings and spectrum, follows exact zeros in its input, and supplies
 * the window, power and gain steps of a hop. prepare() sizes the buffers that the later steps
 * index. noteInput() then carries zeroRun and sinceSilence from block to block, and
 * frameHoldsSilence() reads the result.
 */
#include "SpectralFrame.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq
{
void EngineChannel::prepare()
{
    inputRing.assign (SpectralGrid::fftSize, 0.0f);
    dryRing.assign (SpectralGrid::fftSize, 0.0f);
    outputRing.assign (SpectralGrid::fftSize, 0.0f);
    spectrum.assign (SpectralGrid::bins, {});
    power.assign (SpectralGrid::bins, 0.0f);
    zeroRun = silenceRunSamples;
    sinceSilence = 0;
}

void EngineChannel::noteInput (const float* x, int count) noexcept
{
    constexpr int saturated = 1 << 30;
    bool anyZero = false;
    for (int j = 0; j < count; ++j)
        anyZero |= juce::exactlyEqual (x[j], 0.0f);

    if (! anyZero)
    {
        zeroRun = 0;
        sinceSilence = std::min (sinceSilence + count, saturated);
        return;
    }

    // With zeroRun at 62, two more zeros reach 64 and set sinceSilence to 0. The next nonzero
    // sample makes it 1, so frames count as silent until 2048 samples have followed the run.
    for (int j = 0; j < count; ++j)
    {
        zeroRun = juce::exactlyEqual (x[j], 0.0f) ? std::min (zeroRun + 1, saturated) : 0;
        sinceSilence = zeroRun >= silenceRunSamples ? 0 : std::min (sinceSilence + 1, saturated);
    }
}

std::vector<float> makeSqrtHannWindow (int size)
{
    std::vector<float> w ((size_t) size);
    for (int n = 0; n < size; ++n)
        w[(size_t) n] = std::sqrt (0.5f - 0.5f * std::cos (2.0f * 3.14159265358979f * (float) n / (float) size));
    return w;
}

void periodogram (const std::complex<float>* spectrum, float* power, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const float re = spectrum[k].real(), im = spectrum[k].imag();
        // An infinite part beside a NaN would otherwise sum to NaN.
        power[k] = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<float>::infinity() : re * re + im * im;
    }
}

void applyGain (std::complex<float>* spectrum, const float* gain) noexcept
{
    for (int k = 0; k < SpectralGrid::bins; ++k)
        spectrum[k] *= gain[k];
}
} // namespace tq
