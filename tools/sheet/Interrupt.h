// Ctrl+C (SIGINT), SIGTERM and SIGHUP during a long write: while a guard lives, they only raise a flag that the
// write checks between lines, so it can stop, drop the files written aside and then end the process by the same
// signal (raise() after restoring the default action), as the shell and the caller expect of an interrupted
// command. Without the guard the signal would end the process mid-write, skipping that clean-up.
#pragma once

namespace velmo::admin::sheet {

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();  // puts the previous handlers back
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

    // The signal that arrived, or 0.
    static int received();
    // Ends the process by `signal` with its default action.
    [[noreturn]] static void endBy(int signal);
};

} // namespace velmo::admin::sheet
