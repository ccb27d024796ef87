#include "GainLaw.h"

#include "simd/SimdKernels.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
constexpr int numBins = SpectralGrid::bins;
constexpr size_t binCount = (size_t) SpectralGrid::bins;

// The noise picture is scaled up by this much at full Reduction before the
// estimator weighs it: less for a learned picture, which is exact, than for
// the Auto picture, which runs below the noise's mean.
constexpr float learnedOverEstimation = 1.8f;
constexpr float autoOverEstimation = 3.4f;

// At full Reduction the gain floor is 30 dB down (10^-1.5).
constexpr float floorDecadesAtFull = 1.5f;

// The focus points sit evenly on a logarithmic axis from 50 Hz to 20 kHz.
constexpr double focusLowHz = 50.0;
constexpr double focusSpan = 400.0;        // 20 kHz / 50 Hz
constexpr float logFocusSpan = 5.9914646f; // ln 400

// Bins below this take the focus curve's value at 20 Hz.
constexpr float lowestFocusHz = 20.0f;
} // namespace

void GainLaw::prepare (double sampleRate)
{
    rate = sampleRate;
    const double r = SpectralGrid::rateFactor (sampleRate);

    alphaDD = (float) std::pow (0.92, r);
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
    overEstimation = (useLearned ? learnedOverEstimation : autoOverEstimation) *
        std::pow (std::max (reduction, 0.0f), 1.5f);
    gainFloor = std::pow (10.0f, -floorDecadesAtFull * reduction);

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
    return focusLowHz * std::pow (focusSpan, (j - 0.5) / numFocusPoints);
}

void GainLaw::rebuildFocusCurve()
{
    focus.resize (binCount); // already this size after prepare
    const float threshold = focusCache[0];
    const float* f = focusCache.data() + 1; // f[0] = focus1 .. f[7] = focus8

    for (int k = 0; k < numBins; ++k)
    {
        // t: the position on the axis in focus points, 0 at the first point's centre.
        const float freq = std::max ((float) k * (float) rate / (float) SpectralGrid::fftSize, lowestFocusHz);
        float t = (float) numFocusPoints * std::log (freq / (float) focusLowHz) / logFocusSpan - 0.5f;
        t = t < 0.0f ? 0.0f : std::min (t, (float) (numFocusPoints - 1));

        const int i = std::min ((int) t, numFocusPoints - 2);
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
        const simd::LsaInputs in { P, N, prevClean, detectorGain, alphaDD, gainFloor };
        simd::kernels().lsaGain (in, G, numBins);
    }
    else
    {
        std::fill (G, G + numBins, 1.0f);
    }

    // Smooth across frequency (end bins reuse their own value), then across time:
    // falling gains follow fast, rising gains a little slower. The inner bins
    // run in one plain loop over distinct arrays, so it vectorises.
    const float fall = fallRate, rise = riseRate;
    auto update = [fall, rise] (float g1, float gp) noexcept { return gp + (g1 - gp) * (g1 < gp ? fall : rise); };

    const float* __restrict g = G;
    const float* __restrict power = P;
    float* __restrict smoothed = out;
    float* __restrict previous = prevGain;
    float* __restrict clean = prevClean;

    for (int k = 1; k < numBins - 1; ++k)
    {
        const float g2 = update (0.5f * g[k] + 0.25f * g[k - 1] + 0.25f * g[k + 1], previous[k]);
        smoothed[k] = g2;
        previous[k] = g2;
        clean[k] = g2 * g2 * power[k];
    }

    for (int k : { 0, numBins - 1 })
    {
        const float below = g[k > 0 ? k - 1 : k];
        const float above = g[k < numBins - 1 ? k + 1 : k];
        const float g2 = update (0.5f * g[k] + 0.25f * below + 0.25f * above, previous[k]);
        smoothed[k] = g2;
        previous[k] = g2;
        clean[k] = g2 * g2 * power[k];
    }
}
float GainLaw::referenceGain (float P, float N, float prevClean, float detectorGain, float alphaDD, float gmin)
{
    if (N <= 1.0e-20f)
        return 1.0f; // no noise: nothing to take out

    // A posteriori and decision-directed a priori SNR.
    const double gamma = (double) P / N;
    double xi = alphaDD * (double) prevClean / N + (1.0 - alphaDD) * std::max (gamma - 1.0, 0.0);
    xi = std::clamp (xi, 0.0032, 1.0e6);

    // Log-spectral-amplitude gain: xi / (1 + xi) * exp (E1 (v) / 2), E1 (v) = -Ei (-v).
    const double wiener = xi / (1.0 + xi);
    const double v = std::min (gamma * wiener, 80.0);
    const double e1 = -std::expint (-std::max (v, 1.0e-6));
    const double lsa = std::min (wiener * std::exp (0.5 * e1), 1.0);

    // Speech presence probability, from the a priori absence q the detectors set.
    const double q = std::clamp (0.5 + 0.8 * (0.5 - detectorGain), 0.1, 0.9);
    const double presence = 1.0 / (1.0 + q / (1.0 - q) * (1.0 + xi) * std::exp (-v));

    // Weighted in the log domain between the estimator's gain and the floor.
    const double g = std::pow (lsa, presence) * std::pow ((double) gmin, 1.0 - presence);
    return (float) std::clamp (g, (double) gmin, 1.0);
}
} // namespace tq
