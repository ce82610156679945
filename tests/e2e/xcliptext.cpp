// xcliptext [CLIPBOARD|PRIMARY]: prints the text of an X selection (CLIPBOARD unless told, as UTF-8) and exits;
// used to read a message box's text after it was copied from the box. The selection lives in its owner's process,
// so this asks the owner and waits at most a few seconds for the answer. Exit status: 0 printed, 1 no owner, no
// text, or no answer in time, 2 usage.
#include "XHelper.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

bool waitForEvent(Display *display, int milliseconds)
{
    if (XPending(display))
        return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    return poll(&fd, 1, milliseconds) > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *program = "xcliptext";
    const char *selection = argc == 2 ? argv[1] : "CLIPBOARD";
    if (argc > 2 || (std::strcmp(selection, "CLIPBOARD") != 0 && std::strcmp(selection, "PRIMARY") != 0)) {
        std::fprintf(stderr, "usage: %s [CLIPBOARD|PRIMARY]\n", program);
        return 2;
    }
    Display *display = xhelper::openDisplay(program);
    xhelper::exitOnXError(program);

    const Atom clipboard = XInternAtom(display, selection, False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom target = XInternAtom(display, "XCLIPTEXT_RESULT", False);
    if (XGetSelectionOwner(display, clipboard) == None) {
        std::fprintf(stderr, "%s: the clipboard is empty (no owner)\n", program);
        return 1;
    }

    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, clipboard, utf8, target, window, CurrentTime);
    XFlush(display);

    for (int waited = 0; waited < 5000; waited += 100) {
        if (!waitForEvent(display, 100))
            continue;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionNotify)
                continue;
            if (event.xselection.property == None) {
                std::fprintf(stderr, "%s: the clipboard holds no text\n", program);
                return 1;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(display, window, target, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data);
            if (type == XInternAtom(display, "INCR", False)) {
                std::fprintf(stderr, "%s: the clipboard text is too large\n", program);
                return 1;
            }
            if (data) {
                std::fwrite(data, 1, items, stdout);
                XFree(data);
            }
            XCloseDisplay(display);
            return 0;
        }
    }
    std::fprintf(stderr, "%s: the clipboard owner did not answer\n", program);
    return 1;
}
