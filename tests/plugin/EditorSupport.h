#pragma once

#include "PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tq::test
{
// A synthetic left-button mouse event at (x, y) in `target`'s own pixels.
inline juce::MouseEvent mouseAt (juce::Component& target, float x, float y, int clicks = 1)
{
    const juce::Point<float> position (x, y);
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             position,
             now,
             clicks,
             false };
}

// Clicks a button the way the framework delivers a click: through the message loop.
inline void click (juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// What the host hears: gestures and value changes, by parameter index.
struct HostLog : juce::AudioProcessorListener
{
    enum class Kind
    {
        begin,
        change,
        end
    };
    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ Kind::change, index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::begin, index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::end, index, 0.0f });
    }

    int count (Kind kind, int index) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind && e.index == index ? 1 : 0;
        return n;
    }

    // True when every begin is closed by an end before the next begin, and none is left open.
    bool gesturesPaired() const
    {
        int open = 0;
        for (const auto& e : events)
        {
            if (e.kind == Kind::begin && ++open > 1)
                return false;
            if (e.kind == Kind::end && --open < 0)
                return false;
        }
        return open == 0;
    }

    std::vector<Event> events;
};
} // namespace tq::test
