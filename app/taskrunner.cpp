#include "taskrunner.h"

#include <QThread>

TaskRunner::TaskRunner(int maxThreads)
{
    mPool.setMaxThreadCount(maxThreads > 0 ? maxThreads : QThread::idealThreadCount());
}

TaskRunner::~TaskRunner()
{
    clear();
    waitForDone(-1);
}

void TaskRunner::start(std::function<void()> task)
{
    mPool.start(std::move(task));
}

void TaskRunner::clear()
{
    mPool.clear();
}

bool TaskRunner::waitForDone(int msecs)
{
    return mPool.waitForDone(msecs);
}
