#pragma once
// An event dispatcher for worker threads that own no socket: posted events
// and timers only, woken through a futex.
//
// Qt's own dispatcher keeps a wake-up descriptor per thread. A server with
// thousands of online objects runs one such worker per object, and the
// process's descriptors are better spent on the modems' and masters'
// sockets. Install it before each start of the thread (QThread deletes a
// thread's dispatcher when the thread ends):
//
//     if (!thread->eventDispatcher())
//         thread->setEventDispatcher(new WorkerDispatcher);
//     thread->start();
//
// A socket notifier registered on such a thread is refused with a warning:
// the thread would never hear of its socket.

#include "dispatchertimers.h"

#include <atomic>

class WorkerDispatcher : public TimerDispatcher
{
public:
    explicit WorkerDispatcher(QObject *parent = nullptr);
    ~WorkerDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    // Any thread.
    void wakeUp() override;
    void interrupt() override;
    void flush() override;

private:
    // Set by wakeUp or interrupt (any thread), taken as processEvents returns;
    // the thread sleeps on it (a futex) while it is kNone.
    enum : int { kNone = 0, kWoken = 1 };
    std::atomic<int> mWake{kNone};
};
