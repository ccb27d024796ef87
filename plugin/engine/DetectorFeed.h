#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq
{
// The front both speech detectors share: host-rate samples in, frames of
// 48 kHz samples out. Samples wait in a fifo; the one that brings it to the
// length a frame needs completes the frame, which is converted with a Lagrange
// interpolator (copied when the host runs at 48 kHz), and the samples it used
// leave the fifo.
//
// reset() allocates and belongs to prepareToPlay; the rest runs on the audio
// thread and never allocates.
class DetectorFeed
{
public:
    // Sets the host rate and the frame length at 48 kHz, and empties the fifo.
    void reset (double hostRate, int frameSize48k);

    // Host samples that can go in before one of them completes a frame.
    int roomBeforeFrame() const noexcept { return need - 1 - fill; }

    // Takes n <= roomBeforeFrame() samples.
    void append (const float* samples, int n) noexcept;

    // Takes one sample. When it completes a frame, writes the frame's
    // frameSize48k samples to frame48k and returns true.
    bool push (float sample, float* frame48k) noexcept;

    double ratio() const noexcept { return hostPerFrameSample; } // host samples per 48 kHz sample
    int fifoFill() const noexcept { return fill; }
    int fifoSize() const noexcept { return (int) fifo.size(); }
    bool isReady() const noexcept { return ! fifo.empty(); }

private:
    std::vector<float> fifo;
    int fill = 0;
    int need = 1; // fifo samples one frame needs
    int frameSize = 0;
    double hostPerFrameSample = 1.0;
    bool sameRate = true; // host at 48 kHz: frames are the host samples themselves
    juce::LagrangeInterpolator resampler;
};

// A detector's results of its last six frames: per-frame gains and the
// voice-activity probability, in slots that fill round-robin. Before the
// first frames the slots hold gains of 1 and voice activity 0.
template <int numGains>
class DetectorHistory
{
public:
    static constexpr int size = 6;

    DetectorHistory() { reset(); }

    void reset() noexcept
    {
        for (auto& g : gainSlots)
            g.fill (1.0f);
        vadSlots.fill (0.0f);
        produced = 0;
    }

    // Slot of the frame `framesBack` frames before the newest (0 = newest);
    // before enough frames exist this wraps into the initial slots.
    static int slotFor (std::uint64_t framesProduced, int framesBack) noexcept
    {
        const auto index = (long long) framesProduced - 1 - framesBack;
        return (int) (((index % size) + size) % size);
    }

    // Where the next frame's gains go; record() then completes the frame.
    float* nextGains() noexcept { return gainSlots[nextSlot()].data(); }
    void record (float vad) noexcept
    {
        vadSlots[nextSlot()] = vad;
        ++produced;
    }

    const float* gains (int slot) const noexcept { return gainSlots[(size_t) slot].data(); }
    float vad (int slot) const noexcept { return vadSlots[(size_t) slot]; }
    std::uint64_t framesProduced() const noexcept { return produced; }

private:
    std::size_t nextSlot() const noexcept { return (std::size_t) (produced % (std::uint64_t) size); }

    std::array<std::array<float, (std::size_t) numGains>, (std::size_t) size> gainSlots;
    std::array<float, (std::size_t) size> vadSlots;
    std::uint64_t produced = 0;
};
} // namespace tq
