// Asks a top-level X11 window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW client message. There is no window manager under a bare Xvfb to do it, and
// killing the process would skip the application's own shutdown, which is what the test is for.
//
// JUCE looks the protocol atoms up without creating them when it opens its window, and sets no
// WM_PROTOCOLS when they do not exist yet; on a real desktop the window manager has created them
// long before. "--intern" creates them, so it must run before the application starts, on a server
// that keeps its atoms when the last client leaves (Xvfb -noreset).
//
// Usage: velmora-window-close --intern
//        velmora-window-close <window id, e.g. 0x400007>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    const auto protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    if (std::strcmp (argv[1], "--intern") == 0)
    {
        XCloseDisplay (display);
        return protocols != None && deleteWindow != None ? 0 : 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) std::strtoul (argv[1], nullptr, 0);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
