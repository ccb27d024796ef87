#pragma once

#include "SpectralGrid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tq
{
// Turns the noise picture into one gain per bin and channel: the picture is
// scaled by Reduction and the Threshold/Focus curve, then a log-spectral-amplitude
// estimator with speech-presence weighting pulls each bin toward a floor set by
// Reduction. The gains are smoothed across frequency and time.
//
// setControls() once per block, compute() once per hop and channel.
class GainLaw
{
public:
    static constexpr int numFocusPoints = 8;

    void prepare (double sampleRate);

    // Block snapshot: reducePercent 0..100, thresholdDb and focusDb[8] in dB,
    // useLearned = the Learned picture is selected and exists. Rebuilds the focus
    // curve only when threshold or a focus value changed.
    void setControls (float reducePercent, float thresholdDb, const float* focusDb, bool useLearned);

    // One hop of channel c. picture = the learned picture of this channel when
    // useLearned(), else the Auto picture (faded in over the first second using
    // hopsSinceStart). Leaves noisePicture(c) and the smoothed gain(c).
    void compute (int channel, const float* P, const float* picture, const float* detectorGain,
                  std::uint64_t hopsSinceStart);

    const float* gain (int channel) const { return chan (channel).gain.data(); }
    const float* noisePicture (int channel) const { return chan (channel).noisePicture.data(); }
    const float* previousGain (int channel) const { return chan (channel).previousGain.data(); }
    const float* previousCleanPower (int channel) const { return chan (channel).previousCleanPower.data(); }
    const float* focusCurve() const { return focus.data(); }

    bool focusCurveRebuilt() const { return rebuiltLastBlock; } // by the latest setControls()
    bool useLearned() const { return learnedSelected; }
    float reduceFraction() const { return reduction; }
    float k1() const { return overEstimation; }
    float gmin() const { return gainFloor; }

    // The estimator's gain of one bin, written plainly with the exact exponential
    // integral: P the bin's power, N its scaled noise, prevClean the previous
    // hop's cleaned power, detectorGain 0..1. A speech-presence weighted
    // log-spectral-amplitude gain, limited to [gmin, 1]; the vector kernel
    // (simd::Kernels::lsaGain) computes the same with fast approximations.
    static float referenceGain (float P, float N, float prevClean, float detectorGain, float alphaDD, float gmin);

    // Bin frequency of the j-th focus point (j = 1..8).
    static double focusPointHz (int j);

private:
    struct Channel
    {
        std::vector<float> noisePicture, gain, rawGain, previousGain, previousCleanPower;
    };

    Channel& chan (int c) { return channels[c > 0 ? 1u : 0u]; }
    const Channel& chan (int c) const { return channels[c > 0 ? 1u : 0u]; }

    void rebuildFocusCurve();

    std::array<Channel, SpectralGrid::maxChannels> channels;
    std::vector<float> focus;
    std::array<float, 1 + numFocusPoints> focusCache {};
    bool rebuiltLastBlock = false;

    double rate = 44100.0;
    float alphaDD = 0.92f, fallRate = 0.875f, riseRate = 0.784f;

    float reduction = 0.0f, overEstimation = 0.0f, gainFloor = 1.0f;
    bool learnedSelected = false;
};
} // namespace tq
