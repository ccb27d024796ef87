#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// Whether pop-up help is on ("help" in the shared settings file, default true).
// The answer is cached for 500 ms so that asking for tips reads the file at most
// about twice a second.
bool helpOn();

// The help switch: writes "help" to the shared settings file, saves it and
// refreshes the cache, so the next helpOn() answers the new value at once.
void setHelpOn (bool on);

// Makes the next helpOn() answer `on` without reading the file.
void refreshHelpCache (bool on);

namespace detail
{
// helpOn() and refreshHelpCache() at a given millisecond-counter time.
bool helpOnAt (juce::uint32 now);
void refreshHelpCacheAt (bool on, juce::uint32 now);
// Forgets the cached answer, so the next helpOn() reads the file.
void clearHelpCache();
} // namespace detail

// Prints one line per control below `parent` (type, position, size, button text,
// help text or "NO HELP TEXT"), indented two spaces per level.
void auditTooltips (juce::Component& parent, int depth);

// Shows a control's help text after the usual delay while help is on. The help
// button explains itself even with help off; it is recognised as a juce::Button
// named "help" (the kit cannot see the product's HelpButton class).
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    // Adds itself to `parent`; with TQ_TIPS in the environment (any value) it
    // prints the help-text audit of `parent` 120 ms later.
    explicit HelpTooltipWindow (juce::Component* parent);

    juce::String getTipFor (juce::Component& c) override;

    // Whether a tip may be shown for `c` now.
    static bool tipAllowed (juce::Component& c);
    static bool isHelpButton (const juce::Component& c);

    struct Auditor : public juce::Timer
    {
        void timerCallback() override;
        juce::Component::SafePointer<juce::Component> target;
    };

    Auditor auditor;
};
} // namespace family
