// xwatch: logs every top-level window as it is mapped, one line "map 0xID NAME" on stdout, flushed at once, until
// it is killed. It prints "ready" when it listens, so a test can start the program after that and know that no
// window it shows, however briefly, goes unseen.
//
// Every window created on the root is watched itself (StructureNotify), so its mapping is seen also when a window
// manager has put it into a frame of its own; only the program's windows are logged (those with a WM_CLASS), not
// the manager's frames. Without a window manager the root's SubstructureNotify events would see them all as well.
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

bool hasClass(Display *display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

void logMap(Display *display, Window window, bool overrideRedirect)
{
    if (!hasClass(display, window))
        return;
    std::printf("map 0x%lx %s%s\n", window, overrideRedirect ? "(popup) " : "", titleOf(display, window).c_str());
    std::fflush(stdout);
}

// Starts watching a new top-level window. If it was mapped before we listened, that mapping is logged here.
void watch(Display *display, Window window)
{
    XSelectInput(display, window, StructureNotifyMask);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state == IsUnmapped)
        return;
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, MapNotify, &event))
        XPutBackEvent(display, &event);  // seen in time: logged by the loop
    else
        logMap(display, window, attributes.override_redirect);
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

    const Window root = DefaultRootWindow(display);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root)
            watch(display, event.xcreatewindow.window);
        // Each mapping once: as the window's own event, not again as the root's.
        else if (event.type == MapNotify && event.xmap.event == event.xmap.window)
            logMap(display, event.xmap.window, event.xmap.override_redirect);
    }
}
