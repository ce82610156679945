#include "XHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace xhelper {

namespace {

const char *g_program = "x-helper";

int onXError(Display *display, XErrorEvent *event)
{
    char text[256];
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "%s: X error: %s (resource 0x%lx)\n", g_program, text, event->resourceid);
    std::exit(1);
}

} // namespace

Display *openDisplay(const char *program)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        const char *name = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open display '%s'\n", program, name ? name : "");
        std::exit(1);
    }
    return display;
}

Window parseWindow(const char *program, const char *text)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || id == 0) {
        std::fprintf(stderr, "%s: '%s' is not a window id\n", program, text);
        std::exit(2);
    }
    return static_cast<Window>(id);
}

void exitOnXError(const char *program)
{
    g_program = program;
    XSetErrorHandler(onXError);
}

} // namespace xhelper
