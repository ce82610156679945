// xclose WINDOW: asks a top-level window to close as a window manager's close box does, by sending it
// WM_PROTOCOLS/WM_DELETE_WINDOW. Under a bare X server (Xvfb) there is no window manager to do it, and xdotool
// can only destroy or kill, which no real user does. Exit status: 0 sent, 1 the window is gone or does not take
// WM_DELETE_WINDOW, 2 usage.
#include "XHelper.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>

int main(int argc, char *argv[])
{
    const char *program = "xclose";
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", program);
        return 2;
    }
    const Window window = xhelper::parseWindow(program, argv[1]);
    Display *display = xhelper::openDisplay(program);
    xhelper::exitOnXError(program);

    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    // A window manager only sends the message to clients that asked for it; so do we.
    Atom *offered = nullptr;
    int count = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(display, window, &offered, &count)) {
        for (int i = 0; i < count; ++i)
            takesDelete = takesDelete || offered[i] == deleteWindow;
        XFree(offered);
    }
    if (!takesDelete) {
        std::fprintf(stderr, "%s: window 0x%lx does not take WM_DELETE_WINDOW\n", program, window);
        XCloseDisplay(display);
        return 1;
    }

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
