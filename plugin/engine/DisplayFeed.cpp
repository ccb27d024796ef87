#include "DisplayFeed.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
// Below 44.4 kHz the axis ends at this fraction of the rate, short of Nyquist.
constexpr double topOfRate = 0.45;

// A band is shown as its mean power per bin over 2048 * levelReference, in dB.
constexpr float levelReference = 0.375f;

// How far the shown spectrum moves toward each hop's value.
constexpr float spectrumSmoothing = 0.35f;

// Sound is present while the block peak, held with a 0.3 s decay, stays above -70 dBFS.
constexpr float peakDecaySeconds = 0.3f;
constexpr float presentPeak = 3.0e-4f;
} // namespace

void DisplayFeed::prepare (double sampleRate)
{
    rate = sampleRate;
    const double top = std::min (topOfRate * sampleRate, highHz);
    const double base = top / lowHz;

    for (size_t i = 0; i <= (size_t) numBands; ++i)
    {
        const double hz = lowHz * std::pow (base, (double) i / numBands);
        long bin = std::lround (hz * SpectralGrid::fftSize / sampleRate);
        if (bin < 2)
            bin = 1;
        edges[i] = (int) std::min (bin, 1024L);
    }

    displayState.fill (floorDb);
    peak = 0.0f;
}

void DisplayFeed::publishBands (const float* P, const float* noisePicture, float k1,
                                std::atomic<float>* displaySpectrum, std::atomic<float>* displayNoise)
{
    for (int m = 0; m < numBands; ++m)
    {
        const int lo = bandStart (m), hi = bandEnd (m);

        float total = 0.0f, noise = 0.0f;
        for (int k = lo; k < hi; ++k)
            total += P[k];

        if (k1 > 0.0f)
        {
            for (int k = lo; k < hi; ++k)
                noise += noisePicture[k];
            noise /= k1;
        }

        const float norm = 1.0f / ((float) (hi - lo) * (float) SpectralGrid::fftSize * levelReference);

        float& state = displayState[(size_t) m];
        state += (10.0f * std::log10 (total * norm + 1.0e-12f) - state) * spectrumSmoothing;
        displaySpectrum[m].store (state, std::memory_order_relaxed);

        const float noiseDb = noise > 0.0f ? 10.0f * std::log10 (norm * noise + 1.0e-12f) : floorDb;
        displayNoise[m].store (noiseDb, std::memory_order_relaxed);
    }
}

void DisplayFeed::endOfBlock (int numSamples, float blockPeak, std::atomic<bool>& signalPresent,
                              std::atomic<int>& blockCounter)
{
    const float decay = std::exp ((float) numSamples / ((float) rate * -peakDecaySeconds));
    peak = std::max (peak * decay, blockPeak);
    signalPresent.store (peak > presentPeak);
    blockCounter.fetch_add (1);
}
} // namespace tq
