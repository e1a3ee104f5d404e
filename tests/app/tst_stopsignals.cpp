// SIGTERM, SIGINT and SIGHUP arrive in the event loop as one stop request; a
// second signal ends the process at once.

#include "stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void oneRequestPerSignal_data();
    void oneRequestPerSignal();
    void secondSignalEndsAtOnce_data();
    void secondSignalEndsAtOnce();
    void defaultActionBackAfterwards();
};

void TestStopSignals::oneRequestPerSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestStopSignals::oneRequestPerSignal()
{
    QFETCH(int, signalNumber);
    StopSignals stopSignals;
    QVERIFY(stopSignals.isInstalled());
    QSignalSpy spy(&stopSignals, &StopSignals::signal_stopRequested);
    QVERIFY(::raise(signalNumber) == 0);
    // The handler only wrote to the pipe: the request comes from the loop.
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.first().first().toInt(), signalNumber);
    QCOMPARE(StopSignals::signalName(signalNumber), QString::fromLatin1(QTest::currentDataTag()));
}

void TestStopSignals::secondSignalEndsAtOnce_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("TERM, TERM") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("INT, INT") << int(SIGINT) << int(SIGINT);
    QTest::newRow("TERM, HUP") << int(SIGTERM) << int(SIGHUP);
}

void TestStopSignals::secondSignalEndsAtOnce()
{
    QFETCH(int, first);
    QFETCH(int, second);
    // In a child, so that the test itself lives on: the first signal is a
    // request (the child goes on), the second ends it with 128 + its number.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        StopSignals stopSignals;
        ::raise(first);
        ::raise(second);
        ::_exit(0); // not reached when the second signal ended it
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + second);
}

void TestStopSignals::defaultActionBackAfterwards()
{
    {
        StopSignals stopSignals;
    }
    struct sigaction action = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &action), 0);
    QVERIFY(action.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
