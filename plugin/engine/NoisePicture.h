#pragma once

#include "SpectralGrid.h"
#include "simd/SimdKernels.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tq
{
// Auto noise picture: tracks the noise power per bin and channel from the signal
// itself. Minimum statistics over about 1.5 s give a floor; a recursive average
// steered by speech presence follows the noise under that floor's cap; a guard
// keeps steady tones from being taken for noise, a boost lets rising broadband
// noise through, and intermittent tones above about 2.5 kHz are added on top.
//
// Call track() once per hop for each processed channel whose frame holds
// signal. Each channel keeps its own hop count and sub-window timeline, so a
// channel starts (and resumes after a skipped stretch) exactly as channel 0
// would. No allocation after prepare().
class NoisePicture
{
public:
    static constexpr int numSubWindows = 7;

    void prepare (double sampleRate);

    // One hop of channel c: P = this hop's periodogram, detectorGain = per-bin
    // speech gain 0..1, speech = the detector stage hears speech
    // (DetectorStage::hearsSpeech). All arrays hold 1025 values.
    void track (int channel, const float* P, const float* detectorGain, bool speech);

    const float* autoNoise (int channel) const { return chan (channel).autoNoise.data(); }

    // Hops channel c has tracked since prepare (hops it skipped do not count).
    std::uint64_t hopsSinceStart (int channel) const { return chan (channel).hopCount; }

    // Inner state, read by tests and diagnostics.
    const float* smoothedPower (int channel) const { return chan (channel).smoothedPower.data(); }
    const float* floorEstimate (int channel) const { return chan (channel).floorEstimate.data(); }
    const float* floorBoost (int channel) const { return chan (channel).floorBoost.data(); }
    const float* noiseState (int channel) const { return chan (channel).noiseState.data(); }
    const float* speechPresence (int channel) const { return chan (channel).speechPresence.data(); }
    const float* toneScore (int channel) const { return chan (channel).toneScore.data(); }
    const float* tonePower (int channel) const { return chan (channel).tonePower.data(); }
    const float* peakiness (int channel) const { return chan (channel).peakiness.data(); }

    int subWindowLength() const { return subWindowLen; }
    int subWindowCounter (int channel) const { return chan (channel).subWindowCount; }
    int subWindowIndex (int channel) const { return chan (channel).subWindowIdx; }
    int warmUpHops() const { return warmUp; }
    int broadbandLowBin() const { return broadbandLow; }
    int toneLowBin() const { return toneLow; }
    int runLimitHops() const { return runLimit; }
    float floorRisePerHop() const { return floorRise; }

    // The per-bin rules of one hop, written plainly, bin by bin: the rules the
    // vector kernels (simd::Kernels floorGuards, noiseUpdate, toneUpdate) carry
    // out lane-wise. track() runs the kernels; these are for reading and for
    // checking the kernels.
    static void referenceFloorGuards (const simd::FloorGuards& g, int n) noexcept;
    static void referenceNoiseUpdate (const simd::NoiseUpdate& u, int n) noexcept;
    static void referenceToneUpdate (const simd::ToneUpdate& t, int begin, int end) noexcept;

private:
    struct Channel
    {
        std::vector<float> smoothedPower, windowMin, floorEstimate, trackedFloor, peakiness, floorBoost, noiseState,
            speechPresence, toneScore, tonePower, autoNoise;
        std::vector<int> aboveRun;
        std::array<std::vector<float>, numSubWindows> subWindowMins;
        std::vector<float> storedMin; // minimum over subWindowMins, refreshed when one is replaced
        int subWindowCount = 0, subWindowIdx = 0;
        std::uint64_t hopCount = 0;
    };

    Channel& chan (int c) { return channels[c > 0 ? 1u : 0u]; }
    const Channel& chan (int c) const { return channels[c > 0 ? 1u : 0u]; }

    void trackBody (int channel, const float* P, const float* detectorGain, bool speech);
    void trackPlain (int channel, const float* P, const float* detectorGain, bool speech);
    void trackWide (int channel, const float* P, const float* detectorGain, bool speech);
    void trackIntermittentTones (Channel& ch, const float* P);

    std::array<Channel, SpectralGrid::maxChannels> channels;

    // Per-hop scratch, shared by the channels (used one after the other).
    std::vector<float> rawFloor, localMean, toneFloor, neighbourMean;

    // Rate-dependent constants.
    int subWindowLen = 40, runLimit = 190, warmUp = 300, broadbandLow = 42, toneLow = 106;
    float alphaS = 0.774f, alphaN = 0.98f, alphaP = 0.2f, peakRate = 0.01f, floorRise = 1.0f, toneScoreRate = 0.005f,
          tonePowerRate = 0.05f;
};
} // namespace tq
