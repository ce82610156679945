// Preloaded into velmo-admin by the kill tests (LD_PRELOAD): counts the calls by which a program makes its writes
// durable or visible (write, pwrite, fsync, fdatasync, unlink, rename, ftruncate, and send/recv on a socket) and
// kills the process with SIGKILL at the N-th, N from $VELMO_KILL_AT_CALL. Run for N = 1, 2, ... this stops the
// program at every boundary of its commit in turn. With $VELMO_CALL_COUNT_FILE set, the count is written there at a
// normal exit, so a test learns how many calls a whole run makes.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_target{-1};

long target()
{
    long t = g_target.load();
    if (t < 0) {
        const char *e = std::getenv("VELMO_KILL_AT_CALL");
        t = e ? std::atol(e) : 0;
        g_target.store(t);
    }
    return t;
}

void tick()
{
    const long n = ++g_calls;
    if (n == target())
        ::syscall(SYS_kill, ::getpid(), SIGKILL);
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct CountAtExit {
    ~CountAtExit()
    {
        if (const char *file = std::getenv("VELMO_CALL_COUNT_FILE")) {
            if (FILE *f = std::fopen(file, "w")) {
                std::fprintf(f, "%ld\n", g_calls.load());
                std::fclose(f);
            }
        }
    }
} g_countAtExit;

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n)
{
    static auto f = real<ssize_t (*)(int, const void *, size_t)>("write");
    tick();
    return f(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    static auto f = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    tick();
    return f(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
    static auto f = real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    tick();
    return f(fd, buf, n, at);
}

int fsync(int fd)
{
    static auto f = real<int (*)(int)>("fsync");
    tick();
    return f(fd);
}

int fdatasync(int fd)
{
    static auto f = real<int (*)(int)>("fdatasync");
    tick();
    return f(fd);
}

int ftruncate(int fd, off_t size)
{
    static auto f = real<int (*)(int, off_t)>("ftruncate");
    tick();
    return f(fd, size);
}

int ftruncate64(int fd, off64_t size)
{
    static auto f = real<int (*)(int, off64_t)>("ftruncate64");
    tick();
    return f(fd, size);
}

int unlink(const char *path)
{
    static auto f = real<int (*)(const char *)>("unlink");
    tick();
    return f(path);
}

int rename(const char *from, const char *to)
{
    static auto f = real<int (*)(const char *, const char *)>("rename");
    tick();
    return f(from, to);
}

ssize_t send(int fd, const void *buf, size_t n, int flags)
{
    static auto f = real<ssize_t (*)(int, const void *, size_t, int)>("send");
    tick();
    return f(fd, buf, n, flags);
}

ssize_t recv(int fd, void *buf, size_t n, int flags)
{
    static auto f = real<ssize_t (*)(int, void *, size_t, int)>("recv");
    tick();
    return f(fd, buf, n, flags);
}

} // extern "C"
