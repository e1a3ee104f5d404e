#include "workerloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace WorkerLoop {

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
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread))
        dispatcher->wakeUp();
}

} // namespace WorkerLoop
