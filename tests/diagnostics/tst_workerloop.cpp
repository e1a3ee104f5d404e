#include "epolldispatcher.h"
#include "workerdispatcher.h"
#include "workerloop.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QMutex>
#include <QQueue>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtTest>

// A minimal worker with one queue, written the way every worker of the server is.
class QueueWorker : public QThread
{
public:
    void push(int v)
    {
        {
            QMutexLocker l(&mMutexQueue);
            mQueue.enqueue(v);
        }
        WorkerLoop::wake(this);
    }
    void requestStop()
    {
        mStop.storeRelease(1);
        WorkerLoop::wake(this);
    }
    QList<int> taken() const
    {
        QMutexLocker l(&mMutexQueue);
        return mTaken;
    }
    QAtomicInt passes{0};

protected:
    bool stopping() const { return mStop.loadAcquire() != 0; }
    bool takeOne() { return take_RUN(); }

    void run() override
    {
        const WorkerLoop::Running running;
        while (!stopping()) {
            bool work = take_RUN();
            passes.fetchAndAddRelaxed(1);
            WorkerLoop::endPass(work);
        }
    }

private:
    bool take_RUN()
    {
        QMutexLocker l(&mMutexQueue);
        if (mQueue.isEmpty())
            return false;
        mTaken.append(mQueue.dequeue());
        return true;
    }
    mutable QMutex mMutexQueue;
    QQueue<int> mQueue;
    QList<int> mTaken;
    QAtomicInt mStop{0};
};

// Every case runs on Qt's own dispatcher, on the WorkerDispatcher that
// socketless workers use instead, and on the EpollDispatcher of threads
// with many sockets.
enum class Dispatcher { Qt, Worker, Epoll };
Q_DECLARE_METATYPE(Dispatcher)

void startWorker(QThread &worker)
{
    QFETCH_GLOBAL(Dispatcher, dispatcher);
    if (dispatcher == Dispatcher::Worker)
        worker.setEventDispatcher(new WorkerDispatcher);
    else if (dispatcher == Dispatcher::Epoll)
        worker.setEventDispatcher(new EpollDispatcher);
    worker.start();
}

class tst_WorkerLoop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data()
    {
        QTest::addColumn<Dispatcher>("dispatcher");
        QTest::newRow("Qt's dispatcher") << Dispatcher::Qt;
        QTest::newRow("WorkerDispatcher") << Dispatcher::Worker;
        QTest::newRow("EpollDispatcher") << Dispatcher::Epoll;
    }

    void idleWorkerBlocks()
    {
        QueueWorker w;
        startWorker(w);
        QTest::qWait(50);
        const int before = w.passes.loadRelaxed();
        QTest::qWait(200);
        // An idle worker does not spin: at most a stray wake-up or two.
        QVERIFY2(w.passes.loadRelaxed() - before <= 2, qPrintable(QString::number(w.passes.loadRelaxed() - before)));
        w.requestStop();
        QVERIFY(w.wait(2000));
    }

    void queuedItemsWakeAndKeepOrder()
    {
        QueueWorker w;
        startWorker(w);
        QTest::qWait(20);
        for (int i = 0; i < 1000; ++i)
            w.push(i);
        QTRY_COMPARE_WITH_TIMEOUT(w.taken().size(), 1000, 5000);
        QList<int> expected;
        for (int i = 0; i < 1000; ++i)
            expected.append(i);
        QCOMPARE(w.taken(), expected);
        w.requestStop();
        QVERIFY(w.wait(2000));
    }

    void wakeLatencyIsShort()
    {
        QueueWorker w;
        startWorker(w);
        QTest::qWait(50);
        // The idle worker blocks without a timeout: only the wake-up can
        // bring it to the item, however long the ceiling.
        w.push(7);
        QTRY_COMPARE_WITH_TIMEOUT(w.taken().size(), 1, 10000);
        w.requestStop();
        QVERIFY(w.wait(2000));
    }

    void wakeBetweenTheLastLookAndTheBlockIsKept()
    {
        // The worker has found its queue empty and not blocked yet when the
        // item and its wake-up come: the pass must not sleep past them.
        class GappedWorker : public QueueWorker
        {
        public:
            QSemaphore atGap, resume;
            QAtomicInt rounds{0};

        protected:
            void run() override
            {
                const WorkerLoop::Running running;
                while (!stopping()) {
                    const bool work = takeOne();
                    if (!work && rounds.loadAcquire() > 0) {
                        rounds.fetchAndSubRelaxed(1);
                        atGap.release();
                        resume.acquire(); // the test pushes meanwhile
                    }
                    WorkerLoop::endPass(work);
                }
            }
        } w;
        const int rounds = 50;
        w.rounds.storeRelease(rounds);
        startWorker(w);
        // A failed round leaves the worker asleep: end it all the same.
        const auto ending = qScopeGuard([&]() {
            w.resume.release(rounds);
            w.requestStop();
            w.wait(5000);
        });
        for (int i = 0; i < rounds; ++i) {
            QVERIFY(w.atGap.tryAcquire(1, 5000));
            w.push(i);
            w.resume.release();
            QTRY_COMPARE_WITH_TIMEOUT(w.taken().size(), i + 1, 5000);
        }
    }

    void stopBeforeStartAndWakeOfStoppedThread()
    {
        QueueWorker w;
        WorkerLoop::wake(&w); // not started yet: harmless
        w.requestStop();
        startWorker(w);
        QVERIFY(w.wait(2000));
        WorkerLoop::wake(&w); // finished: harmless
        WorkerLoop::wake(nullptr);
    }

    void wakeWhileTheThreadEndsByItself()
    {
        // A worker that ends on its own (a server that failed to start) while
        // another thread asks it to stop: its event dispatcher is deleted as
        // the thread finishes, and a wake-up must never reach it then.
        class ShortWorker : public QThread
        {
        public:
            void run() override
            {
                const WorkerLoop::Running running;
                for (int i = 0; i < 3; ++i)
                    WorkerLoop::endPass(true);
            }
        };
        for (int round = 0; round < 3000; ++round) {
            ShortWorker w;
            startWorker(w);
            while (!w.isFinished())
                WorkerLoop::wake(&w);
            QVERIFY(w.wait(2000));
        }
    }

    void threadTimerWakesWorker()
    {
        // A timer living in the worker's thread ends a blocking pass by itself.
        class TimerWorker : public QThread
        {
        public:
            QAtomicInt fired{0};
            QAtomicInt stop{0};

        protected:
            void run() override
            {
                const WorkerLoop::Running running;
                QTimer timer;
                timer.setInterval(30);
                QObject::connect(&timer, &QTimer::timeout, [this] { fired.fetchAndAddRelaxed(1); });
                timer.start();
                while (!stop.loadAcquire())
                    WorkerLoop::endPass(false);
            }
        } w;
        startWorker(w);
        QTRY_VERIFY_WITH_TIMEOUT(w.fired.loadRelaxed() >= 3, 2000);
        w.stop.storeRelease(1);
        WorkerLoop::wake(&w);
        QVERIFY(w.wait(2000));
    }

    void busyWorkerStillHearsItsTimersAndPostedCalls()
    {
        // A worker that never runs out of work: its timer still fires and a
        // call posted to it still runs, while every pass keeps working.
        class BusyWorker : public QThread
        {
        public:
            QAtomicInt fired{0};
            QAtomicInt posted{0};
            QAtomicInt stop{0};
            QAtomicPointer<QObject> home;

        protected:
            void run() override
            {
                const WorkerLoop::Running running;
                QObject object;
                home.storeRelease(&object);
                QTimer timer;
                timer.setInterval(5);
                QObject::connect(&timer, &QTimer::timeout, [this] { fired.fetchAndAddRelaxed(1); });
                timer.start();
                while (!stop.loadAcquire())
                    WorkerLoop::endPass(true);
                home.storeRelease(nullptr);
            }
        } w;
        startWorker(w);
        QTRY_VERIFY_WITH_TIMEOUT(w.fired.loadRelaxed() >= 3, 5000);
        QMetaObject::invokeMethod(w.home.loadAcquire(), [&w] { w.posted.storeRelease(1); });
        QTRY_VERIFY_WITH_TIMEOUT(w.posted.loadAcquire() == 1, 5000);
        w.stop.storeRelease(1);
        QVERIFY(w.wait(2000));
    }

    // An object released with deleteLater by a _RUN step (outside event
    // processing) and one released from inside a slot of the thread are both
    // freed within the pass, while the worker keeps running, and the worker
    // still blocks when idle afterwards.
    void deferredDeletesRunWhileTheWorkerRuns()
    {
        class DeletingWorker : public QThread
        {
        public:
            QAtomicInt destroyedInStep{0};
            QAtomicInt destroyedInSlot{0};
            QAtomicInt stop{0};
            QAtomicInt passes{0};
            QAtomicInt release{0};

        protected:
            void run() override
            {
                const WorkerLoop::Running running;
                auto *inStep = new QObject;
                QObject::connect(inStep, &QObject::destroyed, [this] { destroyedInStep.storeRelease(1); });
                auto *inSlot = new QObject;
                QObject::connect(inSlot, &QObject::destroyed, [this] { destroyedInSlot.storeRelease(1); });
                QTimer timer;
                timer.setSingleShot(true);
                QObject::connect(&timer, &QTimer::timeout, inSlot, &QObject::deleteLater);
                timer.start(0);
                while (!stop.loadAcquire()) {
                    bool work = false;
                    if (inStep && release.loadAcquire()) {
                        inStep->deleteLater(); // a step, not an event
                        inStep = nullptr;
                        work = true;
                    }
                    passes.fetchAndAddRelaxed(1);
                    WorkerLoop::endPass(work);
                }
            }
        } w;
        startWorker(w);
        QTRY_VERIFY_WITH_TIMEOUT(w.destroyedInSlot.loadAcquire() == 1, 5000);
        w.release.storeRelease(1);
        WorkerLoop::wake(&w);
        QTRY_VERIFY_WITH_TIMEOUT(w.destroyedInStep.loadAcquire() == 1, 5000);
        QVERIFY(w.isRunning());
        QTest::qWait(50);
        const int before = w.passes.loadRelaxed();
        QTest::qWait(200);
        QVERIFY2(w.passes.loadRelaxed() - before <= 2, qPrintable(QString::number(w.passes.loadRelaxed() - before)));
        w.stop.storeRelease(1);
        WorkerLoop::wake(&w);
        QVERIFY(w.wait(2000));
    }

    // Timers of a worker thread: a single shot fires once, an interval
    // repeats, the earlier one first, and a stopped one never fires; a
    // functor posted from another thread reaches the idle worker.
    void timersAndPostedCallsOfAnIdleWorker()
    {
        class TimedWorker : public QThread
        {
        public:
            QMutex mutex;
            QStringList seen;
            QObject *home = nullptr; // lives in the thread while it runs
            QAtomicInt stop{0};
            QAtomicInt ready{0};
            QAtomicInt remainingOk{0};

            void note(const char *what)
            {
                QMutexLocker l(&mutex);
                seen.append(QString::fromLatin1(what));
            }

        protected:
            void run() override
            {
                const WorkerLoop::Running running;
                QObject anchor;
                QTimer late, early, stopped, repeating;
                for (QTimer *t : {&late, &early, &stopped}) {
                    t->setSingleShot(true);
                    t->setTimerType(Qt::PreciseTimer);
                }
                QObject::connect(&late, &QTimer::timeout, [this] { note("late"); });
                QObject::connect(&early, &QTimer::timeout, [this] { note("early"); });
                QObject::connect(&stopped, &QTimer::timeout, [this] { note("stopped"); });
                int repeats = 0;
                QObject::connect(&repeating, &QTimer::timeout, [&] {
                    if (++repeats == 3) {
                        repeating.stop();
                        note("repeated 3");
                    }
                });
                late.start(120);
                early.start(20);
                stopped.start(60);
                repeating.start(10);
                remainingOk.storeRelaxed(late.remainingTime() > 60 && late.remainingTime() <= 120 ? 1 : 2);
                stopped.stop();
                home = &anchor;
                ready.storeRelease(1);
                while (!stop.loadAcquire())
                    WorkerLoop::endPass(false);
            }
        } w;
        startWorker(w);
        QTRY_VERIFY_WITH_TIMEOUT(w.ready.loadAcquire() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&w] {
                QMutexLocker l(&w.mutex);
                return w.seen.contains(QStringLiteral("late"));
            }(),
            5000);
        QMetaObject::invokeMethod(
            w.home, [&w] { w.note(QThread::currentThread() == &w ? "posted, in the worker" : "posted, elsewhere"); },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&w] {
                QMutexLocker l(&w.mutex);
                return w.seen.size() == 4;
            }(),
            5000);
        QTest::qWait(80); // the stopped timer's time has long passed
        w.stop.storeRelease(1);
        WorkerLoop::wake(&w);
        QVERIFY(w.wait(2000));
        QCOMPARE(w.remainingOk.loadRelaxed(), 1);
        {
            QMutexLocker l(&w.mutex);
            QCOMPARE(w.seen.size(), 4);
            const QString all = w.seen.join(QStringLiteral(", "));
            QVERIFY2(w.seen.indexOf(QStringLiteral("early")) < w.seen.indexOf(QStringLiteral("late")), qPrintable(all));
            QVERIFY2(w.seen.contains(QStringLiteral("repeated 3")), qPrintable(all));
            QCOMPARE(w.seen.last(), QStringLiteral("posted, in the worker"));
        }
    }

    // quit() interrupts the dispatcher of a thread idle in its event loop:
    // the loop ends at once, however long nothing else would wake it.
    void quitEndsAnIdleEventLoop()
    {
        for (int round = 0; round < 200; ++round) {
            QThread thread; // run(): exec()
            startWorker(thread);
            if (round % 2)
                QTest::qWait(1); // sometimes blocked already, sometimes not yet
            thread.quit();
            QVERIFY2(thread.wait(5000), qPrintable(QString::number(round)));
        }
    }

    // The WorkerDispatcher watches no socket: a notifier is refused aloud
    // rather than left silently deaf.
    void workerDispatcherRefusesSockets()
    {
        QFETCH_GLOBAL(Dispatcher, dispatcher);
        if (dispatcher != Dispatcher::Worker)
            QSKIP("this dispatcher watches sockets");
        class SocketWorker : public QThread
        {
        protected:
            void run() override
            {
                QSocketNotifier notifier(0, QSocketNotifier::Read);
                WorkerLoop::endPass(true);
            }
        } w;
        QTest::ignoreMessage(QtWarningMsg, "WorkerDispatcher: this thread cannot watch sockets");
        startWorker(w);
        QVERIFY(w.wait(2000));
    }
};

QTEST_GUILESS_MAIN(tst_WorkerLoop)
#include "tst_workerloop.moc"
