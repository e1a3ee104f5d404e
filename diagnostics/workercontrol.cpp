/*
 * Guards a worker's run and stop flags with one mutex each, and starts, wakes and joins its
 * thread.
 */
#include "workercontrol.h"

#include "tracedlocker.h"
#include "workerloop.h"

// Before C++17, passing these arrays by pointer needs a definition outside the class; later
// standards still accept it.
constexpr char WorkerControl::runLockName[];
constexpr char WorkerControl::stopLockName[];

WorkerControl::WorkerControl(QThread *thread, bool traceLocks) : mThread(thread), mTraceLocks(traceLocks) {}

void WorkerControl::start(QThread::Priority priority)
{
    setStop(false);
    mThread->start(priority);
}

void WorkerControl::requestStop()
{
    // Set before the wake-up: a worker woken first could still read false and go back to sleep.
    setStop(true);
    wake();
}

void WorkerControl::stop()
{
    requestStop();
    mThread->wait();
}

bool WorkerControl::isRun()
{
    const TracedLocker locker(&mMutexIsRun, runLockName, traceLocks());
    return mIsRun;
}

bool WorkerControl::isStop()
{
    const TracedLocker locker(&mMutexStop, stopLockName, traceLocks());
    return mStop;
}

void WorkerControl::wake()
{
    // Has no effect unless the thread is inside its WorkerLoop::Running.
    WorkerLoop::wake(mThread);
}

void WorkerControl::setRun(bool run)
{
    const TracedLocker locker(&mMutexIsRun, runLockName, traceLocks());
    mIsRun = run;
}

void WorkerControl::setStop(bool stop)
{
    const TracedLocker locker(&mMutexStop, stopLockName, traceLocks());
    mStop = stop;
}
