#pragma once

#include "DetectorStage.h"
#include "DisplayFeed.h"
#include "GainLaw.h"
#include "LearnFlags.h"
#include "NoiseLearner.h"
#include "NoisePicture.h"
#include "RnnDetector.h"
#include "SpectralFrame.h"
#include "Tessal.h"
#include "VoiceStage.h"
#include "simd/RealFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <vector>

namespace tq
{
// The controls one block is processed with, read once at its start.
struct FrameSettings
{
    float reduce = 60.0f;          // Reduction, %
    float threshold = 0.0f;        // dB
    std::array<float, 8> focus {}; // dB per Focus point
    float voicePercent = 0.0f;
    bool listen = false;      // output what is taken out
    bool tessal = true;       // speech detector: Tessal, else RNNoise
    bool learnedMode = false; // Noise = Learned (used once a picture exists)
};

// What the window reads, written by the audio thread.
struct EngineDisplay
{
    EngineDisplay();

    std::array<std::atomic<float>, DisplayFeed::numBands> spectrum;
    std::array<std::atomic<float>, DisplayFeed::numBands> noise;
    std::atomic<bool> signalPresent { false };
    std::atomic<int> blockCounter { 0 };
    std::atomic<bool> inputSilent { false }; // every channel digitally silent for a quarter second
};

// The spectral frame engine: input and output rings, the window and the
// transforms, and per 256-sample hop the stages in order (detectors, noise
// picture and learning, gain law, voice stage, display), then synthesis by
// overlap-add. Its output is the processed input 2048 samples later.
//
// prepare() allocates and runs with the audio stopped; process() runs on the
// audio thread and never allocates, locks or waits.
class FrameEngine
{
public:
    explicit FrameEngine (LearnFlags& flags);

    // Audio stopped.
    void prepare (double sampleRate);

    // Processes numSamples of up to two channels in place.
    void process (float* const* channels, int numChannels, int numSamples, const FrameSettings& settings) noexcept;

    NoiseLearner& learner() noexcept { return noiseLearner; }
    const NoiseLearner& learner() const noexcept { return noiseLearner; }
    double sampleRate() const noexcept { return rate; }

    EngineDisplay display;

    // Guards the learned picture and the learning run shared with the message
    // thread (saved state, learning sessions). process() only ever try-locks
    // it, once per block, and gathers noise only in blocks in which it got it.
    juce::SpinLock profileLock;

private:
    struct HopSettings
    {
        bool listen = false;
        bool tessal = true;
        bool useLearned = false;
        bool mayGather = false;
        float voicePercent = 0.0f;
    };

    void runHop (int numChannels, const HopSettings& settings) noexcept;
    void feedDetectors (int numChannels) noexcept;
    void processChannelHop (int channel, const HopSettings& settings) noexcept;
    void processChannelHopBody (int channel, const HopSettings& settings) noexcept;
    void processChannelHopPlain (int channel, const HopSettings& settings) noexcept;
    void processChannelHopWide (int channel, const HopSettings& settings) noexcept;

    double rate = 44100.0;
    RealFft fft { SpectralGrid::fftOrder };
    std::vector<float> window;
    int writePos = 0;
    int hopPhase = 0;
    std::vector<float> frame; // windowed analysis frame, then the synthesised one
    std::array<EngineChannel, SpectralGrid::maxChannels> engineChannel;
    std::array<float, SpectralGrid::bins> synthesisGain {};
    std::array<std::array<float, SpectralGrid::hop>, SpectralGrid::maxChannels> hopSamples {};
    int silenceHoldSamples = 11025;

    // The stages, in the order of the hop.
    std::array<family::TessalDetector, SpectralGrid::maxChannels> tessalDetector;
    std::array<family::RnnDetector, SpectralGrid::maxChannels> rnnDetector;
    std::array<DetectorStage, SpectralGrid::maxChannels> detectorStage;
    NoisePicture noisePicture;
    NoiseLearner noiseLearner;
    GainLaw gainLaw;
    VoiceStage voiceStage;
    DisplayFeed displayFeed;
};
} // namespace tq
