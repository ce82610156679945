#include "dataset/LiveViewPoller.h"

#include "engine/Table.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {
// Often enough that a save shows within a quarter of a second with its re-read where no push wakes the view sooner
// (a SQLite file: watching it for change notices was tried and brought no save forward in the real window). An idle
// tick is one cheap query (on SQLite, PRAGMA data_version, a few microseconds), so even seven a second leave an idle
// window at next to no CPU.
constexpr int kIntervalMs = 150;
// An idle-work slice: short enough that a keystroke never waits for it.
constexpr int kIdleSliceMs = 8;
} // namespace

LiveViewPoller::LiveViewPoller(Owner &owner) : m_owner(owner) {}

LiveViewPoller::~LiveViewPoller() = default;

void LiveViewPoller::start(velmo::engine::Table &table)
{
    m_table = &table;
    if (!QCoreApplication::instance())
        return;
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { tick(); });
    }
    m_timer->start(kIntervalMs);
    // The wake comes from inside the engine's own handling of its socket: it only queues the tick (dropped with the
    // timer, should the poller go first).
    QTimer *timer = m_timer.get();
    table.wakeOnChange([this, timer] { QTimer::singleShot(0, timer, [this] { tick(); }); });
}

void LiveViewPoller::stop()
{
    if (m_timer)
        m_timer->stop();
    m_table = nullptr;
}

void LiveViewPoller::pollNow()
{
    tick();
}

void LiveViewPoller::tick()
{
    if (!m_table)
        return;
    try {
        if (m_owner.browsing() && m_table->hasIdleWork()) {
            m_table->doIdleWork(kIdleSliceMs);
            if (m_timer)
                m_timer->setInterval(m_table->hasIdleWork() ? 0 : kIntervalMs);
        }
        if (m_owner.browsing())
            m_owner.followPositions();
    } catch (...) {
        if (m_timer)
            m_timer->setInterval(kIntervalMs);  // a busy file: try again at the next tick
    }
    if (!m_table)
        return;  // what the dataset showed of the corrections closed it
    // A save in doubt nobody retries is asked about as soon as the server answers, not at the clerk's next write.
    if (m_owner.browsing() && m_table->writeInDoubt())
        m_owner.markViewStale();
    if (!m_owner.viewStale()) {
        try {
            if (m_table->changedElsewhere())
                m_owner.markViewStale();
        } catch (...) {
            return;  // a busy or vanished file: ask again at the next tick
        }
    }
    if (m_owner.browsing() && QThread::currentThread()->loopLevel() <= 1)
        m_owner.catchUp();
}
