#include "workerloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QThread>

#include <mutex>
#include <shared_mutex>

namespace WorkerLoop {

namespace {
// The threads inside their Running; wake() reaches a thread's dispatcher only
// under this lock and only while the thread is listed, and a thread leaves
// the list (under the lock) before its dispatcher can go. Wakers share it:
// with Qt's dispatcher a wake-up is a system call made under the lock, and
// thousands of threads wake each other all the time. (A pthread read-write
// lock, which ThreadSanitizer follows.)
std::shared_mutex &runningLock()
{
    static std::shared_mutex lock;
    return lock;
}

QSet<QThread *> &runningThreads()
{
    static QSet<QThread *> threads;
    return threads;
}
} // namespace

Running::Running()
{
    const std::unique_lock<std::shared_mutex> lock(runningLock());
    runningThreads().insert(QThread::currentThread());
}

Running::~Running()
{
    const std::unique_lock<std::shared_mutex> lock(runningLock());
    runningThreads().remove(QThread::currentThread());
}

void endPass(bool didWork)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // After a pass that did work, the posted events go in at once; the full
    // look at the thread's sockets and timers (a system call with Qt's own
    // dispatcher) waits for the next pass that finds nothing to do, which
    // blocks and looks anyway, or for the kFullLookEvery-th busy pass in a
    // row, so that a thread that never runs out of work still hears of them.
    thread_local int busyPasses = 0;
    if (didWork && ++busyPasses < kFullLookEvery) {
        QCoreApplication::sendPostedEvents();
    } else {
        busyPasses = 0;
        dispatcher->processEvents(didWork ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
    }
    // A worker runs no event loop of its own, so an object released with
    // deleteLater outside event processing (by a _RUN step, or by a slot that
    // a step called directly) would wait for the end of the thread. The end
    // of a pass is outside every step and every event: free them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void wake(QThread *thread)
{
    if (!thread)
        return;
    const std::shared_lock<std::shared_mutex> lock(runningLock());
    if (!runningThreads().contains(thread))
        return; // not running yet, or ending: its passes see the flags anyway
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread))
        dispatcher->wakeUp();
}

} // namespace WorkerLoop
