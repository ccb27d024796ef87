#pragma once

#include "SpectralGrid.h"

#include <array>
#include <cstddef>
#include <vector>

namespace tq
{
// Voice: measures the long-term spectrum of the cleaned speech in 32 log bands,
// moves it gently toward the tone of well-recorded speech (at most +/-6 dB per
// band, scaled by the voice amount), keeps the loudness unchanged by that
// correction, and lifts clearly voiced bins by up to 6 dB. Acts only where the
// noise gain says speech is present.
//
// process() once per hop and channel, after the gain law. The band analysis runs
// even at voice 0 so that switching it on starts from a settled curve.
class VoiceStage
{
public:
    static constexpr int numBands = 32;

    void prepare (double sampleRate);

    // G = smoothed noise gain, P = periodogram (1025 values each), voicePercent 0..100.
    void process (int channel, const float* G, const float* P, float voicePercent);

    const float* voiceFactor (int channel) const { return chan (channel).voiceFactor.data(); }
    const float* correctionCurve (int channel) const { return chan (channel).curve.data(); }
    float loudnessMatch (int channel) const { return chan (channel).loudnessMatch; }
    float meanGain (int channel) const { return chan (channel).meanGain; }

    static double bandCentreHz (int band);
    int bandOfBin (int bin) const { return binBand[(std::size_t) bin]; }

private:
    struct Channel
    {
        float meanGain = 0.0f, speechWeight = 0.0f, level = -200.0f, loudnessMatch = 1.0f;
        std::array<float, numBands> bandEnergy {}, bandWeight {}, curve {};
        std::vector<float> voiceFactor;
    };

    Channel& chan (int c) { return channels[c > 0 ? 1u : 0u]; }
    const Channel& chan (int c) const { return channels[c > 0 ? 1u : 0u]; }

    std::array<Channel, SpectralGrid::maxChannels> channels;

    std::vector<int> binBand, binLower;
    std::array<int, numBands> bandFirst {}, bandEnd {}; // bins [first, end) of each band
    std::vector<float> binFraction;
    std::array<float, numBands> lowRamp {}, highRamp {};

    int speechLo = 8, speechHi = 170;
    float hopSeconds = 256.0f / 48000.0f;
    float meanGainRate = 0.0f, bandDecay = 1.0f, curveRate = 0.0f, matchRate = 0.0f;
};
} // namespace tq
