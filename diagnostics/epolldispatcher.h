#pragma once
// An event dispatcher for a thread that watches many sockets: posted events,
// timers and socket notifiers, with the sockets in an epoll set.
//
// Qt's own dispatcher hands every socket of its thread to poll() at every
// wake-up, so each wake-up costs in proportion to the sockets the thread
// watches. A thread serving thousands of listeners and connections (the
// IEC 104 layer's threads) pays for all of them whenever any one is ready,
// a timer fires or an event is posted. Here a wake-up costs in proportion to
// what is ready; a notifier's change of mind (a socket's write notifier
// turned on and off again within one pass) reaches the kernel once, before
// the next wait.
//
// It holds two descriptors: the epoll set and an eventfd for wake-ups.
// Install it before the thread starts (QThread deletes a thread's dispatcher
// when the thread ends):
//
//     thread->setEventDispatcher(new EpollDispatcher);
//     thread->start();

#include "dispatchertimers.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

class EpollDispatcher : public TimerDispatcher
{
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    // Any thread.
    void wakeUp() override;
    void interrupt() override;
    void flush() override;

    // How many sockets the epoll set holds (for tests).
    int watchedSockets() const;

private:
    // A socket's notifiers, by QSocketNotifier::Type, and the events the
    // epoll set has for it.
    struct Watch
    {
        QSocketNotifier *notifiers[3] = {nullptr, nullptr, nullptr};
        std::uint32_t inSet = 0;
        bool changed = false;
    };
    static std::uint32_t wanted(const Watch &watch);
    void changed(int fd, Watch &watch);
    // Brings the epoll set in line with the notifiers changed since the last
    // wait.
    void applyChanges();
    // Marks the notifiers a ready socket activates.
    void markReady(int fd, std::uint32_t events);
    // Sends the marked notifiers their activation; how many it sent.
    int activateNotifiers();
    void takeWakeUps();
    void wake(bool interrupting);

    int mEpoll = -1;
    int mWakeFd = -1;
    // The dispatcher's thread only.
    std::unordered_map<int, Watch> mWatches;
    std::vector<int> mChanged;
    std::vector<QSocketNotifier *> mPending;

    // Any thread: set by wakeUp until the thread takes the eventfd's count.
    std::atomic<bool> mWoken{false};
    std::atomic<bool> mInterrupted{false};
    // Callers of wake() still in it; the destructor waits for them.
    std::atomic<int> mWakers{0};
};
