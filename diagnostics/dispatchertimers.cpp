/*
 * Keeps a thread's timers in two containers, one by id with the details and one ordered by due
 * time, and sends their events. Each timer holds the iterator of its own due entry, so the two
 * must change together: an entry in one without its partner in the other breaks the lookups. The
 * dispatcher's overrides pass straight through to this set. A round of firing first collects the
 * due ids, then looks each up again, because handlers may change the set while it runs.
 */
#include "dispatchertimers.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>
#include <vector>

void DispatcherTimers::add(int id, int interval, Qt::TimerType type, QObject *object)
{
    // An id in use is replaced. Otherwise emplace would keep the old timer and leave the new due
    // entry without an owner.
    remove(id);
    const auto due = mByDue.emplace(Clock::now() + std::chrono::milliseconds(interval), id);
    mById.emplace(id, Timer{interval, type, object, due, false});
}

bool DispatcherTimers::remove(int id)
{
    const auto it = mById.find(id);
    if (it == mById.end())
        return false;
    // The due entry goes first, since its iterator is stored in the record erased next.
    mByDue.erase(it->second.due);
    mById.erase(it);
    return true;
}

// Walks the whole set, unlike removal by id.
bool DispatcherTimers::removeAll(QObject *object)
{
    bool any = false;
    for (auto it = mById.begin(); it != mById.end();) {
        if (it->second.object != object) {
            ++it;
            continue;
        }
        mByDue.erase(it->second.due);
        it = mById.erase(it);
        any = true;
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> DispatcherTimers::of(QObject *object) const
{
    QList<QAbstractEventDispatcher::TimerInfo> list;
    for (const auto &entry : mById) {
        if (entry.second.object == object)
            list.append(QAbstractEventDispatcher::TimerInfo(entry.first, entry.second.interval, entry.second.type));
    }
    return list;
}

int DispatcherTimers::remainingMs(int id) const
{
    const auto it = mById.find(id);
    if (it == mById.end())
        return -1;
    // Cut to whole milliseconds, so 0.9 ms left reads as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.due->first - Clock::now());
    return int(std::max<qint64>(0, left.count()));
}

bool DispatcherTimers::activate()
{
    if (mByDue.empty())
        return false;
    // One reading serves the whole round, so a timer restarted by a handler waits for a later
    // round.
    const Clock::time_point now = Clock::now();
    // The due ones, the earliest first (the map's order). Firing one may stop
    // or restart any other, so each is looked up again before it fires.
    std::vector<int> due;
    for (auto it = mByDue.begin(); it != mByDue.end() && it->first <= now; ++it) {
        if (!mById.at(it->second).firing)
            due.push_back(it->second);
    }
    bool sent = false;
    for (const int id : due) {
        const auto it = mById.find(id);
        // Passes over a timer that was stopped, one that was restarted or fired by a nested loop
        // and is due later, and one whose event is still being sent.
        if (it == mById.end() || it->second.due->first > now || it->second.firing)
            continue;
        Timer &timer = it->second;
        mByDue.erase(timer.due);
        // Set before the event is sent, so the handler finds the timer already running again. With
        // an interval of 100, due at 1000 but reached at 1350, it fires once and is next due at
        // 1450.
        timer.due = mByDue.emplace(now + std::chrono::milliseconds(timer.interval), id);
        timer.firing = true;
        // Taken out beforehand: the handler may remove the timer, after which the reference must
        // not be used.
        QObject *object = timer.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        sent = true;
        // The handler may have stopped it (or stopped it and started another
        // under the same id, which is not firing either).
        const auto after = mById.find(id);
        if (after != mById.end())
            after->second.firing = false;
    }
    return sent;
}

// Reporting a firing timer would make the nested loop wake for something activate() will not send.
// On false, *due is left untouched.
bool DispatcherTimers::next(Clock::time_point *due) const
{
    // Firing ones are skipped: only a nested loop in a handler meets them.
    for (const auto &entry : mByDue) {
        if (!mById.at(entry.second).firing) {
            *due = entry.first;
            return true;
        }
    }
    return false;
}

void TimerDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    mTimers.add(timerId, interval, timerType, object);
}

bool TimerDispatcher::unregisterTimer(int timerId)
{
    return mTimers.remove(timerId);
}

// Timers hold plain pointers to their objects, so an object's timers have to be removed before it
// is destroyed.
bool TimerDispatcher::unregisterTimers(QObject *object)
{
    return mTimers.removeAll(object);
}

QList<QAbstractEventDispatcher::TimerInfo> TimerDispatcher::registeredTimers(QObject *object) const
{
    return mTimers.of(object);
}

int TimerDispatcher::remainingTime(int timerId)
{
    return mTimers.remainingMs(timerId);
}
