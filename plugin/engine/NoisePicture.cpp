#include "NoisePicture.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numBins = SpectralGrid::bins;
constexpr float tiny = 1.0e-20f;

void fill (std::vector<float>& v, float value)
{
    v.assign ((size_t) numBins, value);
}

// Mean of src over bins max(k - half, 0) .. min(k + half, 1024), for every k.
// Inner bins sum their 2 half + 1 neighbours directly, which vectorises; the
// few bins at either end average what exists.
template <int half>
void boxMean (const float* src, float* dst) noexcept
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

    subWindowLen  = std::max (4, (int) std::lround (40.0 / r));
    runLimit      = std::max (8, (int) std::lround (190.0 / r));
    warmUp        = (int) (sampleRate * 1.6 / SpectralGrid::hop);
    broadbandLow  = (int) (2048000.0 / sampleRate);
    toneLow       = std::max (4, (int) (5120000.0 / sampleRate));

    alphaS        = (float) std::pow (0.774, r);
    alphaN        = (float) std::pow (0.98, r);
    alphaP        = (float) std::pow (0.2, r);
    peakRate      = (float) (1.0 - std::pow (0.99, r));
    floorRise     = (float) std::pow (10.0, 15.36 / sampleRate);
    toneScoreRate = (float) (1.0 - std::pow (0.995, r));
    tonePowerRate = (float) (1.0 - std::pow (0.95, r));

    for (auto& ch : channels)
    {
        fill (ch.smoothedPower, 0.0f);
        fill (ch.windowMin, 1.0e30f);
        for (auto& m : ch.subWindowMins)
            fill (m, 1.0e30f);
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
    }

    fill (rawFloor, 0.0f);
    fill (localMean, 0.0f);
    fill (toneFloor, 0.0f);
    runningSum.assign ((size_t) numBins + 1, 0.0);

    subWindowCount = 0;
    subWindowIdx = 0;
    hopCount = 0;
}

void NoisePicture::track (int channel, const float* P, const float* detectorGain, bool speech)
{
    Channel& ch = chan (channel);
    float* S = ch.smoothedPower.data();
    float* wMin = ch.windowMin.data();

    // 1. Recursive smoothing and the running minimum of the current sub-window.
    const bool firstHop = hopCount == 0;
    for (int k = 0; k < numBins; ++k)
    {
        S[k] = firstHop ? P[k] : alphaS * S[k] + (1.0f - alphaS) * P[k];
        wMin[k] = std::min (wMin[k], S[k]);
    }

    // 2. Sub-window boundaries are counted once per hop, on channel 0, for both slots.
    if (channel == 0)
    {
        if (++subWindowCount >= subWindowLen)
        {
            subWindowCount = 0;
            for (auto& c : channels)
            {
                std::copy (c.windowMin.begin(), c.windowMin.end(), c.subWindowMins[(size_t) subWindowIdx].begin());
                std::copy (c.smoothedPower.begin(), c.smoothedPower.end(), c.windowMin.begin());
            }
            subWindowIdx = (subWindowIdx + 1) % numSubWindows;
        }
        ++hopCount;
    }

    const std::uint64_t h = hopCount;

    // 3. Floor: minimum over the current and the stored sub-windows, then a 9-bin mean.
    float* F0 = rawFloor.data();
    std::copy (wMin, wMin + numBins, F0);
    for (const auto& stored : ch.subWindowMins)
    {
        const float* m = stored.data();
        for (int k = 0; k < numBins; ++k)
            F0[k] = std::min (F0[k], m[k]);
    }
    float* F = ch.floorEstimate.data();
    boxMean<4> (F0, F);

    // 4. Local 13-bin mean of S, to tell peaks from broadband power.
    float* M = localMean.data();
    boxMean<6> (S, M);

    // 5. Floor guards.
    // Every array of steps 5 and 7 is distinct; telling the compiler so lets
    // it vectorise without run-time overlap checks.
    const float* __restrict Sr = S;
    const float* __restrict Mr = M;
    float* __restrict Fr = F;
    float* __restrict tracked = ch.trackedFloor.data();
    float* __restrict peak = ch.peakiness.data();
    float* __restrict boost = ch.floorBoost.data();
    int* __restrict run = ch.aboveRun.data();

    // Written without branches so the loop vectorises.
    const bool startUp = h < 2;
    const bool warm = h >= (std::uint64_t) warmUp;
    const float rate = peakRate, rise = floorRise;
    const int limit = runLimit, low = broadbandLow;
    for (int k = 0; k < numBins; ++k)
    {
        const float sk = Sr[k], fk = Fr[k], trackedK = tracked[k], peakK = peak[k], boostK = boost[k];
        const int runK = run[k];

        const float ratio = sk / std::max (Mr[k], tiny);
        const float tr = (startUp | (trackedK <= 0.0f)) ? fk : trackedK;

        const float pk = peakK + (ratio - peakK) * rate;
        peak[k] = pk;

        // A steady peak must not drag the floor up with it: limit the climb to 0.6 dB/s.
        const float limited = std::min (tr * rise, fk);
        const float f = (warm & (fk > 4.0f * tr) & (pk >= 1.8f)) ? limited : fk;
        Fr[k] = f;
        tracked[k] = f;

        const bool above = sk > 5.0f * std::max (f, tiny);
        const int r = above ? runK + 1 : 0;
        run[k] = r;

        // Broadband power held well above the floor for long enough loosens the cap.
        const bool broadband = above & (ratio > 0.4f) & (ratio < 2.5f) & (k >= low);
        const float grown = r > limit ? std::min (boostK * 1.01f, 6.0f) : boostK;
        boost[k] = broadband ? grown : std::max (boostK * 0.97f, 1.0f);
    }

    // 6. Speech-presence gate.
    const float capFactor = speech ? 1.0f : 8.0f;
    const float aP = alphaP, aN = alphaN;

    // 7. Recursive noise estimate steered by speech presence, capped above the floor.
    float* __restrict N = ch.noiseState.data();
    float* __restrict presence = ch.speechPresence.data();
    const float* __restrict Pr = P;
    const float* __restrict dg = detectorGain;
    for (int k = 0; k < numBins; ++k)
    {
        const float fk = Fr[k], nk = N[k], boostK = boost[k], dk = dg[k];
        const float floorK = std::max (fk, tiny);
        const float n0 = (startUp | (nk <= 0.0f)) ? std::max (1.9f * fk, tiny) : nk;

        const bool strong = (Sr[k] / floorK > 5.0f) & (boostK <= 1.5f);
        const float indicator = speech ? (strong ? 1.0f : dk) : 0.0f;

        const float p = aP * presence[k] + (1.0f - aP) * indicator;
        presence[k] = p;

        const float alpha = aN + (1.0f - aN) * p;
        const float n = alpha * n0 + (1.0f - alpha) * Pr[k];
        N[k] = std::min (n, boostK * 4.0f * capFactor * 1.9f * floorK);
    }

    // 8. Five-bin smoothing of the estimate.
    boxMean<2> (N, ch.autoNoise.data());

    // 9. Intermittent tones.
    trackIntermittentTones (ch, P);
}

void NoisePicture::trackIntermittentTones (Channel& ch, const float* P)
{
    double* C = runningSum.data();
    C[0] = 0.0;
    for (int k = 0; k < numBins; ++k)
        C[k + 1] = C[k] + (double) P[k];

    const float* F = ch.floorEstimate.data();
    float* score = ch.toneScore.data();
    float* power = ch.tonePower.data();

    for (int k = 0; k < numBins; ++k)
    {
        bool isPeak = false;

        if (k >= toneLow && k < numBins - 3)
        {
            // Mean of the neighbourhood k-10 .. k+10 (clipped at the ends) without k-1 .. k+1.
            const int lo = std::max (k, 10);
            const int hi = std::min (k, 1014);
            const double ring = C[hi + 11] - C[lo - 10] - (C[k + 2] - C[k - 1]);
            const float mean = (float) (ring / (double) (hi - lo + 18));

            isPeak = P[k] > 10.0f * mean && P[k] >= P[k - 1] && P[k] >= P[k + 1];
        }

        if (isPeak)
        {
            const bool hit = P[k] > 3.0f * F[k];
            score[k] += ((hit ? 1.0f : 0.0f) - score[k]) * toneScoreRate;

            if (hit)
            {
                if (power[k] <= 0.0f)
                    power[k] = P[k];
                else
                    power[k] += (P[k] - power[k]) * tonePowerRate;
            }
        }
        else
        {
            score[k] -= score[k] * toneScoreRate;
        }
    }

    // Weighted tone power of each bin, spread to its two neighbours either side.
    float* T = toneFloor.data();
    for (int m = 0; m < numBins; ++m)
        T[m] = m >= toneLow ? smoothWeight (score[m]) * power[m] : 0.0f;

    static constexpr float spread[5] = { 0.05f, 0.4f, 1.0f, 0.4f, 0.05f };
    float* out = ch.autoNoise.data();

    for (int k = 0; k < numBins; ++k)
    {
        float t = 0.0f;
        for (int d = -2; d <= 2; ++d)
        {
            const int m = k + d;
            if (m >= toneLow && m < numBins)
                t = std::max (t, T[m] * spread[d + 2]);
        }
        out[k] = std::max (out[k], t);
    }
}
