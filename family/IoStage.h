#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace family
{
class IoStage;

// How the kit's strip and meters reach the product that hosts them.
class IoHost
{
public:
    virtual ~IoHost() = default;
    virtual juce::AudioProcessorValueTreeState& ioState() = 0;
    virtual IoStage& ioStage() = 0;
    virtual const char* ioOutputId() const = 0;
    virtual bool ioHasMatch() const = 0;
    virtual bool ioDark() const = 0;
};

// 4x oversampling peak interpolator: four polyphase 32-tap FIR phases.
struct TruePeak
{
    TruePeak();

    // Largest |value| among the four interpolated phases and the sample itself.
    float push (float x) noexcept;

    float coeff[128];
    float history[32];
    int pos = 0;
};

// Shared-settings preferences read by the stage (the meters write them).
juce::PropertiesFile::Options meterSettingsOptions();
bool truePeakPreferred();

// Input gain, K-weighted gain match, output gain, latency-aligned bypass and
// meter taps around the product's engine. Audio-thread code is allocation free.
class IoStage
{
public:
    static constexpr int lineLength = 65536;
    static constexpr int lineMask = lineLength - 1;

    struct MeterTap
    {
        std::atomic<float> peak[2] { { 0.0f }, { 0.0f } };
        std::atomic<float> sumSq[2] { { 0.0f }, { 0.0f } };
        std::atomic<int> samples { 0 };
        std::atomic<int> channels { 2 };
        std::atomic<bool> over { false };
        int flatRun[2] { 0, 0 };
        TruePeak tp[2];
    };

    // ITU-R BS.1770 K-weighting (high shelf then high pass) measuring mean square power.
    struct Weigher
    {
        double shelfB0 = 1, shelfB1 = 0, shelfB2 = 0, shelfA1 = 0, shelfA2 = 0;
        double shelfState[2][2] {};
        double highPassB0 = 1, highPassB1 = 0, highPassB2 = 0, highPassA1 = 0, highPassA2 = 0;
        double highPassState[2][2] {};
        double designedRate = 0;

        double power (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
        void design (double sampleRate) noexcept;
        void clearState() noexcept;
    };

    IoStage();

    // Live values of "inGain", "trim", "gainMatch", "bypass" and "listen".
    void attach (const std::atomic<float>* inGain, const std::atomic<float>* trim, const std::atomic<float>* gainMatch,
                 const std::atomic<float>* bypass, const std::atomic<float>* listen) noexcept;

    // Resets the stage for a new rate; reads the true-peak preference (message thread).
    void prepare (double newSampleRate);

    // The block procedure around the engine. `view` holds the main-bus channels;
    // `engine` is called with no arguments when the engine has to run.
    // The latency is the delay of the dry path in samples.
    template <typename Engine>
    void process (juce::AudioBuffer<float>& view, int latency, Engine&& engine) noexcept;

    void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    const std::atomic<float>* inGainValue = nullptr;
    const std::atomic<float>* trimValue = nullptr;
    const std::atomic<float>* matchValue = nullptr;
    const std::atomic<float>* bypassValue = nullptr;
    const std::atomic<float>* listenValue = nullptr;
    double inPower = 0, outPower = 0;
    bool primed = false;
    float matchDb = 0;
    float lastInGain = 1, lastOutGain = 1;
    std::atomic<float> matchShown { 0.0f };
    MeterTap inTap, outTap;
    std::vector<float> dryLine[2];
    int dryWrite = 0;
    float bypassMix = 0;
    // Samples until the engine's output follows its input after a preparation:
    // during the latency it is silence, which must not drive the gain match.
    int matchWarmUp = 0;
    std::atomic<bool> truePeakMode { false };
    Weigher inWeigher, outWeigher;

private:
    static float readSwitch (const std::atomic<float>* v) noexcept
    {
        return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f;
    }
    static float decibelGain (const std::atomic<float>* v) noexcept;
    static void applyRamp (juce::AudioBuffer<float>& view, int numChannels, float& last, float target) noexcept;

    void writeDry (const juce::AudioBuffer<float>& view, int numChannels) noexcept;
    float dryAt (int channel, int start, int i) const noexcept
    {
        return dryLine[channel][(size_t) ((start + i) & lineMask)];
    }
    void processPiece (juce::AudioBuffer<float>& view, int latency, void (*run) (void*), void* context) noexcept;
};

template <typename Engine>
void IoStage::process (juce::AudioBuffer<float>& view, int latency, Engine&& engine) noexcept
{
    processPiece (
        view, latency, [] (void* e) { (*static_cast<std::remove_reference_t<Engine>*> (e))(); }, &engine);
}

} // namespace family
