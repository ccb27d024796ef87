#include "SpectralFrame.h"

#include <cmath>
#include <limits>

namespace tq
{
void EngineChannel::prepare()
{
    inputRing.assign (fftSize, 0.0f);
    dryRing.assign (fftSize, 0.0f);
    outputRing.assign (fftSize, 0.0f);
    spectrum.assign (numBins, {});
    power.assign (numBins, 0.0f);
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
        power[k] = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<float>::infinity()
                                                       : re * re + im * im;
    }
}

void applyGain (std::complex<float>* spectrum, const float* gain) noexcept
{
    for (int k = 0; k < numBins; ++k)
        spectrum[k] *= gain[k];
}
} // namespace tq
