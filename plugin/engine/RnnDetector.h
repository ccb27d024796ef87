#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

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
    static constexpr int frameSize = 480;     // RNNoise frame, samples at 48 kHz
    static constexpr int numGains = 481;      // bins of RNNoise's 960-point transform
    static constexpr int historySize = 6;

    RnnDetector();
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
    static int slotFor (std::uint64_t framesProduced, int framesBack) noexcept;

    const float* gains (int slot) const noexcept  { return gainHistory[(size_t) slot].data(); }
    float vad (int slot) const noexcept           { return vadHistory[(size_t) slot]; }
    std::uint64_t getFramesProduced() const noexcept { return framesProduced; }
    bool hasState() const noexcept                { return state != nullptr; }
    double getRatio() const noexcept              { return ratio; }
    int getFifoFill() const noexcept              { return fifoFill; }

private:
    void runFrame (const float* samples48k) noexcept;

    DenoiseState* state = nullptr;
    double sampleRate = 48000.0;
    double ratio = 1.0;               // host samples per 48 kHz sample
    bool sameRate = true;             // host runs at 48 kHz: no resampling
    std::vector<float> fifo;
    int fifoFill = 0;
    int consumed = 0;
    int need = frameSize;             // fifo samples needed for one frame
    juce::LagrangeInterpolator resampler;
    std::array<std::array<float, numGains>, historySize> gainHistory {};
    std::array<float, historySize> vadHistory {};
    std::uint64_t framesProduced = 0;
};

} // namespace family
