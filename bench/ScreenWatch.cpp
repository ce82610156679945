#include "bench/ScreenWatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QElapsedTimer>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Status, Bool…) would clash with Qt's names, so it comes last and stays in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo::bench {

namespace {

Display *dpy(void *d)
{
    return static_cast<Display *>(d);
}

// A window that went away between finding and reading it is an ordinary event here, not a fault to die of.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

bool displayTaken(int n)
{
    return QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n));
}

} // namespace

bool showsText(const Pixels &pixels, int minDark)
{
    std::size_t dark = 0, light = 0;
    for (const std::uint32_t p : pixels) {
        const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        const int luma = (r * 299 + g * 587 + b * 114) / 1000;
        // Text is near black; a selection's blue and a grid line's grey are far lighter than this.
        if (luma < 80)
            ++dark;
        else if (luma > 180)
            ++light;
    }
    return dark >= std::size_t(minDark) && light * 2 >= pixels.size();
}

VirtualScreen::VirtualScreen(int width, int height)
{
    for (int n = 90; n < 190; ++n) {
        if (displayTaken(n))
            continue;
        const QByteArray display = ":" + QByteArray::number(n);
        const QByteArray screen = QByteArray::number(width) + "x" + QByteArray::number(height) + "x24";
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("cannot fork for Xvfb");
        if (pid == 0) {
            // The server's chatter would only bury the bench's own lines.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", display.constData(), "-screen", "0", screen.constData(), "-nolisten", "tcp", "-br",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                    throw std::runtime_error("Xvfb is not installed (Debian: apt install xvfb)");
                break;  // the display was taken after all: try the next one
            }
            if (Display *d = XOpenDisplay(display.constData())) {
                XCloseDisplay(d);
                m_pid = pid;
                m_display = QString::fromLatin1(display);
                return;
            }
            QThread::msleep(20);
        }
        if (m_pid < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    throw std::runtime_error("no free X display for Xvfb between :90 and :189");
}

VirtualScreen::~VirtualScreen()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

ScreenReader::ScreenReader(const QString &display) : m_name(display)
{
    XSetErrorHandler(ignoreXError);
    m_display = XOpenDisplay(display.toLatin1().constData());
    if (!m_display)
        throw std::runtime_error("cannot connect to the X display " + display.toStdString());
}

ScreenReader::~ScreenReader()
{
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

TopWindow ScreenReader::windowOf(pid_t pid)
{
    Display *d = dpy(m_display);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    TopWindow best;
    if (pidAtom == 0)
        return best;  // no client has named its process yet
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return best;
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                != Success
            || !data)
            continue;
        const long owner = items == 1 && format == 32 ? *reinterpret_cast<long *>(data) : -1;
        XFree(data);
        if (owner != pid)
            continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        if (a.width * a.height <= best.frame.width * best.frame.height)
            continue;
        best.id = children[i];
        best.frame = {a.x, a.y, a.width, a.height};
        char *name = nullptr;
        best.title = XFetchName(d, children[i], &name) && name ? QString::fromUtf8(name) : QString();
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return best;
}

Pixels ScreenReader::grab(unsigned long window, const Rect &r)
{
    Display *d = dpy(m_display);
    XImage *image = XGetImage(d, window, r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    Pixels pixels;
    pixels.reserve(std::size_t(r.width) * std::size_t(r.height));
    for (int y = 0; y < r.height; ++y) {
        if (image->bits_per_pixel == 32) {
            const auto *row = reinterpret_cast<const std::uint32_t *>(image->data + std::ptrdiff_t(y) * image->bytes_per_line);
            for (int x = 0; x < r.width; ++x)
                pixels.push_back(row[x] & 0xffffff);
        } else {
            for (int x = 0; x < r.width; ++x)
                pixels.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xffffff);
        }
    }
    XDestroyImage(image);
    return pixels;
}

void ScreenReader::xdotool(const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForStarted(5000))
        throw std::runtime_error("xdotool is not installed (Debian: apt install xdotool)");
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        throw std::runtime_error("xdotool " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: "
                                 + p.readAllStandardError().toStdString());
}

void ScreenReader::click(unsigned long window, int x, int y)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(x),
             QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

void ScreenReader::key(const QString &keys)
{
    xdotool({QStringLiteral("key"), keys});
}

void ScreenReader::move(unsigned long window, int x, int y)
{
    xdotool({QStringLiteral("windowmove"), QString::number(window), QString::number(x), QString::number(y)});
}

} // namespace velmo::bench
