#include "dispatchertimers.h"
#include "epolldispatcher.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs body on a thread of its own that has an EpollDispatcher, and waits
// for it.
void onEpollThread(const std::function<void()> &body)
{
    class Thread : public QThread
    {
    public:
        explicit Thread(const std::function<void()> &body) : mBody(body) {}

    protected:
        void run() override { mBody(); }

    private:
        const std::function<void()> &mBody;
    } thread(body);
    thread.setEventDispatcher(new EpollDispatcher);
    thread.start();
    QVERIFY(thread.wait(20000));
}

// Passes of the current thread's loop until done() or the time is up (a
// timer of its own ends every wait within a few milliseconds).
bool spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    QTimer beat;
    beat.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(ms))
            return false;
        QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct SocketPair
{
    int ends[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends); }
    ~SocketPair()
    {
        for (int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int near() const { return ends[0]; }
    int far() const { return ends[1]; }
    void closeFar()
    {
        ::close(ends[1]);
        ends[1] = -1;
    }
};

// The timer events an object receives, with what a handler should do.
class TimerLog : public QObject
{
public:
    QList<int> fired;
    QHash<int, std::function<void()>> onFire;

protected:
    void timerEvent(QTimerEvent *event) override
    {
        fired.append(event->timerId());
        if (onFire.contains(event->timerId()))
            onFire.value(event->timerId())();
    }
};

} // namespace

class tst_EpollDispatcher : public QObject
{
    Q_OBJECT
private slots:
    // Connections of one listener, all on the dispatcher's thread, echo what
    // they get: every byte comes back in order, on each connection, also a
    // payload far larger than the sockets' buffers (the echo's write
    // notifier goes on and off many times); when the clients leave, every
    // connection hears of it and the set holds the listener alone.
    void echoServerOnTheThread_data()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("bigBytes");
        QTest::newRow("one, small") << 1 << 0;
        QTest::newRow("one, 4 MiB") << 1 << 4 * 1024 * 1024;
        QTest::newRow("300, one of them 1 MiB") << 300 << 1024 * 1024;
    }
    void echoServerOnTheThread()
    {
        QFETCH(int, clients);
        QFETCH(int, bigBytes);
        QAtomicInt port{0};
        QAtomicInt ended{0};
        QAtomicInt stop{0};
        QAtomicInt watchedAtEnd{-1};
        std::unique_ptr<QThread> server(QThread::create([&] {
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            QObject::connect(&listener, &QTcpServer::newConnection, [&] {
                while (QTcpSocket *socket = listener.nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, [socket] { socket->write(socket->readAll()); });
                    QObject::connect(socket, &QTcpSocket::disconnected, [socket, &ended] {
                        ended.fetchAndAddRelaxed(1);
                        socket->deleteLater();
                    });
                }
            });
            port.storeRelease(listener.serverPort());
            spinUntil([&] { return stop.loadAcquire() != 0; }, 60000);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            watchedAtEnd.storeRelease(
                static_cast<EpollDispatcher *>(QThread::currentThread()->eventDispatcher())->watchedSockets());
        }));
        server->setEventDispatcher(new EpollDispatcher);
        server->start();
        QTRY_VERIFY_WITH_TIMEOUT(port.loadAcquire() != 0, 5000);

        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> sent(static_cast<size_t>(clients));
        std::vector<QByteArray> received(static_cast<size_t>(clients));
        for (int i = 0; i < clients; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *socket = sockets.back().get();
            QByteArray &in = received[size_t(i)];
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &in] { in += socket->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, quint16(port.loadAcquire()));
            QByteArray payload = QByteArray::number(i).repeated(i % 7 + 1);
            if (i == 0 && bigBytes > 0) {
                payload.resize(bigBytes);
                for (int b = 0; b < bigBytes; ++b)
                    payload[b] = char(b * 31 + b / 4096);
            }
            sent[size_t(i)] = payload;
            socket->write(payload);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = 0; i < clients; ++i) {
                    if (received[size_t(i)].size() < sent[size_t(i)].size())
                        return false;
                }
                return true;
            }(),
            30000);
        for (int i = 0; i < clients; ++i)
            QVERIFY2(received[size_t(i)] == sent[size_t(i)], qPrintable(QString::number(i)));
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(ended.loadRelaxed(), clients, 10000);
        stop.storeRelease(1);
        server->eventDispatcher()->wakeUp();
        QVERIFY(server->wait(10000));
        QCOMPARE(watchedAtEnd.loadAcquire(), 1);
    }

    // Two sockets ready in the same wait, each of whose handlers deletes the
    // other's notifier: the one deleted is never activated (it would be a
    // use of freed memory), and the one left keeps being served.
    void aNotifierDeletedByAnotherHandlerIsNotActivated()
    {
        onEpollThread([] {
            SocketPair first, second;
            QCOMPARE(::write(first.far(), "a", 1), 1);
            QCOMPARE(::write(second.far(), "b", 1), 1);
            auto *a = new QSocketNotifier(first.near(), QSocketNotifier::Read);
            auto *b = new QSocketNotifier(second.near(), QSocketNotifier::Read);
            QString seen;
            QObject::connect(a, &QSocketNotifier::activated, [&] {
                seen += QLatin1Char('a');
                char c;
                (void)::read(first.near(), &c, 1);
                delete b;
                b = nullptr;
            });
            QObject::connect(b, &QSocketNotifier::activated, [&] {
                seen += QLatin1Char('b');
                char c;
                (void)::read(second.near(), &c, 1);
                delete a;
                a = nullptr;
            });
            QVERIFY(spinUntil([&] { return !seen.isEmpty(); }));
            QCOMPARE(seen.size(), 1);
            QVERIFY((a == nullptr) != (b == nullptr));
            // The one left still hears its socket.
            const SocketPair &left = a ? first : second;
            QCOMPARE(::write(left.far(), "c", 1), 1);
            QVERIFY(spinUntil([&] { return seen.size() == 2; }));
            QCOMPARE(seen.at(1), seen.at(0));
            delete a;
            delete b;
        });
    }

    // A write notifier turned on and off again before the thread waits is
    // never activated, however writable its socket; turned on, it is.
    void aNotifierSwitchedOffBeforeTheWaitStaysQuiet()
    {
        onEpollThread([] {
            SocketPair pair;
            QSocketNotifier writable(pair.near(), QSocketNotifier::Write);
            writable.setEnabled(false);
            int activations = 0;
            QObject::connect(&writable, &QSocketNotifier::activated, [&] {
                ++activations;
                writable.setEnabled(false);
            });
            for (int round = 0; round < 3; ++round) {
                writable.setEnabled(true);
                writable.setEnabled(false);
                QVERIFY(!spinUntil([] { return false; }, 30));
            }
            QCOMPARE(activations, 0);
            writable.setEnabled(true);
            QVERIFY(spinUntil([&] { return activations == 1; }));
        });
    }

    // A peer that hangs up activates the read notifier, and the read finds
    // the end.
    void aHangUpReachesTheReadNotifier()
    {
        onEpollThread([] {
            SocketPair pair;
            QSocketNotifier readable(pair.near(), QSocketNotifier::Read);
            ssize_t got = -2;
            QObject::connect(&readable, &QSocketNotifier::activated, [&] {
                char c;
                got = ::read(pair.near(), &c, 1);
                readable.setEnabled(false);
            });
            pair.closeFar();
            QVERIFY(spinUntil([&] { return got != -2; }));
            QCOMPARE(got, ssize_t(0));
        });
    }

    // A socket whose notifier has gone, closed while a duplicate keeps its
    // file open, and a new socket that gets its number: only the new
    // socket's events reach the new notifier. (Were the old one still in
    // the set, it would be reported under the same number.)
    void aReusedNumberHearsOnlyItsNewSocket()
    {
        onEpollThread([] {
            auto old = std::make_unique<SocketPair>();
            const int number = old->near();
            const int duplicate = ::dup(number);
            QVERIFY(duplicate >= 0);
            {
                QSocketNotifier gone(number, QSocketNotifier::Read);
                QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents); // in the set now
                QCOMPARE(static_cast<EpollDispatcher *>(QThread::currentThread()->eventDispatcher())->watchedSockets(),
                         1);
            }
            ::close(old->ends[0]);
            old->ends[0] = -1;
            QCOMPARE(::write(old->far(), "x", 1), 1); // the duplicate is readable now
            SocketPair fresh;
            int reused = fresh.near();
            if (reused != number) {
                // The number went to the other end; the case needs it on this one.
                QCOMPARE(fresh.far(), number);
                std::swap(fresh.ends[0], fresh.ends[1]);
                reused = fresh.near();
            }
            QSocketNotifier heard(reused, QSocketNotifier::Read);
            int activations = 0;
            QObject::connect(&heard, &QSocketNotifier::activated, [&] { ++activations; });
            QVERIFY(!spinUntil([] { return false; }, 60));
            QCOMPARE(activations, 0);
            QCOMPARE(::write(fresh.far(), "y", 1), 1);
            QVERIFY(spinUntil([&] { return activations > 0; }));
            ::close(duplicate);
        });
    }

    // Timers fire the earliest due first; one stopped by another's handler
    // does not fire, one restarted by its own handler fires again at its new
    // time, and an interval timer left running fires again and again.
    void timersFireInOrderOfDue()
    {
        DispatcherTimers timers;
        TimerLog log;
        QElapsedTimer clock;
        clock.start();
        const QList<int> intervals = {30, 10, 20, 0, 10, 25};
        for (int i = 0; i < intervals.size(); ++i) {
            const int id = i + 1;
            timers.add(id, intervals[i], Qt::PreciseTimer, &log);
            log.onFire[id] = [&timers, id] { timers.remove(id); }; // single shots
        }
        log.onFire[3] = [&] { // at 20, stops the one due at 25
            timers.remove(3);
            timers.remove(6);
        };
        log.onFire[4] = [&] {
            timers.add(4, 40, Qt::PreciseTimer, &log); // restarted once
            log.onFire[4] = [&] { timers.remove(4); };
        };
        timers.add(7, 15, Qt::PreciseTimer, &log); // an interval timer
        QCOMPARE(timers.remainingMs(99), -1);
        QVERIFY(timers.remainingMs(1) > 10 && timers.remainingMs(1) <= 30);
        QCOMPARE(timers.of(&log).size(), 7);
        while (!clock.hasExpired(36)) {
            timers.activate();
            QThread::usleep(300);
        }
        timers.activate();
        QList<int> singles = log.fired;
        singles.removeAll(7);
        // Equal intervals keep the order they were started in.
        QCOMPARE(singles, (QList<int>{4, 2, 5, 3, 1}));
        QCOMPARE(timers.remainingMs(1), -1);
        QCOMPARE(timers.remainingMs(6), -1);
        QVERIFY(timers.remainingMs(4) >= 0 && timers.remainingMs(4) <= 40);
        DispatcherTimers::Clock::time_point due;
        QVERIFY(timers.next(&due));
        QVERIFY(due <= DispatcherTimers::Clock::now() + std::chrono::milliseconds(15));
        while (!clock.hasExpired(90))
            timers.activate();
        QCOMPARE(log.fired.count(4), 2);
        QVERIFY2(log.fired.count(7) >= 4, qPrintable(QString::number(log.fired.count(7))));
        QVERIFY(timers.removeAll(&log)); // the interval timer
        QVERIFY(!timers.next(&due));
        QVERIFY(!timers.activate());
    }

    // A timer is due from when it was started: thousands of them, started
    // in a scrambled order with intervals up to 60 ms, each fire once, none
    // early, the earlier due before the later.
    void thousandsOfTimersOnTheThread()
    {
        onEpollThread([] {
            constexpr int kTimers = 3000;
            QElapsedTimer clock;
            clock.start();
            std::vector<qint64> due(kTimers), firedAt(kTimers, -1);
            std::vector<int> order;
            std::vector<std::unique_ptr<QTimer>> timers;
            for (int i = 0; i < kTimers; ++i) {
                const int interval = (i * 7919) % 61;
                auto timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                timer->setTimerType(Qt::PreciseTimer);
                QObject::connect(timer.get(), &QTimer::timeout, [&, i] {
                    firedAt[size_t(i)] = clock.nsecsElapsed();
                    order.push_back(i);
                });
                due[size_t(i)] = clock.nsecsElapsed() + qint64(interval) * 1000000;
                timer->start(interval);
                timers.push_back(std::move(timer));
            }
            QVERIFY(spinUntil([&] { return int(order.size()) == kTimers; }));
            QVERIFY(!spinUntil([] { return false; }, 30));
            QCOMPARE(int(order.size()), kTimers);
            for (int i = 0; i < kTimers; ++i)
                QVERIFY2(firedAt[size_t(i)] >= due[size_t(i)], qPrintable(QString::number(i)));
            // Started a little later than measured, by up to the time between
            // two starts: a millisecond's slack in the order.
            for (size_t k = 1; k < order.size(); ++k)
                QVERIFY2(due[size_t(order[k])] + 1000000 >= due[size_t(order[k - 1])], qPrintable(QString::number(k)));
        });
    }
};

QTEST_GUILESS_MAIN(tst_EpollDispatcher)
#include "tst_epolldispatcher.moc"
