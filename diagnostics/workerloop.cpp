#include "workerloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace WorkerLoop {

namespace {
// The threads inside their Running; wake() reaches a thread's dispatcher only
// under this lock and only while the thread is listed, and a thread leaves
// the list (under the lock) before its dispatcher can go.
QMutex &runningMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QThread *> &runningThreads()
{
    static QSet<QThread *> threads;
    return threads;
}
} // namespace

Running::Running()
{
    const QMutexLocker lock(&runningMutex());
    runningThreads().insert(QThread::currentThread());
}

Running::~Running()
{
    const QMutexLocker lock(&runningMutex());
    runningThreads().remove(QThread::currentThread());
}

void endPass(bool didWork)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    dispatcher->processEvents(didWork ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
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
    const QMutexLocker lock(&runningMutex());
    if (!runningThreads().contains(thread))
        return; // not running yet, or ending: its passes see the flags anyway
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread))
        dispatcher->wakeUp();
}

} // namespace WorkerLoop
