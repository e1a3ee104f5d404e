// The background task runner: a one-thread runner keeps the order tasks were
// started in, waiting covers every task started, clearing drops the ones not
// begun, and destroying the runner waits for the one running. A runner made
// while descriptors are plenty still runs its tasks when they have run out.

#include "descriptorshortage.h"
#include "taskrunner.h"

#include <QAtomicInt>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>

class tst_TaskRunner : public QObject
{
    Q_OBJECT

private slots:
    void oneThreadKeepsTheOrder();
    void waitCoversEveryTask();
    void clearDropsTasksNotBegun();
    void destructionWaitsForTheRunningTask();
    void tasksRunOffTheCallingThread();
    void tasksRunWhileDescriptorsAreShort();
};

void tst_TaskRunner::oneThreadKeepsTheOrder()
{
    TaskRunner runner(1);
    QSemaphore gate;
    QMutex mutex;
    QList<int> order;
    // The first task holds the thread until every other one is queued.
    runner.start([&gate]() { gate.acquire(); });
    for (int i = 0; i < 20; ++i) {
        runner.start([&mutex, &order, i]() {
            QMutexLocker locker(&mutex);
            order.append(i);
        });
    }
    gate.release();
    QVERIFY(runner.waitForDone(30000));
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.append(i);
    QCOMPARE(order, expected);
}

void tst_TaskRunner::waitCoversEveryTask()
{
    TaskRunner runner(2);
    QSemaphore gate;
    QAtomicInt done;
    for (int i = 0; i < 4; ++i) {
        runner.start([&gate, &done]() {
            gate.acquire();
            done.ref();
        });
    }
    // Held at the gate: a short wait gives up and says so.
    QVERIFY(!runner.waitForDone(50));
    gate.release(4);
    QVERIFY(runner.waitForDone(30000));
    QCOMPARE(done.loadAcquire(), 4);
}

void tst_TaskRunner::clearDropsTasksNotBegun()
{
    TaskRunner runner(1);
    QSemaphore started;
    QSemaphore gate;
    QAtomicInt ran;
    runner.start([&started, &gate]() {
        started.release();
        gate.acquire();
    });
    for (int i = 0; i < 5; ++i)
        runner.start([&ran]() { ran.ref(); });
    QVERIFY(started.tryAcquire(1, 30000));
    runner.clear();
    gate.release();
    QVERIFY(runner.waitForDone(30000));
    QCOMPARE(ran.loadAcquire(), 0);
}

void tst_TaskRunner::destructionWaitsForTheRunningTask()
{
    QSemaphore started;
    QAtomicInt finished;
    QAtomicInt ranAfter;
    {
        TaskRunner runner(1);
        runner.start([&started, &finished]() {
            started.release();
            // Long enough that a destructor which did not wait would be
            // done before it.
            QThread::msleep(200);
            finished.storeRelease(1);
        });
        runner.start([&ranAfter]() { ranAfter.ref(); });
        QVERIFY(started.tryAcquire(1, 30000));
    }
    QCOMPARE(finished.loadAcquire(), 1);
    QCOMPARE(ranAfter.loadAcquire(), 0); // not begun: dropped
}

void tst_TaskRunner::tasksRunOffTheCallingThread()
{
    TaskRunner runner;
    QThread *ranOn = nullptr;
    runner.start([&ranOn]() { ranOn = QThread::currentThread(); });
    QVERIFY(runner.waitForDone(30000));
    QVERIFY(ranOn != nullptr);
    QVERIFY(ranOn != QThread::currentThread());
}

void tst_TaskRunner::tasksRunWhileDescriptorsAreShort()
{
    // A thread that cannot get its wake-up descriptor ends the process: the
    // runner's threads must not be made at the moment a task comes in.
    TaskRunner runner(2);
    QTest::qWait(200); // the sanitizers' own lazy descriptors are taken now
    DescriptorShortage shortage;
    if (!shortage.isActive())
        QSKIP("the descriptor limit cannot be lowered here");
    shortage.fill();
    QSemaphore bothRunning;
    QSemaphore gate;
    for (int i = 0; i < 2; ++i) {
        runner.start([&bothRunning, &gate]() {
            bothRunning.release();
            gate.acquire();
        });
    }
    // Both at once: each on a thread of its own.
    const bool running = bothRunning.tryAcquire(2, 30000);
    gate.release(2);
    QVERIFY(runner.waitForDone(30000));
    shortage.end();
    QVERIFY(running);
}

QTEST_GUILESS_MAIN(tst_TaskRunner)
#include "tst_taskrunner.moc"
