// xwatch: logs every top-level window as it is mapped, one line "map 0xID NAME" on stdout, flushed at once, until
// it is killed. It prints "ready" when it listens, so a test can start the program after that and know that no
// window it shows, however briefly, goes unseen. Without a window manager every top-level window is a child of
// the root window, so the root's SubstructureNotify events see them all.
#include "XHelper.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <string>

namespace {

// The window's title: _NET_WM_NAME (UTF-8, what Qt sets) or else WM_NAME.
std::string titleOf(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data)
            == Success && data) {
        const bool found = type == utf8;
        if (found)
            title.assign(reinterpret_cast<char *>(data), items);
        XFree(data);
        if (found)
            return title;
    }
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// A window may be gone by the time we ask for its title; that is no reason to stop watching.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

int main(int argc, char *[])
{
    const char *program = "xwatch";
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", program);
        return 2;
    }
    Display *display = xhelper::openDisplay(program);
    XSetErrorHandler(ignoreXError);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify)
            continue;
        const Window window = event.xmap.window;
        std::printf("map 0x%lx %s%s\n", window, event.xmap.override_redirect ? "(popup) " : "",
                    titleOf(display, window).c_str());
        std::fflush(stdout);
    }
}
