#pragma once

#include <cstdint>
#include <vector>

// The little Xlib a console host needs. Kept apart from JUCE's headers because
// Xlib's macros clash with JUCE names.
namespace tq::host::x11
{
// Must run before any other X call in the process: makes Xlib thread-safe and
// installs an error handler that logs and carries on. JUCE installs both only
// in full applications; without them a plug-in window dies under Xvfb.
void prepareForWindows();

// True when a display can be opened.
bool displayAvailable();

// Reads the current contents of a window (with its child windows) as 0xRRGGBB
// pixels. Returns false when the window cannot be read.
bool grabWindow (unsigned long window, int& width, int& height, std::vector<uint32_t>& pixels);
} // namespace tq::host::x11
