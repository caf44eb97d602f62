// Asks a top-level X11 window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW client message. There is no window manager under a bare Xvfb to do it, and
// killing the process would skip the application's own shutdown, which is what the test is for.
//
// Usage: velmora-window-close <window id, e.g. 0x400007>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }

    const auto window = (Window) std::strtoul (argv[1], nullptr, 0);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
