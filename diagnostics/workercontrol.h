#pragma once
// The run and stop flags of a worker thread, and its start and stop.
//
// Every worker keeps the same pair: "running" (true while its run() is
// active) under mMutexIsRun and "stop" (a request to leave the loop) under
// mMutexStop, each taken alone and traced by these names when the worker's
// lock switch is on. A worker holds one WorkerControl and forwards its own
// start, stop and query methods to it:
//
//     WorkerControl mWorker{this, kTraceLocks};
//
//     void MyWorker::startThread() { mWorker.start(); }
//     void MyWorker::stopThread() { mWorker.requestStop(); }
//     void MyWorker::run() {
//         const WorkerLoop::Running running;
//         mWorker.setRun(true);
//         while (!mWorker.isStop()) { ... WorkerLoop::endPass(work); }
//         mWorker.setRun(false);
//     }
//
// start() clears the stop request before the thread starts, so a thread
// started again after a stop does not see the old request and end at once.
// requestStop() sets it and wakes the worker (see WorkerLoop::wake); stop()
// then also waits for the thread with QThread::wait. Stopping a thread that
// never started, or stopping twice, is harmless.

#include <QMutex>
#include <QThread>

#include <atomic>

class WorkerControl
{
public:
    // The names the two locks carry in the lock trace.
    static constexpr char runLockName[] = "mMutexIsRun";
    static constexpr char stopLockName[] = "mMutexStop";

    // thread is the worker (not owned); traceLocks is the worker's lock switch.
    WorkerControl(QThread *thread, bool traceLocks);

    // Owner side, any thread.
    void start(QThread::Priority priority = QThread::InheritPriority);
    void requestStop();
    void stop();
    bool isRun();
    bool isStop();
    void wake();

    // Set or clear the flags without waking anybody: the worker's own run()
    // (running while it is active, stop when it ends itself), or an owner
    // that wakes later, outside its own locks.
    void setRun(bool run);
    void setStop(bool stop);

    // For a worker that keeps more of its state under the run lock: it holds
    // runMutex() itself (a TracedLocker named runLockName) and reads or sets
    // the flag with these two meanwhile.
    QMutex *runMutex() { return &mMutexIsRun; }
    bool isRunLocked() const { return mIsRun; }
    void setRunLocked(bool run) { mIsRun = run; }

    // The lock switch given at construction; a worker whose tests look at
    // its lock lines may turn it on later (any thread).
    bool traceLocks() const { return mTraceLocks.load(std::memory_order_relaxed); }
    void setTraceLocks(bool on) { mTraceLocks.store(on, std::memory_order_relaxed); }

    WorkerControl(const WorkerControl &) = delete;
    WorkerControl &operator=(const WorkerControl &) = delete;

private:
    QThread *const mThread;
    std::atomic<bool> mTraceLocks;
    QMutex mMutexIsRun; // mIsRun; leaf lock unless the worker nests mMutexStop inside it
    bool mIsRun = false;
    QMutex mMutexStop; // mStop; leaf lock
    bool mStop = false;
};
