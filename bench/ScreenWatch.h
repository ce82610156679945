// Watching programs from the screen, as a clerk sees them: a virtual X server (Xvfb) of the bench's own on a free
// display, a client connection to it that finds a process's top-level window and reads the pixels of a rectangle
// of it (XGetImage), and the clerk's hands (xdotool: a click, a key). The program being watched is never asked
// anything; what counts is what reached its window.
//
// Pixels are read from the window itself, so a rectangle is in the window's own coordinates; a window must be mapped
// and not covered for its pixels to mean anything (the benches never let windows overlap).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace velmo::bench {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pixels of a rectangle as 0xRRGGBB, row by row; empty when they could not be read.
using Pixels = std::vector<std::uint32_t>;

// Whether the pixels show text: at least `minDark` pixels dark enough to be text (not a grid line or a selection's
// colour) on a mostly light ground, so a window mapped but not yet painted (black on Xvfb) shows none.
bool showsText(const Pixels &pixels, int minDark);

class VirtualScreen {
public:
    // Starts Xvfb on the first free display from :90 on, `width` x `height` at 24 bits; returns once a client can
    // connect. Throws std::runtime_error when Xvfb is missing or will not start.
    VirtualScreen(int width, int height);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;

    QString display() const { return m_display; }  // ":93"

private:
    pid_t m_pid = -1;
    QString m_display;
};

struct TopWindow {
    unsigned long id = 0;  // 0: none yet
    QString title;
    Rect frame;  // on the screen
};

class ScreenReader {
public:
    // Connects to `display`; throws std::runtime_error when it cannot.
    explicit ScreenReader(const QString &display);
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    // The mapped top-level window of the process `pid` (by _NET_WM_PID), the largest when it has several; id 0
    // when it shows none yet.
    TopWindow windowOf(pid_t pid);
    // The pixels of `r` in `window`; empty when the window is not (or no longer) viewable.
    Pixels grab(unsigned long window, const Rect &r);

    // The clerk's hands, through xdotool on the same display: a click at (x, y) of `window`, then keys such as
    // "ctrl+End" to the window holding the focus. Throw std::runtime_error when xdotool fails.
    void click(unsigned long window, int x, int y);
    void key(const QString &keys);
    // Moves `window` so its top-left corner is at (x, y) of the screen (there is no window manager to refuse).
    void move(unsigned long window, int x, int y);

private:
    void xdotool(const QStringList &arguments);
    void *m_display = nullptr;  // Display *, kept out of this header with Xlib's macros
    QString m_name;
};

} // namespace velmo::bench
