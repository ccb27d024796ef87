#pragma once

#include "LearnFlags.h"
#include "SpectralGrid.h"

#include <array>
#include <cstdint>
#include <vector>

// Learn: averages the periodogram of each channel while the user holds learning
// on, and turns the sums into the learned noise picture when learning stops.
// A run stops by itself after 20 seconds; runs shorter than the minimum are
// rejected and the previous picture stays.
//
// Audio thread: startHop() once per hop before the per-channel work, then
// accumulate() per channel. The hand-over helpers are called by the processor
// while it holds its profile lock.
class NoiseLearner
{
public:
    explicit NoiseLearner (LearnFlags& flagsToUse) : flags (flagsToUse) {}

    // Clears learning and any unfinished run. A learned picture survives.
    void prepare (double sampleRate);

    // Per hop: the 20 s cap, start and finish of a run. channelsInBlock is the
    // number of channels processed in the current block (1 = mono: both pictures
    // come from channel 0's sums).
    void startHop (int channelsInBlock);

    // Per hop and channel, after the auto tracking: adds P while learning.
    void accumulate (int channel, const float* P);

    const float* learnedProfile (int channel) const { return learned[channel > 0 ? 1u : 0u].data(); }
    bool haveLearned() const            { return haveLearnedPicture; }
    bool profilePublishPending() const  { return publishPending; }
    bool wasLearning() const            { return wasLearningLastHop; }
    std::int64_t learnHops() const      { return hopsGathered; }
    int minimumRunHops() const          { return minimumRun; }
    const float* learnAccum (int channel) const { return accum[channel > 0 ? 1u : 0u].data(); }

    // Hand-over, under the processor's profile lock.
    // Adopt a picture restored from saved state: channel c takes array
    // min(c, channels - 1); an array without exactly 1025 values is skipped.
    void adoptFromState (const std::vector<float>& first, const std::vector<float>& second, int channels);

    // Copies the learned picture for saving if one is waiting and clears the
    // pending flag; returns false (and copies nothing) otherwise. The targets
    // should already hold 1025 values so that nothing allocates.
    bool publishTo (std::vector<float>& first, std::vector<float>& second);

private:
    LearnFlags& flags;

    std::array<std::vector<float>, SpectralGrid::maxChannels> learned, accum;
    std::int64_t hopsGathered = 0;
    bool haveLearnedPicture = false, publishPending = false, wasLearningLastHop = false;

    double rate = 44100.0;
    int minimumRun = 40;
};
