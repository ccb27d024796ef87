#include "VoiceStage.h"

#include "data/ToneTarget.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
constexpr int numBins = SpectralGrid::bins;
constexpr double bandWidth = 0.14960911696193893; // ln(120) / 32
constexpr float dbToNeper = 0.115129f;            // ln(10) / 20

// Bands whose lower edge lies strictly between 300 Hz and 3 kHz set the reference
// level the tone comparison is made against.
constexpr int firstReferenceBand = 8, lastReferenceBand = 22;

// The speech weight gathered in the reference bands at which the measured tone
// is fully trusted (the same number of hops' worth at every rate).
constexpr double fullConfidenceWeight = 10800.0;

// The speech range whose activity the stage follows (about 200 Hz to 4 kHz).
constexpr double speechLowHz = 200.0, speechHighHz = 4000.0;

// A hop's mean noise gain in the speech range above speechGain weighs it as
// speech, fully from speechGain + 1 / speechGainSlope (0.6) up.
constexpr float speechGain = 0.35f, speechGainSlope = 4.0f;

// The voice is measured only within this many dB of its recent peak.
constexpr float measuredRangeDb = 45.0f;

// Voice at 100 %: the tone correction's full weight (1.5) and the lift of clearly voiced bins (6 dB).
constexpr float correctionPerPercent = 0.015f, boostDbPerPercent = 0.06f;

float clamp01 (float x)
{
    return std::clamp (x, 0.0f, 1.0f);
}
} // namespace

double VoiceStage::bandCentreHz (int band)
{
    return 100.0 * std::exp ((band + 0.5) * bandWidth);
}

void VoiceStage::prepare (double sampleRate)
{
    const double H = SpectralGrid::hop / sampleRate;
    hopSeconds = (float) H;
    meanGainRate = (float) (1.0 - std::exp (-H / 0.03));
    bandDecay = (float) std::exp (-H / 6.0);
    curveRate = (float) (1.0 - std::exp (-2.0 * H));
    matchRate = (float) (1.0 - std::exp (-H / 0.3));

    speechLo = (int) (speechLowHz * SpectralGrid::fftSize / sampleRate);
    if (speechLo < 2)
        speechLo = 1;
    speechHi = std::min ((int) (speechHighHz * SpectralGrid::fftSize / sampleRate), numBins - 1);

    binBand.assign ((size_t) numBins, -1);
    binLower.assign ((size_t) numBins, 0);
    binFraction.assign ((size_t) numBins, 0.0f);

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const double f = std::max ((double) k * sampleRate / SpectralGrid::fftSize, 1.0);
        const double x = std::log (f / 100.0) / bandWidth;

        binBand[k] = f < 100.0 ? -1 : std::clamp ((int) std::floor (x), 0, numBands - 1);
        binLower[k] = std::clamp ((int) std::floor (x - 0.5), 0, numBands - 2);
        binFraction[k] = (float) std::clamp ((x - 0.5) - binLower[k], 0.0, 1.0);
    }

    // The bins of a band are consecutive (the band number grows with frequency).
    bandFirst.fill (0);
    bandEnd.fill (0);
    for (int k = numBins - 1; k >= 0; --k)
        if (const int b = binBand[(size_t) k]; b >= 0)
        {
            if (bandEnd[(size_t) b] == 0)
                bandEnd[(size_t) b] = k + 1;
            bandFirst[(size_t) b] = k;
        }

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const float fc = (float) bandCentreHz ((int) b);
        lowRamp[b] = clamp01 ((fc - 120.0f) / 60.0f);
        highRamp[b] = clamp01 ((6500.0f - fc) / 2000.0f);
    }

    for (auto& ch : channels)
    {
        ch.meanGain = 0.0f;
        ch.speechWeight = 0.0f;
        ch.level = -200.0f;
        ch.loudnessMatch = 1.0f;
        ch.bandEnergy.fill (0.0f);
        ch.bandWeight.fill (0.0f);
        ch.curve.fill (0.0f);
        ch.voiceFactor.assign ((size_t) numBins, 1.0f);
    }
}

void VoiceStage::process (int channel, const float* G, const float* P, float voicePercent)
{
    Channel& ch = chan (channel);
    float* factor = ch.voiceFactor.data();

    // Speech-range activity (about 190 Hz to 4 kHz).
    double sumG = 0.0, out = 1.0e-12;
    for (int k = speechLo; k <= speechHi; ++k)
    {
        sumG += G[k];
        out += (double) (G[k] * G[k] * P[k]);
    }
    const float meanG = (float) (sumG / (speechHi - speechLo + 1));
    const float outDb = 10.0f * std::log10 ((float) out);

    ch.meanGain += (meanG - ch.meanGain) * meanGainRate;
    ch.speechWeight = clamp01 ((meanG - speechGain) * speechGainSlope);
    ch.level = std::max (ch.level - hopSeconds, outDb);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        ch.bandEnergy[b] *= bandDecay;
        ch.bandWeight[b] *= bandDecay;
    }

    // Speech weight from the smoothed gain, only within 45 dB of the recent peak.
    const float wS = clamp01 ((ch.meanGain - speechGain) * speechGainSlope);
    const float w = outDb < ch.level - measuredRangeDb ? 0.0f : wS;

    if (w > 0.0f)
    {
        // Band by band over its own bins, summed before adding to the band.
        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            float energy = 0.0f, weight = 0.0f;
            for (int k = bandFirst[b]; k < bandEnd[b]; ++k)
            {
                const float g2 = G[k] * G[k];
                const float a = w * g2;
                energy += a * g2 * P[k];
                weight += a;
            }
            ch.bandEnergy[b] += energy;
            ch.bandWeight[b] += weight;
        }
    }

    if (voicePercent <= 0.0f)
    {
        std::fill (factor, factor + numBins, 1.0f);
        return;
    }

    const float voiceAmount = voicePercent * correctionPerPercent;
    const float boostDb = voicePercent * boostDbPerPercent;

    // Band levels against the target, both taken relative to their 300 Hz..3 kHz mean.
    std::array<float, numBands> L {}, d {};
    for (size_t b = 0; b < (size_t) numBands; ++b)
        L[b] = 10.0f * std::log10 (ch.bandEnergy[b] / std::max (ch.bandWeight[b], 1.0e-9f) + 1.0e-14f);

    float sumL = 0.0f, sumT = 0.0f, W = 0.0f;
    int n = 0;
    for (size_t b = firstReferenceBand; b <= lastReferenceBand; ++b)
    {
        sumL += L[b];
        sumT += toneTarget[b];
        W += ch.bandWeight[b];
        ++n;
    }
    const float meanL = sumL / (float) std::max (n, 1);
    const float meanT = sumT / (float) std::max (n, 1);

    for (size_t b = 0; b < (size_t) numBands; ++b)
        d[b] = ch.bandWeight[b] > 0.001f ? (toneTarget[b] - meanT) + (meanL - L[b]) : 0.0f;

    const float confidence = clamp01 ((float) (W / fullConfidenceWeight));

    for (int b = 0; b < numBands; ++b)
    {
        float s = 0.0f;
        for (int j = b - 2; j <= b + 2; ++j)
            s += d[(size_t) std::clamp (j, 0, numBands - 1)];
        s = std::clamp (0.2f * s, -6.0f, 6.0f);

        const size_t ub = (size_t) b;
        const float target = s * lowRamp[ub] * highRamp[ub] * confidence;
        ch.curve[ub] += (target - ch.curve[ub]) * curveRate;
    }

    // Curve to bins, and the loudness the correction would add.
    double A = 0.0, B = 0.0;
    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const size_t i = (size_t) binLower[k];
        const float dB = ch.curve[i] + (ch.curve[i + 1] - ch.curve[i]) * binFraction[k];
        const float g2 = G[k] * G[k];
        const float a = wS * g2;
        const float v = std::exp (dbToNeper * dB * voiceAmount * a);
        factor[k] = v;

        const float e = a * g2 * P[k];
        A += (double) e;
        B += (double) (e * v * v);
    }

    const float m = A > 1.0e-12 ? std::clamp ((float) std::sqrt (A / B), 0.7f, 1.4f) : 1.0f;
    ch.loudnessMatch += (m - ch.loudnessMatch) * matchRate;

    const float wB = std::max (wS, ch.speechWeight);
    for (int k = 0; k < numBins; ++k)
    {
        const float g2 = G[k] * G[k];
        factor[k] *= 1.0f + (ch.loudnessMatch - 1.0f) * wS * g2;
        if (boostDb > 0.0f)
            factor[k] *= std::exp (dbToNeper * g2 * boostDb * wB);
    }
}
} // namespace tq
