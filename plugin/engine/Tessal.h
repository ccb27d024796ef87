#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "DetectorFeed.h"
#include "TessalBands.h"
#include "simd/RealFft.h"

namespace family
{

// Pointers to the 13 weight arrays of a Tessal network, row-major with one
// row per output. The product uses the trained set of family::tessal_weights;
// tests may run the network on a set of their own.
struct TessalWeightSet
{
    const float* inW;   // 256 x 240
    const float* inB;   // 256
    const float* g1Wih; // 768 x 256
    const float* g1Whh; // 768 x 256
    const float* g1Bih; // 768
    const float* g1Bhh; // 768
    const float* g2Wih; // 576 x 512
    const float* g2Whh; // 576 x 192
    const float* g2Bih; // 576
    const float* g2Bhh; // 576
    const float* gainW; // 64 x 448
    const float* gainB; // 64
    const float* vadW;  // 192

    // The product's trained weights (family::tessal_weights).
    static TessalWeightSet product() noexcept;
};

// The six weight matrices of a set in the order the vector kernels read them
// (tq::simd::packRows), 64-byte aligned; biases and the voice head stay in
// the set. Built once per set: every instance running the product's weights
// shares one copy.
struct TessalPackedWeights
{
    explicit TessalPackedWeights (const TessalWeightSet& set);
    static std::shared_ptr<const TessalPackedWeights> forSet (const TessalWeightSet& set);

    const float* inW = nullptr;
    const float* g1Wih = nullptr;
    const float* g1Whh = nullptr;
    const float* g2Wih = nullptr;
    const float* g2Whh = nullptr;
    const float* gainW = nullptr;

private:
    std::vector<float> storage;
};

// The product's own speech network: from 48 kHz audio, 512 samples at a time,
// it estimates 64 band gains (how much of each band is speech) and a
// voice-activity probability. Analysis frames are 2048 samples long with a
// square-root Hann window; 240 features feed an input layer, two GRUs and
// two sigmoid heads.
class Tessal
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int numBins = 1025;
    static constexpr int numBands = tessalNumBands;
    static constexpr int numPitchBands = 48;
    static constexpr int numFeatures = 240;
    static constexpr int inputSize = 256;
    static constexpr int hidden1 = 256;
    static constexpr int hidden2 = 192;
    static constexpr int levelFrames = 4;
    static constexpr int floorFrames = 140;
    static constexpr float vadBias = 0.17082103f;

    // Autocorrelation lag edges of the 48 pitch bands (48 kHz samples),
    // 1200 Hz down to 85 Hz on a logarithmic scale.
    static const std::array<float, numPitchBands + 1>& pitchLagEdges() noexcept;

    Tessal();
    explicit Tessal (const TessalWeightSet& weightSet);

    // Clears the audio ring, the GRU states and the level histories; gains
    // return to 1 and vad to 0.
    void reset() noexcept;

    // Takes the next 512 samples at 48 kHz and updates gains and vad.
    void processFrame (const float* samples512) noexcept;

    // The two halves of processFrame. computeFeatures fills power and features
    // from the next 512 samples (this is the whole feature extraction, shared
    // with the training tools); runNetwork updates gains and vad from
    // features and carries the GRU states.
    void computeFeatures (const float* samples512) noexcept;
    void runNetwork() noexcept;

    // runNetwork for one or two networks; two that share their weights read
    // each matrix once for both (the stereo case).
    static void runNetworks (Tessal* const* nets, int count) noexcept;
    bool sharesWeights (const Tessal& other) const noexcept;

    // Steps of computeFeatures: analyse writes the samples into the ring and
    // computes the windowed periodogram `power`; extractFeatures turns power
    // into the 240 features and advances the level histories.
    void analyse (const float* samples512) noexcept;
    void extractFeatures() noexcept;

    std::array<float, numBands> gains;       // band gains of the last frame
    float vad = 0.0f;                        // voice-activity probability of the last frame
    std::array<float, numFeatures> features; // [0,64) level, [64,128) peakiness,
                                             // [128,176) pitch, [176,240) level above floor
    tq::RealFft fft { 11 };
    std::array<float, frameSize> window;
    std::array<float, numBins> power;        // periodogram of the current frame
    std::array<float, frameSize> frameRing;  // the last 2048 samples
    std::vector<float> fftIn;                // windowed frame, then the power spectrum
    std::vector<std::complex<float>> fftOut; // bins 0..1024
    int ringPos = 0;
    std::array<float, hidden1> h1;
    std::array<float, hidden2> h2;
    int frameCount = 0;
    std::array<float, levelFrames * numBands> levelHistory; // dB, slot n mod 4
    std::vector<float> floorHistory;                        // 140 x 64, four-frame means

private:
    // Bodies of analyse and extractFeatures, built plain and for AVX2.
    void analyseBody (const float* samples512) noexcept;
    void extractFeaturesBody() noexcept;
    void analysePlain (const float* samples512) noexcept;
    void analyseWide (const float* samples512) noexcept;
    void extractFeaturesPlain() noexcept;
    void extractFeaturesWide() noexcept;

    TessalWeightSet weights;
    std::shared_ptr<const TessalPackedWeights> packed;

    // Network scratch, kept contiguous so the heads read [x1, h1] and [h2, h1]
    // straight from memory.
    alignas (64) std::array<float, inputSize + hidden1> x1h1; // x1 then h1new
    alignas (64) std::array<float, hidden2 + hidden1> h2h1;   // h2new then h1new
    alignas (64) std::array<float, 3 * hidden1> gi1, gh1;
    alignas (64) std::array<float, 3 * hidden2> gi2, gh2;
    std::array<float, numBands> bandLevel;
};

// Runs one Tessal per channel on the host-rate samples the frame engine hands
// over each hop: converts them to 48 kHz, runs the network for every 512
// samples that are ready and keeps the last six results.
class TessalDetector
{
public:
    TessalDetector();

    // Sets the host rate and clears everything. Allocates (the fifo), so it
    // belongs in prepareToPlay.
    void reset (double sampleRate);

    // Takes the 256 newest host-rate samples of a hop; runs the network zero,
    // one or more times.
    void feed (const float* samples256) noexcept;

    // feed for several channels at once (one detector and one hop of samples
    // each); channels whose frames fall due on the same sample run their
    // networks together, two at a time.
    static void feedChannels (TessalDetector* const* detectors, const float* const* samples256, int count) noexcept;

    // Slot of the newest frame, (framesProduced - 1) mod 6; slot 5 (with the
    // initial values) before any frame.
    int newestSlot() const noexcept { return History::slotFor (history.framesProduced(), 0); }
    const float* newestGains() const noexcept { return history.gains (newestSlot()); }
    float newestVad() const noexcept { return history.vad (newestSlot()); }

    const float* gains (int slot) const noexcept { return history.gains (slot); }
    float vad (int slot) const noexcept { return history.vad (slot); }
    std::uint64_t getFramesProduced() const noexcept { return history.framesProduced(); }
    double getRatio() const noexcept { return feeder.ratio(); }
    int getFifoFill() const noexcept { return feeder.fifoFill(); }
    int getFifoSize() const noexcept { return feeder.fifoSize(); }

    Tessal net;

private:
    using History = tq::DetectorHistory<Tessal::numBands>;

    // Takes one host-rate sample; when a 48 kHz frame is complete, computes
    // its features and returns true (the network has yet to run).
    bool push (float sample) noexcept;
    // Records the network's results of the analysed frame.
    void storeFrame() noexcept;

    tq::DetectorFeed feeder;
    History history;
    bool frameAnalysed = false;
    std::array<float, Tessal::hopSize> frame48k;
};

} // namespace family
