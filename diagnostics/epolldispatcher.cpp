#include "epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Qt Core's count of events posted and not yet sent, in every thread (what
// its own dispatchers answer to hasPendingEvents).
extern uint Q_CORE_EXPORT qGlobalPostedEventsCount();

namespace {
// What each kind of notifier asks of its socket, and what activates it: as
// with poll(), a hang-up or an error activates every notifier of the socket,
// so that each of them gets to read the end.
constexpr std::uint32_t kAsked[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr std::uint32_t kEnd = EPOLLHUP | EPOLLERR;

// The most ready sockets taken from one wait; the rest, still ready, come
// with the next (the set is level-triggered and hands them out in turn).
constexpr int kEventsPerWait = 256;

// A wait for a timer further off than this wakes once on the way.
constexpr qint64 kLongestWaitMs = qint64(24) * 3600 * 1000;
} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent) : TimerDispatcher(parent)
{
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // As with Qt's own dispatcher, a thread that cannot be woken cannot run:
    // callers make sure descriptors are free before they start one.
    if (mEpoll < 0 || mWakeFd < 0)
        qFatal("EpollDispatcher: no descriptor for the thread's wake-up: %s", std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = mWakeFd;
    if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWakeFd, &event) != 0)
        qFatal("EpollDispatcher: cannot watch the wake-up: %s", std::strerror(errno));
}

EpollDispatcher::~EpollDispatcher()
{
    // The thread has ended; a waker in another thread may still be on its way
    // out of wake() (QThread::quit wakes the loop and lets go of the thread's
    // lock only after that, and the thread's end takes that lock before it
    // deletes its dispatcher, but a waker's own reads of this object are
    // ordered by nothing of ours).
    while (mWakers.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    ::close(mWakeFd);
    ::close(mEpoll);
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    mInterrupted.store(false, std::memory_order_relaxed);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    int timeoutMs = -1;
    if (!(flags & QEventLoop::WaitForMoreEvents) || mInterrupted.load(std::memory_order_relaxed)) {
        timeoutMs = 0;
    } else if (DispatcherTimers::Clock::time_point due; timers && mTimers.next(&due)) {
        // Rounded up: waking before the timer is due would only wait again.
        const auto left = due - DispatcherTimers::Clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = int(std::clamp<qint64>(ms, 0, kLongestWaitMs));
    }

    applyChanges();
    if (timeoutMs != 0)
        emit aboutToBlock();
    // Posted events and wake-ups given since the call began keep the eventfd
    // readable, which ends the wait at once.
    std::array<epoll_event, kEventsPerWait> ready;
    int count = epoll_wait(mEpoll, ready.data(), kEventsPerWait, timeoutMs);
    if (count < 0)
        count = 0; // a signal: look again at the next call
    if (timeoutMs != 0)
        emit awake();

    int sent = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ready[size_t(i)].data.fd;
        if (fd == mWakeFd) {
            takeWakeUps();
            ++sent;
        } else if (notifiers) {
            markReady(fd, ready[size_t(i)].events);
        }
    }
    sent += activateNotifiers();
    if (timers && mTimers.activate())
        ++sent;
    return sent > 0;
}

void EpollDispatcher::takeWakeUps()
{
    eventfd_t value;
    while (eventfd_read(mWakeFd, &value) == 0) {
    }
    // Only after the count is taken: a wake-up given in between finds the
    // flag still set and writes nothing, and the caller's next look (or the
    // next call's posted events) sees what it was for.
    mWoken.store(false, std::memory_order_release);
}

void EpollDispatcher::markReady(int fd, std::uint32_t events)
{
    const auto it = mWatches.find(fd);
    if (it == mWatches.end())
        return;
    for (int type = 0; type < 3; ++type) {
        QSocketNotifier *notifier = it->second.notifiers[type];
        if (notifier && (events & (kAsked[type] | kEnd)) &&
            std::find(mPending.begin(), mPending.end(), notifier) == mPending.end())
            mPending.push_back(notifier);
    }
}

int EpollDispatcher::activateNotifiers()
{
    int sent = 0;
    // A handler may unregister (or delete) any notifier still marked, which
    // takes it off this list, or run a nested loop that sends the rest.
    while (!mPending.empty()) {
        QSocketNotifier *notifier = mPending.back();
        mPending.pop_back();
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++sent;
    }
    return sent;
}

bool EpollDispatcher::hasPendingEvents()
{
    return qGlobalPostedEventsCount() > 0;
}

std::uint32_t EpollDispatcher::wanted(const Watch &watch)
{
    std::uint32_t events = 0;
    for (int type = 0; type < 3; ++type) {
        if (watch.notifiers[type])
            events |= kAsked[type];
    }
    return events;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    if (fd < 0 || type < 0 || type > 2)
        return;
    Watch &watch = mWatches[fd];
    if (watch.notifiers[type] && watch.notifiers[type] != notifier)
        qWarning("EpollDispatcher: a second notifier of the same type for socket %d", fd);
    watch.notifiers[type] = notifier;
    changed(fd, watch);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const auto pending = std::find(mPending.begin(), mPending.end(), notifier);
    if (pending != mPending.end())
        mPending.erase(pending);
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    const auto it = mWatches.find(fd);
    if (it == mWatches.end() || type < 0 || type > 2 || it->second.notifiers[type] != notifier)
        return;
    Watch &watch = it->second;
    watch.notifiers[type] = nullptr;
    if (wanted(watch) != 0) {
        changed(fd, watch);
        return;
    }
    // The last notifier of the socket: out of the set now, while the socket
    // is still open. Its owner may close it next, and a descriptor closed
    // while its file lives on elsewhere (a duplicate, a child process) would
    // stay in the set under a number that is no longer its own.
    if (watch.inSet != 0)
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    mWatches.erase(it);
}

void EpollDispatcher::changed(int fd, Watch &watch)
{
    if (watch.changed)
        return;
    watch.changed = true;
    mChanged.push_back(fd);
}

void EpollDispatcher::applyChanges()
{
    for (const int fd : mChanged) {
        const auto it = mWatches.find(fd);
        if (it == mWatches.end())
            continue; // gone from the set already
        Watch &watch = it->second;
        watch.changed = false;
        const std::uint32_t want = wanted(watch);
        if (want == watch.inSet)
            continue;
        epoll_event event{};
        event.events = want;
        event.data.fd = fd;
        int result = epoll_ctl(mEpoll, watch.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
        // A socket closed and opened again under the same number without its
        // notifiers going first has left the set by itself (ENOENT); one the
        // set still holds is changed rather than added (EEXIST).
        if (result != 0 && errno == ENOENT)
            result = epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event);
        else if (result != 0 && errno == EEXIST)
            result = epoll_ctl(mEpoll, EPOLL_CTL_MOD, fd, &event);
        if (result != 0) {
            qWarning("EpollDispatcher: cannot watch socket %d: %s", fd, std::strerror(errno));
            continue;
        }
        watch.inSet = want;
    }
    mChanged.clear();
}

int EpollDispatcher::watchedSockets() const
{
    int count = 0;
    for (const auto &entry : mWatches) {
        if (entry.second.inSet != 0)
            ++count;
    }
    return count;
}

void EpollDispatcher::wakeUp()
{
    wake(false);
}

void EpollDispatcher::interrupt()
{
    wake(true);
}

void EpollDispatcher::wake(bool interrupting)
{
    mWakers.fetch_add(1, std::memory_order_relaxed);
    if (interrupting)
        mInterrupted.store(true, std::memory_order_relaxed);
    // Only the first wake-up since the thread last took them needs the
    // system call.
    if (!mWoken.exchange(true, std::memory_order_acq_rel))
        eventfd_write(mWakeFd, 1);
    mWakers.fetch_sub(1, std::memory_order_release);
}

void EpollDispatcher::flush() {}
