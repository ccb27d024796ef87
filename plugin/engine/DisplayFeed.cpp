#include "DisplayFeed.h"

#include <algorithm>
#include <cmath>

void DisplayFeed::prepare (double sampleRate)
{
    rate = sampleRate;
    const double top = std::min (0.45 * sampleRate, 20000.0);
    const double base = top / 50.0;

    for (size_t i = 0; i <= (size_t) numBands; ++i)
    {
        const double hz = 50.0 * std::pow (base, (double) i / numBands);
        long bin = std::lround (hz * SpectralGrid::fftSize / sampleRate);
        if (bin < 2)
            bin = 1;
        edges[i] = (int) std::min (bin, 1024L);
    }

    displayState.fill (-120.0f);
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

        const float norm = 1.0f / ((float) (hi - lo) * (float) SpectralGrid::fftSize * 0.375f);

        float& state = displayState[(size_t) m];
        state += (10.0f * std::log10 (total * norm + 1.0e-12f) - state) * 0.35f;
        displaySpectrum[m].store (state, std::memory_order_relaxed);

        const float noiseDb = noise > 0.0f ? 10.0f * std::log10 (norm * noise + 1.0e-12f) : -120.0f;
        displayNoise[m].store (noiseDb, std::memory_order_relaxed);
    }
}

void DisplayFeed::endOfBlock (int numSamples, float blockPeak,
                              std::atomic<bool>& signalPresent, std::atomic<int>& blockCounter)
{
    const float decay = std::exp ((float) numSamples / ((float) rate * -0.3f));
    peak = std::max (peak * decay, blockPeak);
    signalPresent.store (peak > 3.0e-4f);
    blockCounter.fetch_add (1);
}
