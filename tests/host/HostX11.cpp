/*
 * Each query opens its own display connection and closes it before returning, so callers hold no
 * Xlib object. The error handler is process-wide: once prepareForWindows has installed it, a
 * failing request is logged and control returns to the call that made it. grabWindow depends on
 * that, turning a zero or null result into false instead of losing the process.
 */
#include "HostX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace tq::host::x11
{
namespace
{
int forgivingErrorHandler (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error ignored: code %d, request %d\n", (int) event->error_code, (int) event->request_code);
    return 0;
}
} // namespace

void prepareForWindows()
{
    XInitThreads();
    XSetErrorHandler (forgivingErrorHandler);
}

bool displayAvailable()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

bool grabWindow (unsigned long window, int& width, int& height, std::vector<uint32_t>& pixels)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    bool ok = false;
    XWindowAttributes attributes {};
    // XGetImage fails with BadMatch on an unmapped window, hence the IsViewable check first. Width
    // and height are already written if the image then fails, so they mean nothing when false is
    // returned.
    if (XGetWindowAttributes (display, (Window) window, &attributes) != 0 && attributes.map_state == IsViewable)
    {
        width = attributes.width;
        height = attributes.height;
        // IncludeInferiors is implied for a window's own image: child windows
        // of the same depth (the plug-in's view) are part of what is returned.
        if (XImage* image = XGetImage (display, (Window) window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes,
                                       ZPixmap))
        {
            pixels.resize ((size_t) width * (size_t) height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[(size_t) y * (size_t) width + (size_t) x] = (uint32_t) XGetPixel (image, x, y) & 0xffffffu;
            XDestroyImage (image);
            ok = true;
        }
    }
    XCloseDisplay (display);
    return ok;
}
} // namespace tq::host::x11
