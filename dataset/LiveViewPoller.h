// How an open dataset learns of other clerks' saves without the clerk doing anything. A timer asks the table a few
// times a second whether another connection committed (one cheap query a tick), and the table's own wake (a server
// that pushes news of commits) brings the next tick forward; each tick also runs the table's idle work (counting,
// correcting position estimates) in slices short enough that typing and scrolling never wait for them, back to back
// while work remains.
//
// What a tick finds is handed to the dataset, which alone decides what the clerk sees: positions corrected are
// followed, and a view another clerk changed (or one whose save in doubt nobody retries) is marked stale and re-read.
// Never under the clerk's hands: idle work, corrections and re-reads wait while a record is pending (the dataset is
// not browsing), and a re-read waits while a modal box runs its own loop, so a question about the current record is
// still about the record it shows when it is answered. A table that is busy or gone makes a tick give up quietly; the
// next one asks again.
//
// Without an application object there is no loop to show a change in (and Qt refuses timers there): the poller then
// never ticks by itself, and pollNow() is the only tick.
#pragma once

#include <memory>

class QTimer;

namespace velmo::engine {
class Table;
}

class LiveViewPoller {
public:
    // What the poller asks of its dataset and tells it.
    class Owner {
    public:
        virtual bool browsing() const = 0;    // open and nothing pending: the view may change
        virtual void followPositions() = 0;   // the table may have corrected where rows stand: follow the record
        virtual bool viewStale() const = 0;   // the view is behind the table already
        virtual void markViewStale() = 0;
        virtual void catchUp() = 0;           // re-read a stale view (it keeps it stale when that fails)

    protected:
        ~Owner() = default;
    };

    explicit LiveViewPoller(Owner &owner);
    ~LiveViewPoller();
    LiveViewPoller(const LiveViewPoller &) = delete;
    LiveViewPoller &operator=(const LiveViewPoller &) = delete;

    // Starts polling `table` (which must outlive stop() or the poller) and asks for its wake.
    void start(velmo::engine::Table &table);
    void stop();
    // One tick now, as the timer would run it; nothing when stopped. For tests, which need not wait for the timer to
    // see what a tick does, or that it does nothing.
    void pollNow();

private:
    void tick();

    Owner &m_owner;
    velmo::engine::Table *m_table = nullptr;
    std::unique_ptr<QTimer> m_timer;
};
