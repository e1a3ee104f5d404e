#include "workerdispatcher.h"

#include <QCoreApplication>

#include <chrono>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Qt Core's count of events posted and not yet sent, in every thread (what
// its own dispatchers answer to hasPendingEvents).
extern uint Q_CORE_EXPORT qGlobalPostedEventsCount();

WorkerDispatcher::WorkerDispatcher(QObject *parent) : TimerDispatcher(parent) {}

WorkerDispatcher::~WorkerDispatcher() = default;

namespace {
// Sleeps while *word holds expected, at most until due (none: no limit).
void futexWait(std::atomic<int> *word, int expected, const struct timespec *timeout)
{
    syscall(SYS_futex, reinterpret_cast<int *>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futexWake(std::atomic<int> *word)
{
    syscall(SYS_futex, reinterpret_cast<int *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
} // namespace

bool WorkerDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    emit awake();
    QCoreApplication::sendPostedEvents();
    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    bool sent = timers && mTimers.activate();
    if (!sent && (flags & QEventLoop::WaitForMoreEvents)) {
        emit aboutToBlock();
        DispatcherTimers::Clock::time_point due;
        const bool limited = timers && mTimers.next(&due);
        // A wake-up given since the last call returned ends the wait at once:
        // the caller looked at its queues before it called, and the item
        // behind that wake-up may have come after the look.
        while (mWake.load(std::memory_order_acquire) == kNone) {
            if (!limited) {
                futexWait(&mWake, kNone, nullptr);
                continue;
            }
            const auto left = due - DispatcherTimers::Clock::now();
            if (left <= DispatcherTimers::Clock::duration::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            struct timespec timeout;
            timeout.tv_sec = time_t(ns / 1000000000);
            timeout.tv_nsec = long(ns % 1000000000);
            futexWait(&mWake, kNone, &timeout);
        }
        emit awake();
        // As Qt's own dispatchers do: timers due by now fire before returning;
        // posted events wait for the next call.
        if (timers)
            mTimers.activate();
        sent = true;
    }
    // The wake-ups given so far are used up here, as the call returns, and
    // not earlier: the caller looks at its queues again after this, and the
    // next call sends the posted events before it waits. Taken with an
    // exchange, so that the item behind a wake-up taken here is seen by
    // that look.
    mWake.exchange(kNone, std::memory_order_acq_rel);
    return sent;
}

bool WorkerDispatcher::hasPendingEvents()
{
    return qGlobalPostedEventsCount() > 0;
}

void WorkerDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    Q_UNUSED(notifier)
    qWarning("WorkerDispatcher: this thread cannot watch sockets");
}

void WorkerDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    Q_UNUSED(notifier)
}

void WorkerDispatcher::wakeUp()
{
    // Only the first wake-up since the thread last looked needs the system
    // call; the thread rereads the word before every sleep.
    if (mWake.exchange(kWoken, std::memory_order_acq_rel) == kNone)
        futexWake(&mWake);
}

void WorkerDispatcher::interrupt()
{
    // The thread only ever blocks in processEvents: ending that wait is all
    // an interruption needs.
    wakeUp();
}

void WorkerDispatcher::flush() {}
