#pragma once

#include "IoStage.h"
#include "LearnSession.h"
#include "Parameters.h"
#include "ThemeState.h"
#include "engine/FrameEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The object the host sees: parameters, saved state, the I/O stage and the
// noise-reduction engine, whose block procedure is processMain.
class WendleAudioProcessor : public juce::AudioProcessor, public family::IoHost
{
public:
    WendleAudioProcessor();
    ~WendleAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout() { return Parameters::createLayout(); }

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

    // The engine's entry: takes one snapshot of the parameters and runs the
    // spectral frame engine on the block.
    void processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    ThemeState theme { parameters.state };
    tq::LearnFlags learnFlags;

private:
    Parameters::Live live { parameters };
    tq::FrameEngine engine { learnFlags };

public:
    // The lock on the learned picture and the learning run (see FrameEngine).
    juce::SpinLock& profileLock = engine.profileLock;

    // What the editor reads (written by the audio thread); `learning` is also
    // written by the editor's Learn button.
    std::array<std::atomic<float>, tq::DisplayFeed::numBands>& displaySpectrum = engine.display.spectrum;
    std::array<std::atomic<float>, tq::DisplayFeed::numBands>& displayNoise = engine.display.noise;
    std::atomic<bool>& signalPresent = engine.display.signalPresent;
    std::atomic<int>& blockCounter = engine.display.blockCounter;
    std::atomic<bool>& inputSilent = engine.display.inputSilent;
    std::atomic<bool>& learning = learnFlags.learning;
    std::atomic<bool>& learnTooShort = learnFlags.learnTooShort;
    std::atomic<float>& learnSeconds = learnFlags.learnSeconds;
    std::atomic<bool>& learnedAvailable = learnFlags.learnedAvailable;
    std::atomic<int>& profileGeneration = learnFlags.profileGeneration;

    double getEngineSampleRate() const noexcept { return engine.sampleRate(); }

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numIn);

public:
    // Learn as the editor and tq-denoise drive it (message thread).
    LearnSession learnSession { engine.profileLock, engine.learner(), learnFlags, *parameters.getParameter ("mode") };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WendleAudioProcessor)
};
