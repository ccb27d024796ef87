#pragma once

#include "IoStage.h"
#include "LearnSession.h"
#include "ThemeState.h"
#include "engine/DetectorStage.h"
#include "engine/DisplayFeed.h"
#include "engine/GainLaw.h"
#include "engine/LearnFlags.h"
#include "engine/NoiseLearner.h"
#include "engine/NoisePicture.h"
#include "engine/RnnDetector.h"
#include "engine/simd/RealFft.h"
#include "engine/SpectralFrame.h"
#include "engine/Tessal.h"
#include "engine/VoiceStage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The object the host sees: parameters, saved state, the I/O stage and the
// noise-reduction engine, whose block procedure is processMain.
class WendleAudioProcessor : public juce::AudioProcessor,
                             public family::IoHost
{
public:
    WendleAudioProcessor();
    ~WendleAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override { return "TQ De-Noise"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    const char* ioOutputId() const override { return "trim"; }
    bool ioHasMatch() const override { return true; }
    bool ioDark() const override { return theme.isDark(); }

    // The engine's block procedure: framing, hops, overlap-add, Listen.
    void processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    ThemeState theme { parameters.state };

    // Guards the learned picture and the learning run shared with the message
    // thread (saved state, LearnSession). The audio thread only ever try-locks
    // it, once per block, and gathers noise only in blocks in which it got it.
    juce::SpinLock profileLock;

    // What the editor reads (written by the audio thread); `learning` is also
    // written by the editor's Learn button.
    std::array<std::atomic<float>, tq::DisplayFeed::numBands> displaySpectrum;
    std::array<std::atomic<float>, tq::DisplayFeed::numBands> displayNoise;
    std::atomic<bool> signalPresent { false };
    std::atomic<int> blockCounter { 0 };
    std::atomic<bool> inputSilent { false }; // every channel digitally silent for a quarter second
    tq::LearnFlags learnFlags;
    std::atomic<bool>& learning = learnFlags.learning;
    std::atomic<bool>& learnTooShort = learnFlags.learnTooShort;
    std::atomic<float>& learnSeconds = learnFlags.learnSeconds;
    std::atomic<bool>& learnedAvailable = learnFlags.learnedAvailable;
    std::atomic<int>& profileGeneration = learnFlags.profileGeneration;

    double getEngineSampleRate() const noexcept { return sampleRate; }

private:
    struct BlockSettings
    {
        bool listen = false;
        bool tessal = true;
        bool useLearned = false;
        bool mayGather = false; // this block holds the profile lock
        float voicePercent = 0.0f;
    };

    void prepareEngine (double newSampleRate);
    BlockSettings snapshotParameters() const noexcept;
    void runHop (int numChannels, const BlockSettings& settings) noexcept;
    void feedDetectors (int numChannels) noexcept;
    void processChannelHop (int channel, const BlockSettings& settings) noexcept;
    void processChannelHopBody (int channel, const BlockSettings& settings) noexcept;
    void processChannelHopPlain (int channel, const BlockSettings& settings) noexcept;
    void processChannelHopWide (int channel, const BlockSettings& settings) noexcept;
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numIn);

    // Engine state.
    double sampleRate = 44100.0;
    tq::RealFft fft { tq::SpectralGrid::fftOrder };
    std::vector<float> window;
    int writePos = 0;
    int hopPhase = 0;
    std::vector<float> frame;   // windowed analysis frame, then the synthesised one
    std::array<tq::EngineChannel, tq::SpectralGrid::maxChannels> engineChannel;
    std::array<float, tq::SpectralGrid::bins> synthesisGain {};
    std::array<std::array<float, tq::SpectralGrid::hop>, tq::SpectralGrid::maxChannels> hopSamples {};

    // The engine's stages, in the order of the hop.
    std::array<family::TessalDetector, tq::SpectralGrid::maxChannels> tessalDetector;
    std::array<family::RnnDetector, tq::SpectralGrid::maxChannels> rnnDetector;
    std::array<tq::DetectorStage, tq::SpectralGrid::maxChannels> detectorStage;
    tq::NoisePicture noisePicture;
    tq::NoiseLearner learner { learnFlags };
    tq::GainLaw gainLaw;
    tq::VoiceStage voiceStage;
    tq::DisplayFeed displayFeed;

    int silenceHoldSamples = 11025;

    // Live parameter values, resolved once.
    std::atomic<float>* reduceValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* thresholdValue = nullptr;
    std::array<std::atomic<float>*, 8> focusValue {};
    std::atomic<float>* voiceValue = nullptr;
    std::atomic<float>* listenValue = nullptr;
    std::atomic<float>* engineValue = nullptr;

public:
    // Learn as the editor and tq-denoise drive it (message thread).
    LearnSession learnSession { profileLock, learner, learnFlags, *parameters.getParameter ("mode") };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WendleAudioProcessor)
};
