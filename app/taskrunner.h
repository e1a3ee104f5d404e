#pragma once
// The background tasks of the server core: the connect check, the log
// readers and the Settings view's add/delete tasks run on a TaskRunner, never
// on the GUI thread. A runner owns its threads, so waiting for it waits for
// its own tasks only, and a stop sequence can wait for them before it
// releases what they use.
//
// The threads are made with the runner and stay until it goes. A new thread
// needs a wake-up descriptor, and one that cannot get it ends the process;
// tasks come in at any time, also when modems have taken every descriptor.

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QThread;

class TaskRunner
{
public:
    // maxThreads tasks at most run at once; with 1 they run one at a time,
    // in the order they were started. 0 or less: one per processor core.
    explicit TaskRunner(int maxThreads = 0);
    // Drops the tasks not yet started and waits for the running ones.
    ~TaskRunner();

    void start(std::function<void()> task);
    // Drops the tasks not yet started.
    void clear();
    // Blocks until every task started has finished, or msecs have passed
    // (-1: no limit); true when none is left.
    bool waitForDone(int msecs);

    TaskRunner(const TaskRunner &) = delete;
    TaskRunner &operator=(const TaskRunner &) = delete;

private:
    void work();

    QMutex mMutex;
    QWaitCondition mTaskQueued; // or the runner is going
    QWaitCondition mAllDone;
    std::deque<std::function<void()>> mQueue;
    int mRunning = 0;
    bool mStopping = false;
    std::vector<std::unique_ptr<QThread>> mThreads;
};
