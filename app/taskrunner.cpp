/*
 * Runs queued functions on a fixed set of threads. start puts a task in the queue, a thread in
 * work takes it out and runs it unlocked, and waitForDone watches for an empty queue with nothing
 * running. One mutex guards the queue, the running count and the stop flag.
 */
#include "taskrunner.h"

#include <QDeadlineTimer>
#include <QThread>

TaskRunner::TaskRunner(int maxThreads)
{
    const int threads = maxThreads > 0 ? maxThreads : QThread::idealThreadCount();
    mThreads.reserve(size_t(threads > 0 ? threads : 1));
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) {
        mThreads.emplace_back(QThread::create([this]() { work(); }));
        mThreads.back()->setObjectName(QStringLiteral("TaskRunner"));
        mThreads.back()->start();
    }
}

TaskRunner::~TaskRunner()
{
    {
        const QMutexLocker locker(&mMutex);
        mQueue.clear();
        mStopping = true;
        mTaskQueued.wakeAll();
    }
    // Joined without the lock, since a worker needs it to see the stop flag and leave work.
    for (const std::unique_ptr<QThread> &thread : mThreads)
        thread->wait();
}

void TaskRunner::start(std::function<void()> task)
{
    const QMutexLocker locker(&mMutex);
    if (mStopping)
        return;
    mQueue.push_back(std::move(task));
    mTaskQueued.wakeOne();
}

void TaskRunner::clear()
{
    std::deque<std::function<void()>> dropped;
    {
        const QMutexLocker locker(&mMutex);
        dropped.swap(mQueue);
        // With nothing running, no worker is left to report the end, so waiters are woken here.
        if (mRunning == 0)
            mAllDone.wakeAll();
    }
    // What the dropped tasks hold goes outside the lock.
}

bool TaskRunner::waitForDone(int msecs)
{
    const QDeadlineTimer deadline(msecs < 0 ? qint64(QDeadlineTimer::Forever) : qint64(msecs));
    const QMutexLocker locker(&mMutex);
    while (mRunning > 0 || !mQueue.empty()) {
        if (!mAllDone.wait(&mMutex, deadline))
            return mRunning == 0 && mQueue.empty();
    }
    return true;
}

void TaskRunner::work()
{
    QMutexLocker locker(&mMutex);
    for (;;) {
        while (!mStopping && mQueue.empty())
            mTaskQueued.wait(&mMutex);
        if (mStopping)
            return;
        std::function<void()> task = std::move(mQueue.front());
        mQueue.pop_front();
        // Counted under the same lock as the removal, so waitForDone cannot see a moment when the
        // task is neither queued nor running.
        ++mRunning;
        locker.unlock();
        task();
        task = nullptr; // what it holds goes before the others hear it is done
        locker.relock();
        --mRunning;
        if (mRunning == 0 && mQueue.empty())
            mAllDone.wakeAll();
    }
}
