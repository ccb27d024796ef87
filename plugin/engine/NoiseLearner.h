#pragma once

#include "LearnFlags.h"
#include "SpectralGrid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tq
{
// Learn: the learned noise picture and the runs that make it.
//
// A run sums each channel's periodogram over the hops whose frames hold signal
// (frames that touch digital silence tell nothing about the noise and are left
// out) and ends in their average, the learned picture. Runs are started and
// ended on the message thread (LearnSession); the audio thread gathers, and
// ends a run itself once it has gathered 20 seconds.
//
// Two kinds of state:
// - shared: the run's sums, and the picture as learned (with the sample rate it
//   was learned at, 0 when unknown) that the saved state carries. Guarded by the
//   owner's profile lock; the audio thread touches it only in blocks in which
//   its try-lock succeeded, so a run can be started and ended while no audio
//   arrives at all.
// - audio thread only: the working copy of the picture, mapped onto the
//   engine's current grid, that the gain law reads.
class NoiseLearner
{
public:
    enum class Outcome
    {
        none,     // no run was going
        tooShort, // the run gathered less than the minimum; the previous picture stays
        learned   // a new picture was built
    };

    explicit NoiseLearner (LearnFlags& flagsToUse) : flags (flagsToUse) {}

    // Lock held, audio stopped. Ends any run without a picture (nothing is
    // learned from an interrupted run) and maps the learned picture, if any,
    // onto the grid of the new rate.
    void prepare (double sampleRate);

    //==============================================================================
    // Message thread, lock held.

    // Starts a new run: empties the sums and the shown time.
    void beginRun();

    // Ends the run now: builds the picture, or reports it too short.
    Outcome finishRun();

    // A picture from saved state (two arrays of 1025 powers; rate 0 = unknown).
    // The audio thread adopts it at its next hand-over.
    void storeFromState (const float* first, const float* second, double learnedRate);

    // The picture to save: false when none exists.
    bool copyForSave (float* first, float* second, double& learnedRate) const;

    //==============================================================================
    // Audio thread.

    // Lock held, once per block before any hop: adopts a picture stored from
    // the message thread.
    void handOver() noexcept;

    // Lock held: adds this hop's periodogram of a channel whose frame holds
    // signal, while a run is going.
    void gather (int channel, const float* P) noexcept;

    // Lock held, once per hop after every channel: publishes the time gathered
    // and ends the run at the 20-second cap.
    void endHop() noexcept;

    const float* learnedProfile (int channel) const { return learned[channel > 0 ? 1u : 0u].data(); }
    bool haveLearned() const { return learnedValid; }

    //==============================================================================
    bool gathering() const { return running; }
    std::int64_t hopsGathered (int channel) const { return learnHops[channel > 0 ? 1u : 0u]; }
    int minimumRunHops() const { return minimumRun; }
    double learnedRate() const { return sharedProfileRate; }
    const float* sharedPicture (int channel) const { return sharedProfile[channel > 0 ? 1u : 0u].data(); }

    static constexpr float maximumRunSeconds = 20.0f;

private:
    Outcome finish() noexcept;
    void adoptShared() noexcept;
    float secondsGathered() const noexcept;

    LearnFlags& flags;

    // Shared, under the profile lock.
    std::array<std::vector<float>, SpectralGrid::maxChannels> learnAccum, sharedProfile;
    std::array<std::int64_t, SpectralGrid::maxChannels> learnHops {};
    double sharedProfileRate = 0.0;
    bool running = false, sharedProfileValid = false, adoptPending = false;

    // Audio thread.
    std::array<std::vector<float>, SpectralGrid::maxChannels> learned;
    bool learnedValid = false;

    double rate = 44100.0;
    int minimumRun = 40;
};

// Maps a picture of noise powers per bin learned at one rate onto the bins of
// another (1025 values each), by frequency. Broadband noise keeps its level:
// per-bin power scales with the bin width, so the values are scaled by
// toRate / fromRate. Frequencies above the old Nyquist take the top bin's value.
// fromRate <= 0 (unknown) copies bin for bin.
void mapPictureToRate (const float* from, double fromRate, float* to, double toRate) noexcept;
} // namespace tq
