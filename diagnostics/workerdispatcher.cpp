#include "workerdispatcher.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Qt Core's count of events posted and not yet sent, in every thread (what
// its own dispatchers answer to hasPendingEvents).
extern uint Q_CORE_EXPORT qGlobalPostedEventsCount();

WorkerDispatcher::WorkerDispatcher(QObject *parent) : QAbstractEventDispatcher(parent) {}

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
    bool sent = timers && activateTimers();
    if (!sent && (flags & QEventLoop::WaitForMoreEvents)) {
        emit aboutToBlock();
        Clock::time_point due;
        const bool limited = timers && nextTimer(&due);
        // A wake-up given since the last call returned ends the wait at once:
        // the caller looked at its queues before it called, and the item
        // behind that wake-up may have come after the look.
        while (mWake.load(std::memory_order_acquire) == kNone) {
            if (!limited) {
                futexWait(&mWake, kNone, nullptr);
                continue;
            }
            const Clock::duration left = due - Clock::now();
            if (left <= Clock::duration::zero())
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
            activateTimers();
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

void WorkerDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    mTimers.push_back(
        {timerId, interval, timerType, object, Clock::now() + std::chrono::milliseconds(interval), false});
}

bool WorkerDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(mTimers.begin(), mTimers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (it == mTimers.end())
        return false;
    mTimers.erase(it);
    return true;
}

bool WorkerDispatcher::unregisterTimers(QObject *object)
{
    const auto end =
        std::remove_if(mTimers.begin(), mTimers.end(), [object](const Timer &t) { return t.object == object; });
    const bool any = end != mTimers.end();
    mTimers.erase(end, mTimers.end());
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> WorkerDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer &t : mTimers) {
        if (t.object == object)
            list.append(TimerInfo(t.id, t.interval, t.type));
    }
    return list;
}

int WorkerDispatcher::remainingTime(int timerId)
{
    for (const Timer &t : mTimers) {
        if (t.id == timerId)
            return int(std::max<qint64>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(t.due - Clock::now()).count()));
    }
    return -1;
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

bool WorkerDispatcher::activateTimers()
{
    if (mTimers.empty())
        return false;
    const Clock::time_point now = Clock::now();
    // The due ones, the earliest first.
    std::vector<std::pair<Clock::time_point, int>> due;
    for (const Timer &t : mTimers) {
        if (t.due <= now && !t.firing)
            due.emplace_back(t.due, t.id);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    bool sent = false;
    for (const auto &entry : due) {
        const int id = entry.second;
        // An earlier timer's handler may have stopped or restarted this one.
        Timer *timer = find(id);
        if (!timer || timer->due > now || timer->firing)
            continue;
        // The next time is counted from now: a late thread does not fire a
        // burst of missed intervals.
        timer->due = now + std::chrono::milliseconds(timer->interval);
        timer->firing = true;
        QObject *object = timer->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        sent = true;
        if (Timer *after = find(id))
            after->firing = false;
    }
    return sent;
}

WorkerDispatcher::Timer *WorkerDispatcher::find(int timerId)
{
    const auto it = std::find_if(mTimers.begin(), mTimers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    return it == mTimers.end() ? nullptr : &*it;
}

bool WorkerDispatcher::nextTimer(Clock::time_point *due) const
{
    bool any = false;
    for (const Timer &t : mTimers) {
        if (t.firing || (any && t.due >= *due))
            continue;
        *due = t.due;
        any = true;
    }
    return any;
}
