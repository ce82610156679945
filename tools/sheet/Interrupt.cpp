#include "tools/sheet/Interrupt.h"

#include <csignal>
#include <cstdlib>
#include <iterator>

namespace velmo::admin::sheet {

namespace {

volatile std::sig_atomic_t g_received = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];

extern "C" void onSignal(int signal)
{
    g_received = signal;
}

} // namespace

InterruptGuard::InterruptGuard()
{
    g_received = 0;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // the write goes on until it looks at the flag
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptGuard::~InterruptGuard()
{
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

int InterruptGuard::received()
{
    return g_received;
}

void InterruptGuard::endBy(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // only if the signal was blocked
}

} // namespace velmo::admin::sheet
