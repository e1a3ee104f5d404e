#include "workerloop.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>

namespace WorkerLoop {

void endPass(bool didWork)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    dispatcher->processEvents(didWork ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
}

void wake(QThread *thread)
{
    if (!thread)
        return;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread))
        dispatcher->wakeUp();
}

} // namespace WorkerLoop
