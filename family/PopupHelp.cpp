/*
 * Decides whether a tooltip may appear and can print a list of the controls with their help texts.
 * A tooltip request goes from getTipFor() through tipAllowed() to helpOn(), which answers from one
 * static cache and reads the settings only when that is stale. The detail functions take the time
 * as an argument, and the public ones pass the millisecond counter. The cache is shared by all
 * windows and has no lock.
 */
#include "PopupHelp.h"

#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace family
{
namespace
{
struct HelpCache
{
    bool cached = true;
    juce::uint32 lastRead = 0; // 0: never read
};

HelpCache& helpCache()
{
    static HelpCache cache;
    return cache;
}

// The millisecond counter can be 0, for instance when it wraps, but lastRead uses 0 for "never
// read". Storing 1 instead costs one millisecond of accuracy.
juce::uint32 nonZero (juce::uint32 t) noexcept
{
    return t != 0 ? t : 1;
}
} // namespace

namespace detail
{
bool helpOnAt (juce::uint32 now)
{
    auto& cache = helpCache();
    // Unsigned subtraction stays right when the counter wraps: a read 100 ms before the wrap and a
    // call 200 ms after it give 300, so the cached answer is used. An age of exactly 500 still
    // counts as fresh.
    if (cache.lastRead != 0 && (juce::uint32) (now - cache.lastRead) <= 500)
        return cache.cached;

    cache.cached = readBoolSetting (helpSettingsOptions(), "help", true);
    cache.lastRead = nonZero (now);
    return cache.cached;
}

void refreshHelpCacheAt (bool on, juce::uint32 now)
{
    auto& cache = helpCache();
    cache.cached = on;
    cache.lastRead = nonZero (now);
}

void clearHelpCache()
{
    // Only the time is cleared; the old answer stays in place but is not returned before a new
    // read.
    helpCache().lastRead = 0;
}
} // namespace detail

bool helpOn()
{
    return detail::helpOnAt (juce::Time::getMillisecondCounter());
}

void refreshHelpCache (bool on)
{
    detail::refreshHelpCacheAt (on, juce::Time::getMillisecondCounter());
}

void setHelpOn (bool on)
{
    writeSetting (helpSettingsOptions(), "help", on);
    refreshHelpCache (on);
}

//==============================================================================
void auditTooltips (juce::Component& parent, int depth)
{
    for (auto* child : parent.getChildren())
    {
        // Skipping a hidden or tiny component skips everything inside it too, as the recursion
        // comes further down.
        if (! child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
            continue;

        auto* client = dynamic_cast<juce::TooltipClient*> (child);
        auto* button = dynamic_cast<juce::Button*> (child);
        const bool control = dynamic_cast<juce::Slider*> (child) != nullptr || button != nullptr ||
            dynamic_cast<juce::ComboBox*> (child) != nullptr || client != nullptr;

        if (control)
        {
            const auto tip = client != nullptr ? client->getTooltip() : juce::String();
            // A slider's inner parts, such as its text box, are not reported for lacking a text of
            // their own.
            if (tip.isEmpty() && dynamic_cast<juce::Slider*> (child->getParentComponent()) != nullptr)
                continue;

            // These strings are named locals because printf() gets raw pointers into them, which
            // must stay valid during the call.
            const juce::String indent = juce::String::repeatedString ("  ", depth);
            const juce::String buttonText = button != nullptr ? button->getButtonText() : juce::String();
            std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n", indent.toRawUTF8(), typeid (*child).name(),
                         child->getX(), child->getY(), child->getWidth(), child->getHeight(), buttonText.toRawUTF8(),
                         tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        }

        auditTooltips (*child, depth + 1);
    }
}

//==============================================================================
HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 700)
{
    auditor.target = parent;
    // The delay lets the caller finish building the parent before its children are listed.
    if (std::getenv ("TQ_TIPS") != nullptr)
        auditor.startTimer (120);
}

bool HelpTooltipWindow::isHelpButton (const juce::Component& c)
{
    return c.getName() == "help" && dynamic_cast<const juce::Button*> (&c) != nullptr;
}

bool HelpTooltipWindow::tipAllowed (juce::Component& c)
{
    // The help button is tested first, so it needs no settings lookup.
    return isHelpButton (c) || helpOn();
}

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    // An empty tip makes the tooltip window show nothing.
    return tipAllowed (c) ? juce::TooltipWindow::getTipFor (c) : juce::String();
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Makes the audit run once. The target may have been deleted during the delay; the safe
    // pointer is then null.
    stopTimer();
    auto* t = target.getComponent();
    if (t == nullptr)
        return;

    std::printf ("--- help text audit of %s (%dx%d)\n", typeid (*t).name(), t->getWidth(), t->getHeight());
    auditTooltips (*t, 0);
    std::fflush (stdout);
}
} // namespace family
