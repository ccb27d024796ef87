#pragma once

#include "DetectorFeed.h"

#include <cstdint>

struct DenoiseState;

namespace family
{

/** One RNNoise state per channel slot, run at 48 kHz on the host-rate samples
    the engine hands over every hop. Keeps the per-bin gains and the
    voice-activity probability of the last six RNNoise frames.

    reset() allocates and belongs to prepareToPlay; feed() runs on the audio
    thread and never allocates. */
class RnnDetector
{
public:
    static constexpr int frameSize = 480; // RNNoise frame, samples at 48 kHz
    static constexpr int numGains = 481;  // bins of RNNoise's 960-point transform

    RnnDetector() = default;
    ~RnnDetector();

    RnnDetector (const RnnDetector&) = delete;
    RnnDetector& operator= (const RnnDetector&) = delete;

    /** Re-creates the library state for the given host rate and clears the
        fifo, the resampler and the history (gains 1.0, voice activity 0). */
    void reset (double newSampleRate);

    /** Takes the newest host-rate samples (256 per engine hop) and runs one
        RNNoise frame whenever 480 samples at 48 kHz are ready. */
    void feed (const float* samples, int numSamples) noexcept;

    /** History slot of the frame `framesBack` frames before the newest
        (0 = newest, 1 = the one before). Before enough frames exist this wraps
        into the initial history. */
    static int slotFor (std::uint64_t framesProduced, int framesBack) noexcept
    {
        return History::slotFor (framesProduced, framesBack);
    }

    const float* gains (int slot) const noexcept { return history.gains (slot); }
    float vad (int slot) const noexcept { return history.vad (slot); }
    std::uint64_t getFramesProduced() const noexcept { return history.framesProduced(); }
    bool hasState() const noexcept { return state != nullptr; }
    double getRatio() const noexcept { return feeder.ratio(); }
    int getFifoFill() const noexcept { return feeder.fifoFill(); }

private:
    using History = tq::DetectorHistory<numGains>;

    void runFrame (const float* samples48k) noexcept;

    DenoiseState* state = nullptr;
    tq::DetectorFeed feeder;
    History history;
};

} // namespace family
