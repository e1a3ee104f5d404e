#pragma once
// The timers of a thread's event dispatcher: registered, stopped and fired
// in the dispatcher's own thread. Looking up, starting and stopping a timer
// take logarithmic time, so a thread may run thousands of them (the IEC 104
// layer's threads run four per master connection).
//
// A timer's next time is counted from when it fired: a thread that was late
// does not fire a burst of missed intervals. A timer whose event is being
// sent does not fire again meanwhile (a nested event loop in its handler).

#include <QAbstractEventDispatcher>

#include <chrono>
#include <map>
#include <unordered_map>

class DispatcherTimers
{
public:
    using Clock = std::chrono::steady_clock;

    void add(int id, int interval, Qt::TimerType type, QObject *object);
    bool remove(int id);
    bool removeAll(QObject *object);
    QList<QAbstractEventDispatcher::TimerInfo> of(QObject *object) const;
    // Milliseconds until it is due (0 when overdue), -1 for no such timer.
    int remainingMs(int id) const;

    // Sends the timer events that are due, the earliest first; true if it
    // sent any.
    bool activate();
    // When the next timer is due; false without any.
    bool next(Clock::time_point *due) const;

private:
    using ByDue = std::multimap<Clock::time_point, int>;
    struct Timer
    {
        int interval;
        Qt::TimerType type;
        QObject *object;
        ByDue::iterator due;
        bool firing;
    };

    std::unordered_map<int, Timer> mById;
    ByDue mByDue;
};

// An event dispatcher whose timers are a DispatcherTimers set, for the
// dispatchers of the server's own threads.
class TimerDispatcher : public QAbstractEventDispatcher
{
public:
    explicit TimerDispatcher(QObject *parent = nullptr) : QAbstractEventDispatcher(parent) {}

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

protected:
    DispatcherTimers mTimers; // the dispatcher's thread only
};
