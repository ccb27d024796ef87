#include "NoisePicture.h"

#include "simd/SimdKernels.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
constexpr int numBins = SpectralGrid::bins;

// The steady-tone guard waits this long after a start (see prepare()).
constexpr double toneGuardWaitSeconds = 1.6;

// Rising power counts as broadband noise from this frequency up; intermittent
// tones are looked for from this one up.
constexpr double broadbandLowHz = 1000.0;
constexpr double toneLowHz = 2500.0;

// Under a steady peak the floor climbs at most 0.6 dB (0.06 decades) per
// second: by 10^(floorRiseScale / rate) per hop of 256 samples.
constexpr double floorRiseScale = 0.06 * 256;

void fill (std::vector<float>& v, float value)
{
    v.assign ((size_t) numBins, value);
}

// Mean of src over bins max(k - half, 0) .. min(k + half, 1024), for every k.
// Inner bins sum their 2 half + 1 neighbours directly, which vectorises; the
// few bins at either end average what exists.
template <int half>
TQ_SHARED_BODY void boxMean (const float* src, float* dst) noexcept
{
    constexpr float scale = 1.0f / (float) (2 * half + 1);
    for (int k = half; k < numBins - half; ++k)
    {
        float sum = 0.0f;
        for (int d = -half; d <= half; ++d)
            sum += src[k + d];
        dst[k] = sum * scale;
    }

    for (int k : { 0, numBins - half })
        for (int e = k; e < k + half; ++e)
        {
            const int lo = std::max (e - half, 0), hi = std::min (e + half, numBins - 1);
            float sum = 0.0f;
            for (int m = lo; m <= hi; ++m)
                sum += src[m];
            dst[e] = sum / (float) (hi - lo + 1);
        }
}

float smoothWeight (float s)
{
    const float a = std::clamp ((s - 0.02f) / 0.1f, 0.0f, 1.0f);
    const float b = std::clamp ((0.85f - s) / 0.1f, 0.0f, 1.0f);
    return a * a * (3.0f - 2.0f * a) * b;
}
} // namespace

void NoisePicture::prepare (double sampleRate)
{
    const double r = SpectralGrid::rateFactor (sampleRate);

    subWindowLen = std::max (4, (int) std::lround (40.0 / r));
    runLimit = std::max (8, (int) std::lround (190.0 / r));
    // The steady-tone guard waits 1.6 s, and at least until the first
    // sub-window (whose minimum comes from a still unsmoothed start) has left
    // the stored minima: otherwise the floor's step back up when it leaves
    // looks like a tone appearing, and sloped spectra's lowest bins (peaky by
    // their slope) would climb at 0.6 dB/s for many seconds.
    warmUp = std::max ((int) (sampleRate * toneGuardWaitSeconds / SpectralGrid::hop),
                       (numSubWindows + 1) * subWindowLen + 1);
    broadbandLow = (int) (broadbandLowHz * SpectralGrid::fftSize / sampleRate);
    toneLow = std::max (4, (int) (toneLowHz * SpectralGrid::fftSize / sampleRate));

    alphaS = (float) std::pow (0.774, r);
    alphaN = (float) std::pow (0.98, r);
    alphaP = (float) std::pow (0.2, r);
    peakRate = (float) (1.0 - std::pow (0.99, r));
    floorRise = (float) std::pow (10.0, floorRiseScale / sampleRate);
    toneScoreRate = (float) (1.0 - std::pow (0.995, r));
    tonePowerRate = (float) (1.0 - std::pow (0.95, r));

    for (auto& ch : channels)
    {
        fill (ch.smoothedPower, 0.0f);
        fill (ch.windowMin, 1.0e30f);
        for (auto& m : ch.subWindowMins)
            fill (m, 1.0e30f);
        fill (ch.storedMin, 1.0e30f);
        fill (ch.floorEstimate, 0.0f);
        fill (ch.trackedFloor, 0.0f);
        fill (ch.peakiness, 1.0f);
        ch.aboveRun.assign ((size_t) numBins, 0);
        fill (ch.floorBoost, 1.0f);
        fill (ch.noiseState, 0.0f);
        fill (ch.speechPresence, 0.0f);
        fill (ch.toneScore, 0.0f);
        fill (ch.tonePower, 0.0f);
        fill (ch.autoNoise, 0.0f);
        ch.subWindowCount = 0;
        ch.subWindowIdx = 0;
        ch.hopCount = 0;
    }

    fill (rawFloor, 0.0f);
    fill (localMean, 0.0f);
    fill (toneFloor, 0.0f);
    fill (neighbourMean, 0.0f);
}

TQ_SHARED_BODY void NoisePicture::trackBody (int channel, const float* P, const float* detectorGain, bool speech)
{
    Channel& ch = chan (channel);
    float* S = ch.smoothedPower.data();
    float* wMin = ch.windowMin.data();

    // 1. Recursive smoothing and the running minimum of the current sub-window.
    const bool firstHop = ch.hopCount == 0;
    for (int k = 0; k < numBins; ++k)
    {
        S[k] = firstHop ? P[k] : alphaS * S[k] + (1.0f - alphaS) * P[k];
        wMin[k] = std::min (wMin[k], S[k]);
    }

    // 2. Sub-window boundaries: the finished window's minimum is stored and
    //    the next one starts from the current S.
    if (++ch.subWindowCount >= subWindowLen)
    {
        ch.subWindowCount = 0;
        std::copy (ch.windowMin.begin(), ch.windowMin.end(), ch.subWindowMins[(size_t) ch.subWindowIdx].begin());
        std::copy (ch.smoothedPower.begin(), ch.smoothedPower.end(), ch.windowMin.begin());

        float* storedMin = ch.storedMin.data();
        std::copy (ch.subWindowMins[0].begin(), ch.subWindowMins[0].end(), storedMin);
        for (size_t w = 1; w < ch.subWindowMins.size(); ++w)
        {
            const float* m = ch.subWindowMins[w].data();
            for (int k = 0; k < numBins; ++k)
                storedMin[k] = std::min (storedMin[k], m[k]);
        }
        ch.subWindowIdx = (ch.subWindowIdx + 1) % numSubWindows;
    }
    const std::uint64_t h = ++ch.hopCount;

    // 3. Floor: minimum over the current and the stored sub-windows, then a 9-bin mean.
    float* F0 = rawFloor.data();
    const float* stored = ch.storedMin.data();
    for (int k = 0; k < numBins; ++k)
        F0[k] = std::min (wMin[k], stored[k]);
    float* F = ch.floorEstimate.data();
    boxMean<4> (F0, F);

    // 4. Local 13-bin mean of S, to tell peaks from broadband power.
    float* M = localMean.data();
    boxMean<6> (S, M);

    // 5. Floor guards.
    const auto& kernels = simd::kernels();
    const bool startUp = h < 2;
    simd::FloorGuards guards { S,
                               M,
                               F,
                               ch.trackedFloor.data(),
                               ch.peakiness.data(),
                               ch.floorBoost.data(),
                               ch.aboveRun.data(),
                               startUp,
                               h >= (std::uint64_t) warmUp,
                               peakRate,
                               floorRise,
                               runLimit,
                               broadbandLow };
    kernels.floorGuards (guards, numBins);

    // 6. Speech-presence gate.
    const float capFactor = speech ? 1.0f : 8.0f;

    // 7. Recursive noise estimate steered by speech presence, capped above the floor.
    float* N = ch.noiseState.data();
    simd::NoiseUpdate update {
        S,      P,      F,        ch.floorBoost.data(), detectorGain, N, ch.speechPresence.data(), startUp, speech,
        alphaP, alphaN, capFactor
    };
    kernels.noiseUpdate (update, numBins);

    // 8. Five-bin smoothing of the estimate.
    boxMean<2> (N, ch.autoNoise.data());

    // 9. Intermittent tones.
    trackIntermittentTones (ch, P);
}

TQ_SHARED_BODY void NoisePicture::trackIntermittentTones (Channel& ch, const float* P)
{
    const float* F = ch.floorEstimate.data();
    float* score = ch.toneScore.data();
    float* power = ch.tonePower.data();

    // Peaks are looked for in bins [toneLow, 1022); elsewhere every score decays.
    // Each needs the mean of its neighbourhood k-10 .. k+10 (clipped at the
    // ends) without k-1 .. k+1; inner bins sum their 18 neighbours directly.
    const int begin = std::min (toneLow, numBins - 3), end = numBins - 3;
    float* mean = neighbourMean.data();
    auto clippedMean = [P] (int k) noexcept {
        float sum = 0.0f;
        int count = 0;
        for (int m = std::max (k - 10, 0); m <= k - 2; ++m, ++count)
            sum += P[m];
        for (int m = k + 2; m <= std::min (k + 10, numBins - 1); ++m, ++count)
            sum += P[m];
        return sum / (float) count;
    };
    const int innerBegin = std::max (begin, 10), innerEnd = std::min (end, numBins - 10);
    for (int k = begin; k < innerBegin; ++k)
        mean[k] = clippedMean (k);
    for (int k = innerBegin; k < innerEnd; ++k)
    {
        float sum = 0.0f;
        for (int d = 2; d <= 10; ++d)
            sum += P[k - d] + P[k + d];
        mean[k] = sum * (1.0f / 18.0f);
    }
    for (int k = std::max (innerEnd, begin); k < end; ++k)
        mean[k] = clippedMean (k);

    const simd::ToneUpdate update { P, mean, F, score, power, toneScoreRate, tonePowerRate };
    simd::kernels().toneUpdate (update, begin, end);

    for (int k = 0; k < begin; ++k)
        score[k] -= score[k] * toneScoreRate;
    for (int k = end; k < numBins; ++k)
        score[k] -= score[k] * toneScoreRate;

    // Weighted tone power of each bin (none below toneLow), spread to its two
    // neighbours either side.
    float* T = toneFloor.data();
    const int low = std::min (toneLow, numBins);
    std::fill (T, T + low, 0.0f);
    for (int m = low; m < numBins; ++m)
        T[m] = smoothWeight (score[m]) * power[m];

    static constexpr float spread[5] = { 0.05f, 0.4f, 1.0f, 0.4f, 0.05f };
    float* out = ch.autoNoise.data();
    auto spreadAt = [T] (int k) noexcept {
        float t = 0.0f;
        for (int d = -2; d <= 2; ++d)
            if (k + d >= 0 && k + d < numBins)
                t = std::max (t, T[k + d] * spread[d + 2]);
        return t;
    };

    for (int k : { 0, 1, numBins - 2, numBins - 1 })
        out[k] = std::max (out[k], spreadAt (k));
    for (int k = 2; k < numBins - 2; ++k)
    {
        const float t = std::max (std::max (std::max (T[k - 2] * spread[0], T[k - 1] * spread[1]), T[k] * spread[2]),
                                  std::max (T[k + 1] * spread[3], T[k + 2] * spread[4]));
        out[k] = std::max (out[k], std::max (t, 0.0f));
    }
}

void NoisePicture::trackPlain (int channel, const float* P, const float* detectorGain, bool speech)
{
    trackBody (channel, P, detectorGain, speech);
}

TQ_WIDE_COPY void NoisePicture::trackWide (int channel, const float* P, const float* detectorGain, bool speech)
{
    trackBody (channel, P, detectorGain, speech);
}

void NoisePicture::track (int channel, const float* P, const float* detectorGain, bool speech)
{
    if (simd::wideLoops())
        trackWide (channel, P, detectorGain, speech);
    else
        trackPlain (channel, P, detectorGain, speech);
}
//==============================================================================
void NoisePicture::referenceFloorGuards (const simd::FloorGuards& g, int n) noexcept
{
    constexpr float tiny = 1.0e-20f;
    for (int k = 0; k < n; ++k)
    {
        const float ratio = g.smoothed[k] / std::max (g.localMean[k], tiny);
        const float tracked = (g.startUp || g.tracked[k] <= 0.0f) ? g.floor[k] : g.tracked[k];

        // A steady peak (peakiness 1.8 or more) may raise the floor by at most
        // floorRise per hop once warm, so it cannot drag the floor up with it.
        g.peakiness[k] += (ratio - g.peakiness[k]) * g.peakRate;
        if (g.warm && g.floor[k] > 4.0f * tracked && g.peakiness[k] >= 1.8f)
            g.floor[k] = std::min (tracked * g.floorRise, g.floor[k]);
        g.tracked[k] = g.floor[k];

        // Broadband power well above the floor for longer than runLimit hops
        // lets the floor's cap grow, up to six times; otherwise the boost decays.
        const bool above = g.smoothed[k] > 5.0f * std::max (g.floor[k], tiny);
        g.aboveRun[k] = above ? g.aboveRun[k] + 1 : 0;
        const bool broadband = above && ratio > 0.4f && ratio < 2.5f && k >= g.broadbandLow;
        if (! broadband)
            g.boost[k] = std::max (g.boost[k] * 0.97f, 1.0f);
        else if (g.aboveRun[k] > g.runLimit)
            g.boost[k] = std::min (g.boost[k] * 1.01f, 6.0f);
    }
}

void NoisePicture::referenceNoiseUpdate (const simd::NoiseUpdate& u, int n) noexcept
{
    constexpr float tiny = 1.0e-20f;
    for (int k = 0; k < n; ++k)
    {
        const float floor = std::max (u.floor[k], tiny);
        const float previous = (u.startUp || u.noise[k] <= 0.0f) ? std::max (1.9f * u.floor[k], tiny) : u.noise[k];

        // Speech presence: 1 where the bin stands well above a floor that is
        // not boosted, else the detectors' gain; 0 when no speech is heard.
        const bool strong = u.smoothed[k] / floor > 5.0f && u.boost[k] <= 1.5f;
        const float indicator = u.speech ? (strong ? 1.0f : u.detectorGain[k]) : 0.0f;
        u.presence[k] = u.alphaP * u.presence[k] + (1.0f - u.alphaP) * indicator;

        // The more speech, the slower the estimate follows the power.
        const float alpha = u.alphaN + (1.0f - u.alphaN) * u.presence[k];
        const float estimate = alpha * previous + (1.0f - alpha) * u.power[k];
        u.noise[k] = std::min (estimate, u.boost[k] * 4.0f * u.capFactor * 1.9f * floor);
    }
}

void NoisePicture::referenceToneUpdate (const simd::ToneUpdate& t, int begin, int end) noexcept
{
    for (int k = begin; k < end; ++k)
    {
        const float P = t.power[k];
        const bool peak = P > 10.0f * t.neighbourMean[k] && P >= t.power[k - 1] && P >= t.power[k + 1];
        const bool hit = P > 3.0f * t.floor[k];

        // The score rises toward 1 while a peak stands above the floor, toward
        // 0 while a peak does not, and decays where there is no peak.
        if (peak)
            t.score[k] += ((hit ? 1.0f : 0.0f) - t.score[k]) * t.scoreRate;
        else
            t.score[k] -= t.score[k] * t.scoreRate;

        if (peak && hit)
            t.tonePower[k] = t.tonePower[k] <= 0.0f ? P : t.tonePower[k] + (P - t.tonePower[k]) * t.powerRate;
    }
}
} // namespace tq
