#include "futexhash.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

class tst_FutexHash : public QObject
{
    Q_OBJECT
private slots:
    // The process leaves its own small hash for the system-wide one, and
    // keeps it while threads come and go (the kernel grows a hash of its own
    // choosing as threads are made, never one the process chose).
    void processUsesTheSystemWideHash()
    {
        if (futexHashSlots() < 0)
            QSKIP("this kernel has no futex hash per process: the system-wide one is the only one");
        QVERIFY(useSystemFutexHash());
        QCOMPARE(futexHashSlots(), 0);

        QSemaphore started, release;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 64; ++i) {
            threads.emplace_back(QThread::create([&] {
                started.release();
                release.acquire(); // a futex wait in the hash
            }));
            threads.back()->start();
        }
        started.acquire(64);
        QCOMPARE(futexHashSlots(), 0);
        release.release(64);
        for (auto &thread : threads)
            QVERIFY(thread->wait(5000));
        QCOMPARE(futexHashSlots(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_FutexHash)
#include "tst_futexhash.moc"
