#include "GainLaw.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numBins = SpectralGrid::bins;
constexpr size_t binCount = (size_t) SpectralGrid::bins;

// Exponential integral E1(v) for v > 0, from the classic rational approximations
// (Abramowitz and Stegun 5.1.53 below 1, 5.1.56 above).
float expint (float v)
{
    if (v <= 1.0f)
        return -std::log (v) - 0.5772157f
               + v * (0.99999193f + v * (-0.24991055f + v * (0.05519968f + v * (-0.00976004f + v * 0.00107857f))));

    return std::exp (-v) / v * (v * v + 2.334733f * v + 0.250621f) / (v * v + 3.330657f * v + 1.681534f);
}
} // namespace

void GainLaw::prepare (double sampleRate)
{
    rate = sampleRate;
    const double r = SpectralGrid::rateFactor (sampleRate);

    alphaDD  = (float) std::pow (0.92, r);
    fallRate = (float) (1.0 - std::pow (2.0, -3.0 * r));
    riseRate = (float) (1.0 - std::pow (0.6 * 0.6 * 0.6, r));

    focus.assign (binCount, 1.0f);
    focusCache.fill (1000.0f);
    rebuiltLastBlock = false;

    for (auto& ch : channels)
    {
        ch.noisePicture.assign (binCount, 0.0f);
        ch.gain.assign (binCount, 1.0f);
        ch.rawGain.assign (binCount, 1.0f);
        ch.previousGain.assign (binCount, 1.0f);
        ch.previousCleanPower.assign (binCount, 0.0f);
    }

    reduction = 0.0f;
    overEstimation = 0.0f;
    gainFloor = 1.0f;
    learnedSelected = false;
}

void GainLaw::setControls (float reducePercent, float thresholdDb, const float* focusDb, bool useLearned)
{
    learnedSelected = useLearned;
    reduction = reducePercent * 0.01f;
    overEstimation = (useLearned ? 1.8f : 3.4f) * std::pow (std::max (reduction, 0.0f), 1.5f);
    gainFloor = std::pow (10.0f, -1.5f * reduction);

    std::array<float, 1 + numFocusPoints> wanted {};
    wanted[0] = thresholdDb;
    std::copy (focusDb, focusDb + numFocusPoints, wanted.begin() + 1);

    rebuiltLastBlock = false;
    if (std::equal (wanted.begin(), wanted.end(), focusCache.begin()) && focus.size() == binCount)
        return;

    focusCache = wanted;
    rebuildFocusCurve();
    rebuiltLastBlock = true;
}

double GainLaw::focusPointHz (int j)
{
    return 50.0 * std::pow (400.0, (j - 0.5) / numFocusPoints);
}

void GainLaw::rebuildFocusCurve()
{
    focus.resize (binCount);   // already this size after prepare
    const float threshold = focusCache[0];
    const float* f = focusCache.data() + 1;   // f[0] = focus1 .. f[7] = focus8

    for (int k = 0; k < numBins; ++k)
    {
        const float freq = std::max ((float) k * (float) rate / (float) SpectralGrid::fftSize, 20.0f);
        float t = 8.0f * std::log (freq / 50.0f) / 5.9914646f - 0.5f;
        t = t < 0.0f ? 0.0f : std::min (t, 7.0f);

        const int i = std::min ((int) t, 6);
        const float u = t - (float) i;
        const float s = u * u * (3.0f - 2.0f * u);
        const float dB = threshold + f[i] + (f[i + 1] - f[i]) * s;

        focus[(size_t) k] = std::pow (10.0f, 0.1f * dB);
    }
}

void GainLaw::compute (int channel, const float* P, const float* picture, const float* detectorGain,
                       std::uint64_t hopsSinceStart)
{
    Channel& ch = chan (channel);
    float* N = ch.noisePicture.data();
    float* G = ch.rawGain.data();
    float* out = ch.gain.data();
    float* prevGain = ch.previousGain.data();
    float* prevClean = ch.previousCleanPower.data();
    const float* fc = focus.data();

    // Scaled picture; the Auto picture fades in over the first second.
    float scale = overEstimation;
    if (! learnedSelected)
        scale *= (float) std::min (1.0, (double) hopsSinceStart / (rate / SpectralGrid::hop));

    for (int k = 0; k < numBins; ++k)
        N[k] = scale * picture[k] * fc[k];

    if (reduction > 0.0f)
    {
        const float gmin = gainFloor;

        for (int k = 0; k < numBins; ++k)
        {
            if (N[k] <= 1.0e-20f)
            {
                G[k] = 1.0f;
                continue;
            }

            const float gamma = P[k] / N[k];
            float xi = alphaDD * prevClean[k] / N[k] + (1.0f - alphaDD) * std::max (gamma - 1.0f, 0.0f);
            xi = std::min (xi, 1.0e6f);
            if (xi < 0.0032f)
                xi = 0.0032f;

            const float gw = xi / (1.0f + xi);
            const float v = std::min (gamma * gw, 80.0f);
            const float vLimited = std::max (v, 1.0e-6f);
            const float glsa = gw * std::exp (0.5f * expint (vLimited));

            const float q = std::clamp (0.5f + 0.8f * (0.5f - detectorGain[k]), 0.1f, 0.9f);
            const float expMinusV = v > 60.0f ? 8.75651089e-27f : std::exp (-v);
            const float p = 1.0f / (1.0f + q / (1.0f - q) * (1.0f + xi) * expMinusV);

            float g = std::pow (std::min (glsa, 1.0f), p) * std::pow (gmin, 1.0f - p);
            g = g < gmin ? gmin : std::min (g, 1.0f);
            G[k] = g;
        }
    }
    else
    {
        std::fill (G, G + numBins, 1.0f);
    }

    // Smooth across frequency (end bins reuse their own value), then across time:
    // falling gains follow fast, rising gains a little slower.
    for (int k = 0; k < numBins; ++k)
    {
        const float below = G[k > 0 ? k - 1 : k];
        const float above = G[k < numBins - 1 ? k + 1 : k];
        const float g1 = 0.5f * G[k] + 0.25f * below + 0.25f * above;

        const float gp = prevGain[k];
        const float g2 = gp + (g1 - gp) * (g1 < gp ? fallRate : riseRate);

        out[k] = g2;
        prevGain[k] = g2;
        prevClean[k] = g2 * g2 * P[k];
    }
}
