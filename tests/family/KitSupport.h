/*
 * Gives the kit's tests empty settings files, processors to run against and a hand-made mouse
 * press. SettingsSandbox deletes the shared and legacy settings on construction and destruction,
 * so a fixture declares it ahead of anything that reads settings. SilentProcessor supplies inert
 * overrides; FakeHost adds real parameters wired into a real I/O stage, while PlainProcessor lacks
 * the IoHost interface, which lets tests take the other branch. Tests feed blocks to FakeHost's
 * stage directly, since its processBlock does nothing.
 */
#pragma once

#include "IoStage.h"
#include "PopupHelp.h"
#include "Settings.h"
#include "ThemeState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tq::test
{
// The kit's settings files inside the test HOME; removed before and after each
// test that uses them, so no test sees another's preferences.
class SettingsSandbox
{
public:
    SettingsSandbox() { clear(); }
    ~SettingsSandbox() { clear(); }

    static juce::File sharedFile() { return family::sharedSettingsOptions().getDefaultFile(); }
    static juce::File legacyFile() { return ThemeState::options ("Brisel", "Brisel").getDefaultFile(); }

    static void writeShared (const juce::String& key, const juce::var& value)
    {
        family::writeSetting (family::sharedSettingsOptions(), key, value);
    }
    static void writeLegacy (const juce::String& key, const juce::var& value)
    {
        family::writeSetting (ThemeState::options ("Brisel", "Brisel"), key, value);
    }

    // Opens a new PropertiesFile on each call, so the answer comes from what was saved to disk and
    // not from a value some other object holds in memory. A missing key gives an empty string.
    static juce::String readShared (const juce::String& key)
    {
        const juce::PropertiesFile file (family::sharedSettingsOptions());
        return file.getValue (key);
    }

    // Deletes the whole parent directory of both files, not just the files, so it must run under a
    // HOME that holds nothing worth keeping. The help cache lives in the process and would outlast
    // the deleted files, so it is dropped too. Being static, this can also be called in the middle
    // of a test to start a fresh case.
    static void clear()
    {
        sharedFile().getParentDirectory().deleteRecursively();
        legacyFile().getParentDirectory().deleteRecursively();
        family::detail::clearHelpCache();
    }
};

// An audio processor that does nothing: no sound, no programs, no state.
class SilentProcessor : public juce::AudioProcessor
{
public:
    using AudioProcessor::AudioProcessor;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Overriding the float version hides the base class's other processBlock overload, so the
    // using-declaration that follows brings it back into view.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // Reports one program, number 0, because some hosts cope badly with a count of zero.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// A small product for the kit: the four I/O parameters, an I/O stage, and
// answers to the IoHost questions chosen by the test.
class FakeHost : public SilentProcessor, public family::IoHost
{
public:
    explicit FakeHost (bool withMatch = true)
        : SilentProcessor (BusesProperties()
                               .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "STATE", layout()), hasMatch (withMatch)
    {
        // The stage receives pointers to the values inside `parameters`, so the parameters must be
        // built first and outlive it. The member order ensures both: `parameters` is declared
        // before `io`, hence constructed earlier and destroyed later. The IDs must match those in
        // layout(), as an unknown ID yields a null pointer.
        io.attach (parameters.getRawParameterValue ("inGain"), parameters.getRawParameterValue ("out"),
                   parameters.getRawParameterValue ("gainMatch"), parameters.getRawParameterValue ("bypass"), nullptr);
    }

    // Static because it runs while `parameters` is still being constructed. It adds "gainMatch"
    // whatever `hasMatch` says; that flag changes just the answer of ioHasMatch().
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "inGain", 1 }, "In", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "out", 1 }, "Out", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gainMatch", 1 }, "Gain Match", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        return l;
    }

    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    const char* ioOutputId() const override { return "out"; }
    bool ioHasMatch() const override { return hasMatch; }
    bool ioDark() const override { return dark; }

    const juce::String getName() const override { return "Fake"; }

    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    bool hasMatch;
    // Public and plain, so a test can change the answer of ioDark() at any time.
    bool dark = false;
};

// A processor that knows nothing of the kit.
class PlainProcessor : public SilentProcessor
{
public:
    PlainProcessor() : SilentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {}

    const juce::String getName() const override { return "Plain"; }
};

// A left-button press at `position` (local coordinates of `target`).
inline juce::MouseEvent pressAt (juce::Component& target, juce::Point<float> position)
{
    // One time and one position serve for both the event and its mouse-down, which with a click
    // count of 1 and no drag makes a fresh single press. The event is meant to be handed straight
    // to a component's mouseDown, so no window is needed.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, 1, false);
}
} // namespace tq::test
