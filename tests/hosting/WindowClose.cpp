// Asks a top-level X11 window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW client message. There is no window manager under a bare Xvfb to do it, and
// killing the process would skip the application's own shutdown, which is what the test is for.
//
// JUCE looks the protocol and window-manager atoms up without creating them when it opens its
// window, and sets no WM_PROTOCOLS when they do not exist yet; some of its later requests (reading
// WM_STATE, for one) even fail on a missing atom, which ends the process. On a real desktop the
// window manager has created them long before. "--intern" creates them, so it must run before the
// application starts, on a server that keeps its atoms when the last client leaves (Xvfb -noreset).
//
// Usage: velmora-window-close --intern
//        velmora-window-close <window id, e.g. 0x400007>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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
        bool made = protocols != None && deleteWindow != None;
        for (const char* name :
             { "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS",
               "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
            made = made && XInternAtom (display, name, False) != None;
        XCloseDisplay (display);
        return made ? 0 : 1;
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
