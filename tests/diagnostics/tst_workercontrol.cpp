#include "workercontrol.h"
#include "workerloop.h"

#include <QMutex>
#include <QQueue>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

namespace {
constexpr int kCeilingMs = 10000;

// A worker with one queue, shaped like the server's: the item -1 keeps its
// step busy until the test releases it.
class ControlledWorker : public QThread
{
public:
    WorkerControl control{this, false};
    QSemaphore busyEntered;
    QSemaphore busyRelease;

    void push(int v)
    {
        {
            QMutexLocker l(&mMutexQueue);
            mQueue.enqueue(v);
        }
        control.wake();
    }
    QList<int> taken()
    {
        QMutexLocker l(&mMutexQueue);
        return mTaken;
    }
    int runs()
    {
        QMutexLocker l(&mMutexQueue);
        return mRuns;
    }

protected:
    void run() override
    {
        const WorkerLoop::Running running;
        {
            QMutexLocker l(&mMutexQueue);
            ++mRuns;
        }
        control.setRun(true);
        while (!control.isStop())
            WorkerLoop::endPass(take_RUN());
        control.setRun(false);
    }

private:
    bool take_RUN()
    {
        int v = 0;
        {
            QMutexLocker l(&mMutexQueue);
            if (mQueue.isEmpty())
                return false;
            v = mQueue.dequeue();
        }
        if (v == -1) {
            busyEntered.release();
            busyRelease.acquire();
        }
        QMutexLocker l(&mMutexQueue);
        mTaken.append(v);
        return true;
    }

    QMutex mMutexQueue;
    QQueue<int> mQueue;
    QList<int> mTaken;
    int mRuns = 0;
};
} // namespace

class tst_WorkerControl : public QObject
{
    Q_OBJECT
private slots:
    void startRunsTheLoop()
    {
        ControlledWorker w;
        QVERIFY(!w.control.isRun());
        w.control.start();
        QTRY_VERIFY_WITH_TIMEOUT(w.control.isRun(), kCeilingMs);
        QVERIFY(!w.control.isStop());
        w.push(1);
        w.push(2);
        QTRY_COMPARE_WITH_TIMEOUT(w.taken(), (QList<int>{1, 2}), kCeilingMs);
        w.control.stop();
    }

    // An idle worker blocks without a timeout: only the wake-up of the stop
    // request brings it out of its loop.
    void stopWhileIdle()
    {
        ControlledWorker w;
        w.control.start();
        QTRY_VERIFY_WITH_TIMEOUT(w.control.isRun(), kCeilingMs);
        w.control.requestStop();
        QVERIFY(w.control.isStop());
        QVERIFY(w.wait(kCeilingMs));
        QVERIFY(!w.control.isRun());
        // stop() on a thread that has ended returns at once.
        w.control.stop();
        QVERIFY(w.isFinished());
    }

    // A stop during a step lets the step finish and ends the loop before the
    // next one; stop() returns only once the thread has finished.
    void stopWhileBusy()
    {
        ControlledWorker w;
        w.control.start();
        w.push(-1);
        w.push(2);
        QVERIFY(w.busyEntered.tryAcquire(1, kCeilingMs));
        QSemaphore stopped;
        QThread *stopper = QThread::create([&w, &stopped] {
            w.control.stop();
            stopped.release();
        });
        stopper->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.control.isStop(), kCeilingMs);
        QVERIFY(!stopped.tryAcquire(1, 50)); // still in its step: stop() waits
        QVERIFY(w.isRunning());
        w.busyRelease.release();
        QVERIFY(stopped.tryAcquire(1, kCeilingMs));
        QVERIFY(w.isFinished());
        QVERIFY(!w.control.isRun());
        QCOMPARE(w.taken(), QList<int>{-1});
        QVERIFY(stopper->wait(kCeilingMs));
        delete stopper;
    }

    void stopTwice()
    {
        ControlledWorker w;
        w.control.start();
        QTRY_VERIFY_WITH_TIMEOUT(w.control.isRun(), kCeilingMs);
        w.control.stop();
        QVERIFY(w.isFinished());
        w.control.stop();
        w.control.requestStop();
        QVERIFY(w.isFinished());
        QVERIFY(w.control.isStop());
        QCOMPARE(w.runs(), 1);
    }

    // A stop before the first start, or after the last one, is not kept:
    // the next start clears it and the thread runs.
    void stopBeforeStartAndStartAgain()
    {
        ControlledWorker w;
        w.control.stop();
        QVERIFY(w.control.isStop());
        QVERIFY(!w.isRunning());
        w.control.start();
        QVERIFY(!w.control.isStop());
        w.push(1);
        QTRY_COMPARE_WITH_TIMEOUT(w.taken(), QList<int>{1}, kCeilingMs);
        QVERIFY(w.control.isRun());
        w.control.stop();
        QVERIFY(!w.control.isRun());

        w.control.start();
        w.push(2);
        QTRY_COMPARE_WITH_TIMEOUT(w.taken(), (QList<int>{1, 2}), kCeilingMs);
        w.control.stop();
        QCOMPARE(w.runs(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_WorkerControl)
#include "tst_workercontrol.moc"
