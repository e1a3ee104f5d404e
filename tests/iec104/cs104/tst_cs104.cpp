// The IEC 104 layer on the wire: a test master over 127.0.0.1 drives one
// controlled station through start/stop, interrogation, spontaneous data,
// the k window, the t1/t2/t3 timers, takeover, the queues, the negative
// mirrors, the connection limit and malformed input.
#include "descriptorshortage.h"
#include "station.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>
#include <memory>
#include <thread>
#include <vector>

using testmaster::Frame;
using testmaster::Kind;
using testmaster::Master;

namespace {

constexpr int kQuiet = 300; // ms in which nothing more may arrive

bool isU(const std::optional<Frame> &f, quint8 fn)
{
    return f && f->kind == Kind::U && f->u == fn;
}

// IOA of a spontaneous single point as the station sends it.
int pointIoa(const Frame &f)
{
    return f.ioa(0, 1);
}

} // namespace

class TestCs104 : public QObject
{
    Q_OBJECT

private slots:
    void startStopAndTestFrames();
    void interrogationRoundTrip();
    void interrogationOfTenThousandPoints();
    void answers_data();
    void answers();
    void commandFields_data();
    void commandFields();
    void spontaneousInOrderFromManyThreads();
    void kWindowStopsAndResumes();
    void stopDtWaitsForAcknowledgement();
    void t1ClosesOnMissingAcknowledgement();
    void t1ClosesOnMissingTestFrCon();
    void t2AndWAcknowledge();
    void t3SendsTestFrames();
    void takeoverResendsUnacknowledged();
    void redundancyGroups();
    void queueWithoutStartedConnectionDropsOldest();
    void backlogLimitClosesStalledClient();
    void connectionLimit();
    void neverStartedConnectionGivesWay();
    void connectionWithoutStartDtIsClosed();
    void sendToConnectionFromAnotherThread();
    void interrogationCommonAddress_data();
    void interrogationCommonAddress();
    void portInUse();
    void stationsShareTheLayersThreads();
    void acceptResumesAfterDescriptorShortage();
    void sleepsWhileDescriptorsShort();
    void malformedFrames_data();
    void malformedFrames();
    void randomAsdusNeverCrash();
    void sequenceNumbersWrap();
};

void TestCs104::startStopAndTestFrames()
{
    Station st;
    QVERIFY(st.start());
    Master m;
    QVERIFY(m.connectTo(st.port));
    m.sendU(testmaster::TESTFR_ACT); // test frames work before STARTDT too
    QVERIFY(isU(m.read(), testmaster::TESTFR_CON));
    QVERIFY(m.startDt());
    m.sendU(testmaster::TESTFR_ACT);
    QVERIFY(isU(m.read(), testmaster::TESTFR_CON));
    m.sendU(testmaster::STOPDT_ACT);
    QVERIFY(isU(m.read(), testmaster::STOPDT_CON));
    QVERIFY(m.startDt());
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 1);
    CS104_Slave_stop(st.slave);
    QVERIFY(!CS104_Slave_isRunning(st.slave));
    QVERIFY(m.waitClosed(2000));
}

void TestCs104::interrogationRoundTrip()
{
    Station st;
    st.points = 40;
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(testmaster::interrogation());

    auto con = m.readI();
    QVERIFY(con);
    QCOMPARE(con->typeId(), 100);
    QCOMPARE(con->cause(), 7);
    QVERIFY(!con->negative());
    QCOMPARE(con->ns, 0);
    QCOMPARE(con->nr, 1); // acknowledges the command
    QCOMPARE(con->asdu.mid(6), testmaster::ioa(0) + char(20));

    int next = 1000;
    for (int expectCount : {32, 8}) {
        auto f = m.readI();
        QVERIFY(f);
        QCOMPARE(f->typeId(), 1);
        QCOMPARE(f->cause(), 20);
        QCOMPARE(f->count(), expectCount);
        QCOMPARE(f->ca(), 1);
        for (int i = 0; i < expectCount; ++i, ++next) {
            QCOMPARE(f->ioa(i, 1), next);
            QCOMPARE(quint8(f->asdu[6 + i * 4 + 3]), quint8((next - 1000) % 2));
        }
    }
    auto term = m.readI();
    QVERIFY(term);
    QCOMPARE(term->typeId(), 100);
    QCOMPARE(term->cause(), 10);
    QCOMPARE(term->ns, 3);
    QVERIFY(!m.readI(kQuiet)); // exactly one answer set
    QCOMPARE(st.interrogations.load(), 1);
    QCOMPARE(st.lastQoi.load(), 20);
    QMutexLocker lock(&st.mutex);
    QVERIFY(st.handlerThread && st.handlerThread != QThread::currentThread());
}

void TestCs104::interrogationOfTenThousandPoints()
{
    Station st; // queue sizes 10 and 10, as the gateway creates it
    st.points = 10000;
    st.perAsdu = 60; // (249 - 6) / 4 single points fit
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(testmaster::interrogation());
    auto con = m.readI(2000, 8);
    QVERIFY(con && con->cause() == 7);
    int next = 1000;
    int lastNs = con->ns;
    for (;;) {
        auto f = m.readI(5000, 8);
        QVERIFY2(f, qPrintable(QString("stopped after %1 points").arg(next - 1000)));
        QCOMPARE(f->ns, (lastNs + 1) % 32768);
        lastNs = f->ns;
        if (f->typeId() == 100) {
            QCOMPARE(f->cause(), 10);
            break;
        }
        for (int i = 0; i < f->count(); ++i, ++next)
            QCOMPARE(f->ioa(i, 1), next);
    }
    QCOMPARE(next - 1000, 10000);
}

void TestCs104::answers_data()
{
    QTest::addColumn<QByteArray>("asdu");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("interrogationAnswers");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<int>("handlerCalls");

    using M = Station::AsduMode;
    const int confirm = int(M::Confirm), gateway = int(M::Gateway), notHandled = int(M::NotHandled);
    QTest::newRow("interrogation with cause 3: 45")
        << testmaster::interrogation(3) << confirm << true << 100 << 45 << true << 0;
    QTest::newRow("interrogation to IOA 5: 47")
        << testmaster::interrogation(6, 20, 5) << confirm << true << 100 << 47 << true << 0;
    QTest::newRow("group interrogation: handler's negative con")
        << testmaster::interrogation(6, 21) << confirm << true << 100 << 7 << true << 1;
    QTest::newRow("interrogation not handled: negative con")
        << testmaster::interrogation() << confirm << false << 100 << 7 << true << 1;
    QTest::newRow("command confirmed by handler")
        << testmaster::singleCommand(5, true) << confirm << true << 45 << 7 << false << 1;
    QTest::newRow("command not handled: 44")
        << testmaster::singleCommand(5, true) << notHandled << true << 45 << 44 << true << 1;
    QTest::newRow("unknown type 200: 44") << (testmaster::asduHeader(200, 1, 6) + testmaster::ioa(1) + char(0))
                                          << gateway << true << 200 << 44 << true << 1;
    QTest::newRow("gateway, cause 3: handler's 45 mirrored")
        << testmaster::singleCommand(5, true, 3) << gateway << true << 45 << 45 << true << 1;
    QTest::newRow("gateway, unknown IOA: its 47 only")
        << testmaster::singleCommand(7, true) << gateway << true << 45 << 47 << false << 1;
    QTest::newRow("gateway, set point confirmed: its 7 only")
        << testmaster::setpointScaled(5, -2) << gateway << true << 49 << 7 << false << 1;
    QTest::newRow("gateway, double command: 44") << (testmaster::asduHeader(46, 1, 6) + testmaster::ioa(5) + char(1))
                                                 << gateway << true << 46 << 44 << true << 1;
}

void TestCs104::answers()
{
    QFETCH(QByteArray, asdu);
    QFETCH(int, mode);
    QFETCH(bool, interrogationAnswers);
    QFETCH(int, type);
    QFETCH(int, cause);
    QFETCH(bool, negative);
    QFETCH(int, handlerCalls);

    Station st;
    st.asduMode = Station::AsduMode(mode);
    st.interrogationAnswers = interrogationAnswers;
    st.interrogationReturns = interrogationAnswers;
    st.points = 0;
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(asdu);
    auto f = m.readI();
    QVERIFY(f);
    QCOMPARE(f->typeId(), type);
    QCOMPARE(f->cause(), cause);
    QCOMPARE(f->negative(), negative);
    QCOMPARE(f->asdu.mid(3), asdu.mid(3)); // mirrored: same addresses and objects
    // Exactly one answer (a positive station interrogation also terminates).
    if (type == 100 && cause == 7 && !negative) {
        auto term = m.readI();
        QVERIFY(term && term->cause() == 10);
    }
    QVERIFY(!m.readI(kQuiet));
    QCOMPARE(st.interrogations.load() + st.commands.load(), handlerCalls);
}

void TestCs104::commandFields_data()
{
    QTest::addColumn<QByteArray>("asdu");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("ioa");
    QTest::addColumn<bool>("state");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("qualifier");
    QTest::addColumn<bool>("select");

    QTest::newRow("single on") << testmaster::singleCommand(0x123456, true) << 45 << 0x123456 << true << 0 << 0
                               << false;
    QTest::newRow("single off select qu 3")
        << testmaster::singleCommand(10, false, 6, true, 3) << 45 << 10 << false << 0 << 3 << true;
    QTest::newRow("set point -2") << testmaster::setpointScaled(20, -2) << 49 << 20 << false << -2 << 0 << false;
    QTest::newRow("set point 32767 select ql 5")
        << testmaster::setpointScaled(21, 32767, 6, true, 5) << 49 << 21 << false << 32767 << 5 << true;
    QTest::newRow("set point -32768") << testmaster::setpointScaled(22, -32768) << 49 << 22 << false << -32768 << 0
                                      << false;
}

void TestCs104::commandFields()
{
    QFETCH(QByteArray, asdu);
    QFETCH(int, type);
    QFETCH(int, ioa);
    QFETCH(bool, state);
    QFETCH(int, value);
    QFETCH(int, qualifier);
    QFETCH(bool, select);

    QCOMPARE(asdu.size(), type == 45 ? 10 : 12);
    Station st;
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(asdu);
    auto f = m.readI();
    QVERIFY(f && f->cause() == 7);
    QMutexLocker lock(&st.mutex);
    QCOMPARE(st.lastType, type);
    QCOMPARE(st.lastIoa, ioa);
    if (type == 45)
        QCOMPARE(st.lastState, state);
    else
        QCOMPARE(st.lastValue, value);
    QCOMPARE(st.lastQualifier, qualifier);
    QCOMPARE(st.lastSelect, select);
}

void TestCs104::spontaneousInOrderFromManyThreads()
{
    Station st;
    Master m;
    QVERIFY(st.startWithMaster(m));
    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&st, t] {
            for (int i = 0; i < kEach; ++i)
                st.enqueuePoint(t * 10000 + i);
        });
    for (auto &t : threads)
        t.join();
    int next[kThreads] = {};
    for (int n = 0; n < kThreads * kEach; ++n) {
        auto f = m.readI(3000, 8);
        QVERIFY2(f, qPrintable(QString("only %1 arrived").arg(n)));
        QCOMPARE(f->typeId(), 1);
        QCOMPARE(f->cause(), 3);
        const int ioa = pointIoa(*f);
        const int t = ioa / 10000;
        QVERIFY(t >= 0 && t < kThreads);
        QCOMPARE(ioa % 10000, next[t]); // each thread's order kept
        ++next[t];
    }
    QVERIFY(!m.readI(kQuiet));
}

void TestCs104::kWindowStopsAndResumes()
{
    Station st;
    st.points = 20;
    st.perAsdu = 1; // 22 reply ASDUs
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(testmaster::interrogation());
    for (int i = 0; i < 12; ++i)
        QVERIFY(m.readI());
    QVERIFY(!m.readI(kQuiet)); // k = 12 outstanding: sending stops
    m.sendS();                 // acknowledge all 12
    for (int i = 12; i < 22; ++i) {
        auto f = m.readI();
        QVERIFY(f);
        QCOMPARE(f->ns, i);
        if (i == 21)
            QCOMPARE(f->cause(), 10);
    }
    QVERIFY(!m.readI(kQuiet));
}

void TestCs104::stopDtWaitsForAcknowledgement()
{
    Station st;
    Master m;
    QVERIFY(st.startWithMaster(m));
    for (int i = 1; i <= 3; ++i)
        st.enqueuePoint(i);
    for (int i = 1; i <= 3; ++i)
        QVERIFY(m.readI());
    m.sendU(testmaster::STOPDT_ACT);
    QVERIFY(!m.read(kQuiet)); // 3 I-frames unacknowledged: no STOPDT con yet
    st.enqueuePoint(4);
    st.enqueuePoint(5);
    QVERIFY(!m.read(kQuiet)); // and no I-frame after STOPDT act
    m.sendS();
    QVERIFY(isU(m.read(), testmaster::STOPDT_CON));
    QVERIFY(!m.read(kQuiet));
    // Kept while stopped, delivered at the next start.
    QVERIFY(m.startDt());
    for (int i = 4; i <= 5; ++i) {
        auto f = m.readI();
        QVERIFY(f);
        QCOMPARE(pointIoa(*f), i);
    }
}

void TestCs104::t1ClosesOnMissingAcknowledgement()
{
    Station st;
    st.apci()->t1Ms = 400;
    Master m;
    QVERIFY(st.startWithMaster(m));
    st.enqueuePoint(1);
    QVERIFY(m.readI());
    m.sendS(); // acknowledged: stays open past t1
    QVERIFY(!m.waitClosed(900));
    st.enqueuePoint(2);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m.readI());
    QVERIFY(m.waitClosed(3000)); // not acknowledged: closed after t1
    QVERIFY(clock.elapsed() >= 300);
}

void TestCs104::t1ClosesOnMissingTestFrCon()
{
    Station st;
    st.apci()->t1Ms = 400;
    st.apci()->t3Ms = 200;
    QVERIFY(st.start());
    Master m;
    QVERIFY(m.connectTo(st.port));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(isU(m.read(), testmaster::TESTFR_ACT));
    QVERIFY(m.waitClosed(3000)); // never confirmed
    QVERIFY(clock.elapsed() >= 500);
}

void TestCs104::t2AndWAcknowledge()
{
    Station st;
    st.asduMode = Station::AsduMode::Silent; // no I-frame carries an acknowledgement
    st.apci()->t2Ms = 500;
    Master m;
    QVERIFY(st.startWithMaster(m));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        m.sendI(testmaster::singleCommand(5, true));
    auto s = m.read();
    QVERIFY(s && s->kind == Kind::S);
    QCOMPARE(s->nr, 3);
    QVERIFY(clock.elapsed() >= 400); // after t2
    QCOMPARE(st.commands.load(), 3);

    // After w = 8 the acknowledgement comes without waiting for t2: with t2
    // far beyond the read's ceiling, its arrival within the ceiling shows it.
    Station fast;
    fast.asduMode = Station::AsduMode::Silent;
    fast.apci()->t2Ms = 600000;
    QVERIFY(fast.start());
    Master m2;
    QVERIFY(m2.connectTo(fast.port));
    QVERIFY(m2.startDt());
    for (int i = 0; i < 8; ++i)
        m2.sendI(testmaster::singleCommand(5, true));
    s = m2.read(10000);
    QVERIFY(s && s->kind == Kind::S);
    QCOMPARE(s->nr, 8);
    QCOMPARE(fast.commands.load(), 8);
}

void TestCs104::t3SendsTestFrames()
{
    // t3 well above the master's 100 ms between frames below, so that a
    // loaded machine delaying the master cannot pass for silence.
    Station st;
    st.apci()->t3Ms = 500;
    st.apci()->t1Ms = 5000;
    Master m;
    QVERIFY(st.startWithMaster(m));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(isU(m.read(5000), testmaster::TESTFR_ACT)); // nothing else in between
        if (i == 0)
            QVERIFY(clock.elapsed() >= 450);
        m.sendU(testmaster::TESTFR_CON);
    }
    QVERIFY(clock.elapsed() >= 1800); // one per t3 of silence

    // Every received frame restarts t3: a master that talks every 100 ms
    // gets no test frame, and one comes t3 after it falls silent.
    clock.restart();
    QElapsedTimer sinceLastFrame;
    while (clock.elapsed() < 1500) {
        m.sendS();
        sinceLastFrame.start();
        auto f = m.read(100);
        QVERIFY2(!f, "a frame arrived although the master kept talking");
    }
    QVERIFY(isU(m.read(5000), testmaster::TESTFR_ACT));
    QVERIFY(sinceLastFrame.elapsed() >= 450);
}

void TestCs104::takeoverResendsUnacknowledged()
{
    Station st;
    Master a;
    QVERIFY(st.startWithMaster(a));
    for (int i = 1; i <= 5; ++i)
        st.enqueuePoint(i);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(a.readI());
    a.vr = 2;
    a.sendS(); // 1 and 2 acknowledged
    a.sendU(testmaster::TESTFR_ACT);
    QVERIFY(isU(a.read(), testmaster::TESTFR_CON)); // the S-frame has been handled

    Master b;
    QVERIFY(b.connectTo(st.port));
    QVERIFY(b.startDt());
    QVERIFY(a.waitClosed(2000)); // the started one is closed
    for (int i = 3; i <= 5; ++i) {
        auto f = b.readI();
        QVERIFY(f);
        QCOMPARE(pointIoa(*f), i);
    }
    st.enqueuePoint(6);
    auto f = b.readI();
    QVERIFY(f);
    QCOMPARE(pointIoa(*f), 6);
    QVERIFY(!b.readI(kQuiet));
}

void TestCs104::redundancyGroups()
{
    // Two groups that both list the test's address: the first connection
    // joins the first group, the second the other (the first has one); both
    // get every spontaneous ASDU. A third joins the first group (both have
    // one) and takes over there; the other group is left alone.
    Station st;
    st.mode = CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS;
    QCOMPARE(CS104_Slave_addRedundancyGroup(st.slave, "127.0.0.1"), 0);
    QCOMPARE(CS104_Slave_addRedundancyGroup(st.slave, "10.0.0.0/8, 127.0.0.0/8"), 1);
    QCOMPARE(CS104_Slave_addRedundancyGroup(st.slave, "10.0.0.1, scada"), -1); // not added
    QVERIFY(st.start());
    Master a, b;
    QVERIFY(a.connectTo(st.port));
    QVERIFY(a.startDt());
    QVERIFY(b.connectTo(st.port));
    QVERIFY(b.startDt());
    for (int i = 1; i <= 3; ++i)
        st.enqueuePoint(i);
    for (Master *m : {&a, &b}) {
        for (int i = 1; i <= 3; ++i) {
            auto f = m->readI();
            QVERIFY(f);
            QCOMPARE(pointIoa(*f), i);
        }
        m->vr = 3;
        m->sendS();
        m->sendU(testmaster::TESTFR_ACT);
        QVERIFY(isU(m->read(), testmaster::TESTFR_CON)); // the S-frame has been handled
    }

    // Group 2 stops; its data waits in its own queue while group 1 goes on.
    b.sendU(testmaster::STOPDT_ACT);
    QVERIFY(isU(b.read(), testmaster::STOPDT_CON));
    st.enqueuePoint(4);
    auto f = a.readI();
    QVERIFY(f);
    QCOMPARE(pointIoa(*f), 4);
    a.vr = 4;
    a.sendS();
    a.sendU(testmaster::TESTFR_ACT);
    QVERIFY(isU(a.read(), testmaster::TESTFR_CON));

    // A new connection takes over group 1 only.
    Master c;
    QVERIFY(c.connectTo(st.port));
    QVERIFY(c.startDt());
    QVERIFY(a.waitClosed(2000));
    st.enqueuePoint(5);
    f = c.readI();
    QVERIFY(f);
    QCOMPARE(pointIoa(*f), 5);
    QVERIFY(!c.readI(kQuiet));
    // Group 2 starts again: what was kept for it, in order.
    b.sendU(testmaster::STARTDT_ACT);
    QVERIFY(isU(b.read(), testmaster::STARTDT_CON));
    for (int i = 4; i <= 5; ++i) {
        f = b.readI();
        QVERIFY(f);
        QCOMPARE(pointIoa(*f), i);
    }
    QVERIFY(!b.readI(kQuiet));

    // An address no group lists is closed at once.
    Station other;
    other.mode = CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS;
    QCOMPARE(CS104_Slave_addRedundancyGroup(other.slave, "10.0.0.0/8"), 0);
    QVERIFY(other.start());
    Master d;
    QVERIFY(d.connectTo(other.port));
    QVERIFY(d.waitClosed(2000));
}

void TestCs104::queueWithoutStartedConnectionDropsOldest()
{
    Station st(10);
    QVERIFY(st.start());
    for (int i = 1; i <= 25; ++i)
        st.enqueuePoint(i);
    Master m;
    QVERIFY(m.connectTo(st.port));
    QVERIFY(m.startDt());
    for (int i = 16; i <= 25; ++i) {
        auto f = m.readI(2000, 8);
        QVERIFY(f);
        QCOMPARE(pointIoa(*f), i);
    }
    QVERIFY(!m.readI(kQuiet));
}

void TestCs104::backlogLimitClosesStalledClient()
{
    Station st;
    Master m;
    QVERIFY(st.startWithMaster(m));
    // k = 12 in flight plus a backlog of exactly 10 000: kept.
    for (int i = 0; i < 12 + 10000; ++i)
        st.enqueuePoint(i);
    m.sendU(testmaster::TESTFR_ACT);
    bool confirmed = false;
    for (int n = 0; n < 13 && !confirmed; ++n)
        confirmed = isU(m.read(), testmaster::TESTFR_CON);
    QVERIFY(confirmed);
    QVERIFY(!m.waitClosed(100));
    st.enqueuePoint(99999); // passes 10 000
    QVERIFY(m.waitClosed(3000));
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 0);
}

void TestCs104::connectionLimit()
{
    // A hundred connections that have each been started once hold every
    // slot: the next one is refused.
    Station st;
    QVERIFY(st.start());
    std::vector<std::unique_ptr<Master>> masters;
    for (int i = 0; i < 100; ++i) {
        masters.push_back(std::make_unique<Master>());
        QVERIFY(masters.back()->connectTo(st.port));
        QVERIFY(masters.back()->startDt());
        masters.back()->sendU(testmaster::STOPDT_ACT);
        QVERIFY(isU(masters.back()->read(), testmaster::STOPDT_CON));
    }
    Master extra;
    QVERIFY(extra.connectTo(st.port)); // the kernel accepts, the station refuses
    QVERIFY(extra.waitClosed(3000));
    for (int i : {0, 99}) {
        masters[i]->sendU(testmaster::TESTFR_ACT);
        QVERIFY(isU(masters[i]->read(), testmaster::TESTFR_CON));
    }
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 100);
    masters[50]->socket().abort();
    QTRY_COMPARE_WITH_TIMEOUT(CS104_Slave_getOpenConnections(st.slave), 99, 3000);
    Master late;
    QVERIFY(late.connectTo(st.port));
    late.sendU(testmaster::TESTFR_ACT);
    QVERIFY(isU(late.read(), testmaster::TESTFR_CON));
}

void TestCs104::neverStartedConnectionGivesWay()
{
    // Idle connections that answer test frames but never start cannot keep
    // the real master out: at the limit the oldest of them gives way.
    Station st;
    st.mode = CS104_MODE_CONNECTION_IS_REDUNDANCY_GROUP; // no takeovers here
    CS104_Slave_setMaxOpenConnections(st.slave, 3);
    QVERIFY(st.start());
    const auto alive = [](Master &m) {
        m.sendU(testmaster::TESTFR_ACT);
        return isU(m.read(), testmaster::TESTFR_CON);
    };
    Master active, idle1, idle2;
    QVERIFY(active.connectTo(st.port));
    QVERIFY(active.startDt());
    QVERIFY(idle1.connectTo(st.port) && alive(idle1));
    QVERIFY(idle2.connectTo(st.port) && alive(idle2));
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 3);

    Master first;
    QVERIFY(first.connectTo(st.port));
    QVERIFY(idle1.waitClosed(3000)); // the oldest never-started one
    QVERIFY(alive(first));
    QVERIFY(alive(idle2));
    QVERIFY(alive(active));

    // Started once, stopped since: counts as started.
    QVERIFY(first.startDt());
    first.sendU(testmaster::STOPDT_ACT);
    QVERIFY(isU(first.read(), testmaster::STOPDT_CON));
    Master second;
    QVERIFY(second.connectTo(st.port));
    QVERIFY(idle2.waitClosed(3000));
    QVERIFY(second.startDt());

    // Every slot held by a connection that has been started: refused.
    Master refused;
    QVERIFY(refused.connectTo(st.port));
    QVERIFY(refused.waitClosed(3000));
    for (Master *m : {&active, &first, &second})
        QVERIFY(alive(*m));
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 3);
}

void TestCs104::connectionWithoutStartDtIsClosed()
{
    Station st;
    st.apci()->startWaitMs = 400;
    st.apci()->t3Ms = 100; // test frames flow, they do not count as a start
    QVERIFY(st.start());
    Master silent, chatty, started, stopped;
    QVERIFY(silent.connectTo(st.port));
    QVERIFY(chatty.connectTo(st.port));
    QVERIFY(stopped.connectTo(st.port));
    QVERIFY(stopped.startDt());
    stopped.sendU(testmaster::STOPDT_ACT);
    QVERIFY(isU(stopped.read(), testmaster::STOPDT_CON));
    QVERIFY(started.connectTo(st.port));
    QVERIFY(started.startDt());
    // chatty answers the station's test frames and sends its own.
    QElapsedTimer clock;
    clock.start();
    bool chattyClosed = false;
    while (!chattyClosed && clock.elapsed() < 10000) {
        chatty.sendU(testmaster::TESTFR_ACT);
        std::optional<Frame> f = chatty.read(50);
        if (isU(f, testmaster::TESTFR_ACT))
            chatty.sendU(testmaster::TESTFR_CON);
        chattyClosed = chatty.socket().state() != QAbstractSocket::ConnectedState;
    }
    QVERIFY(chattyClosed);
    QVERIFY(silent.waitClosed(5000));
    // Those that sent STARTDT act stay, stopped or not.
    for (Master *m : {&started, &stopped}) {
        for (int i = 0; i < 3; ++i) {
            std::optional<Frame> f = m->read(1000);
            QVERIFY(isU(f, testmaster::TESTFR_ACT));
            m->sendU(testmaster::TESTFR_CON);
        }
    }
    QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 2);
}

void TestCs104::sendToConnectionFromAnotherThread()
{
    // A handler notes its connection's id; later another thread sends an ASDU
    // to that connection only. An id of a closed connection goes nowhere.
    struct Noted
    {
        std::atomic<quint64> id{0};
        CS101_ASDU asdu = nullptr;
    } noted;
    CS104_Slave slave = CS104_Slave_create(10, 10);
    const quint16 port = testmaster::freePort();
    CS104_Slave_setLocalAddress(slave, "127.0.0.1");
    CS104_Slave_setLocalPort(slave, port);
    CS104_Slave_setServerMode(slave, CS104_MODE_CONNECTION_IS_REDUNDANCY_GROUP);
    CS104_Slave_setASDUHandler(
        slave,
        [](void *p, IMasterConnection c, CS101_ASDU asdu) {
            auto *n = static_cast<Noted *>(p);
            n->asdu = CS101_ASDU_clone(asdu);
            n->id = IMasterConnection_getId(c);
            IMasterConnection_sendACT_CON(c, asdu, false);
            return true;
        },
        &noted);
    CS104_Slave_start(slave);
    QVERIFY(CS104_Slave_isRunning(slave));
    Master a, b;
    QVERIFY(a.connectTo(port) && a.startDt());
    QVERIFY(b.connectTo(port) && b.startDt());
    a.sendI(testmaster::singleCommand(5, true));
    auto con = a.readI();
    QVERIFY(con && con->cause() == 7);
    QVERIFY(noted.id != 0);
    CS101_ASDU_setCOT(noted.asdu, CS101_COT_ACTIVATION_TERMINATION);
    bool sent = false;
    std::thread other([&] { sent = CS104_Slave_sendToConnection(slave, noted.id, noted.asdu); });
    other.join();
    QVERIFY(sent);
    auto term = a.readI();
    QVERIFY(term);
    QCOMPARE(term->cause(), 10);
    QCOMPARE(term->asdu.mid(3), testmaster::singleCommand(5, true).mid(3));
    QVERIFY(!b.readI(kQuiet));

    // Ids are not reused: after a closes, its id reaches nobody, not even a
    // new connection.
    const quint64 oldId = noted.id;
    a.socket().abort();
    QTRY_COMPARE_WITH_TIMEOUT(CS104_Slave_getOpenConnections(slave), 1, 3000);
    Master c;
    QVERIFY(c.connectTo(port) && c.startDt());
    QVERIFY(CS104_Slave_sendToConnection(slave, oldId, noted.asdu));
    QVERIFY(!c.readI(kQuiet));
    QVERIFY(!b.readI(kQuiet));
    CS101_ASDU_destroy(noted.asdu);
    CS104_Slave_stop(slave);
    QVERIFY(!CS104_Slave_sendToConnection(slave, oldId, nullptr));
    CS104_Slave_destroy(slave);
}

void TestCs104::interrogationCommonAddress_data()
{
    QTest::addColumn<int>("stationCa");
    QTest::addColumn<QByteArray>("asdu");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<int>("handlerCalls");

    auto ic = [](int cause, int ca, int address) {
        return testmaster::asduHeader(100, 1, cause, ca) + testmaster::ioa(address) + char(20);
    };
    QTest::newRow("own address") << 1 << ic(6, 1, 0) << 7 << false << 1;
    QTest::newRow("broadcast reaches the handler") << 1 << ic(6, 0xFFFF, 0) << 7 << false << 1;
    QTest::newRow("other address: 46") << 1 << ic(6, 2, 0) << 46 << true << 0;
    QTest::newRow("other address and IOA: 46 first") << 1 << ic(6, 2, 5) << 46 << true << 0;
    QTest::newRow("other cause and address: 45 first") << 1 << ic(3, 2, 0) << 45 << true << 0;
    QTest::newRow("address not checked when unset") << 0 << ic(6, 2, 0) << 7 << false << 1;
}

void TestCs104::interrogationCommonAddress()
{
    QFETCH(int, stationCa);
    QFETCH(QByteArray, asdu);
    QFETCH(int, handlerCalls);

    Station st;
    st.points = 0;
    if (stationCa != 0)
        CS104_Slave_setCommonAddress(st.slave, stationCa);
    Master m;
    QVERIFY(st.startWithMaster(m));
    m.sendI(asdu);
    auto f = m.readI();
    QVERIFY(f);
    QTEST(f->cause(), "cause");
    QTEST(f->negative(), "negative");
    QCOMPARE(f->asdu.mid(3), asdu.mid(3));
    QCOMPARE(st.interrogations.load(), handlerCalls);
}

void TestCs104::acceptResumesAfterDescriptorShortage()
{
    // The system refusing to accept (no descriptor left) pauses the
    // station's listener. It tries again: the master waiting in the system's
    // queue gets in once descriptors come back, and so do later ones.
    Station st;
    QVERIFY(st.start());
    // Settled first: the station's thread runs nothing of its start while no
    // descriptor is free (the sanitizers need one for some of their checks).
    // No master before the waiting one: the first refusal the listener ever
    // meets (one that has accepted before: sleepsWhileDescriptorsShort).
    QTest::qWait(200);
    PendingClient waiting;
    QVERIFY(waiting.isOpen());
    {
        DescriptorShortage shortage;
        QVERIFY(shortage.isActive());
        shortage.fill();
        waiting.connectTo(st.port);
        QTest::qWait(300); // the station's thread tries to accept it, and cannot
        QCOMPARE(CS104_Slave_getOpenConnections(st.slave), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(CS104_Slave_getOpenConnections(st.slave), 1, 10000);
    testmaster::Master later;
    QVERIFY(later.connectTo(st.port));
    QVERIFY(later.startDt());
}

void TestCs104::sleepsWhileDescriptorsShort()
{
    // A listener that has served a master meets a shortage: it waits for
    // descriptors without keeping the station's thread busy, and then
    // serves the master that waited.
    Station st;
    testmaster::Master first;
    QVERIFY(st.startWithMaster(first));
    QTest::qWait(200); // settled, as above
    PendingClient waiting;
    const double share = cpuShareWhileShort(st.port, waiting);
    QVERIFY(share >= 0);
    QVERIFY2(share < 0.25, qPrintable(QStringLiteral("CPU share while short: %1").arg(share)));
    QTRY_COMPARE_WITH_TIMEOUT(CS104_Slave_getOpenConnections(st.slave), 2, 10000);
}

namespace {
int threadsOfProcess()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The layer's threads, by their name: other threads of the process (a pool's
// idle thread that expires, one an earlier case left ending) come and go.
int layerThreads()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "cs104Layer")
            ++n;
    }
    return n;
}

// An interrogation through m, answered by its station's handler.
bool interrogated(Master &m)
{
    m.sendI(testmaster::interrogation());
    const auto con = m.readI();
    return con && con->typeId() == 100 && con->cause() == 7;
}
} // namespace

// Stations take no thread each: they share the layer's threads, one per
// core, started with the first station and ended with the last; a station
// that stops leaves the others on its thread serving.
void TestCs104::stationsShareTheLayersThreads()
{
    QTRY_COMPARE_WITH_TIMEOUT(layerThreads(), 0, 5000); // no station runs any more
    const int before = threadsOfProcess();
    const int cores = std::max(1, QThread::idealThreadCount());
    const int count = 2 * cores + 1;
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<std::unique_ptr<Master>> masters;
    for (int i = 0; i < count; ++i) {
        stations.push_back(std::make_unique<Station>());
        stations.back()->points = 1;
        masters.push_back(std::make_unique<Master>());
        QVERIFY(stations.back()->startWithMaster(*masters.back()));
    }
    QVERIFY2(threadsOfProcess() <= before + cores, qPrintable(QString::number(threadsOfProcess() - before)));
    QCOMPARE(layerThreads(), cores);

    QSet<QThread *> handlerThreads;
    for (int i = 0; i < count; ++i) {
        QVERIFY(interrogated(*masters[i]));
        QMutexLocker lock(&stations[i]->mutex);
        handlerThreads.insert(stations[i]->handlerThread);
    }
    QVERIFY(!handlerThreads.contains(QThread::currentThread()));
    QCOMPARE(handlerThreads.size(), cores); // spread over all of them

    // The first station stops; every other one, on whichever thread, serves on.
    CS104_Slave_stop(stations[0]->slave);
    QVERIFY(masters[0]->waitClosed(2000));
    for (int i = 1; i < count; ++i) {
        while (masters[i]->readI(kQuiet)) {
        } // the rest of the earlier answer
        QVERIFY2(interrogated(*masters[i]), qPrintable(QString::number(i)));
    }

    for (auto &station : stations)
        CS104_Slave_stop(station->slave);
    QTRY_COMPARE_WITH_TIMEOUT(layerThreads(), 0, 5000);
}

void TestCs104::portInUse()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    CS104_Slave slave = CS104_Slave_create(10, 10);
    CS104_Slave_setLocalAddress(slave, "127.0.0.1");
    CS104_Slave_setLocalPort(slave, blocker.serverPort());
    CS104_Slave_start(slave);
    QVERIFY(!CS104_Slave_isRunning(slave));
    CS104_Slave_stop(slave); // harmless after a failed start
    const quint16 port = blocker.serverPort();
    blocker.close();
    CS104_Slave_setLocalPort(slave, port);
    CS104_Slave_start(slave);
    QVERIFY(CS104_Slave_isRunning(slave));
    CS104_Slave_stop(slave);
    QVERIFY(!CS104_Slave_isRunning(slave));
    CS104_Slave_destroy(slave);

    CS104_Slave bad = CS104_Slave_create(10, 10);
    CS104_Slave_setLocalAddress(bad, "not an address");
    CS104_Slave_setLocalPort(bad, port);
    CS104_Slave_start(bad);
    QVERIFY(!CS104_Slave_isRunning(bad));
    CS104_Slave_destroy(bad);
}

void TestCs104::malformedFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("started");

    const QByteArray ic = testmaster::interrogation();
    auto iFrame = [](const QByteArray &asdu, int ns = 0, int nr = 0, quint8 c3extra = 0) {
        QByteArray f;
        f.append(char(0x68));
        f.append(char(4 + asdu.size()));
        f.append(char((ns << 1) & 0xFE));
        f.append(char(ns >> 7));
        f.append(char(((nr << 1) & 0xFE) | c3extra));
        f.append(char(nr >> 7));
        return f + asdu;
    };
    QTest::newRow("wrong start octet") << QByteArray::fromHex("690443000000") << false;
    QTest::newRow("length 0") << QByteArray::fromHex("6800") << false;
    QTest::newRow("length 3") << QByteArray::fromHex("6803010000") << false;
    QTest::newRow("length 254") << (QByteArray::fromHex("68fe") + QByteArray(254, '\0')) << true;
    QTest::newRow("length 255") << (QByteArray::fromHex("68ff") + QByteArray(20, '\x01')) << true;
    QTest::newRow("S-frame with payload") << QByteArray::fromHex("68050100000000") << true;
    QTest::newRow("S-frame bad control") << QByteArray::fromHex("680401010000") << true;
    QTest::newRow("S-frame odd N(R) bit") << QByteArray::fromHex("680401000100") << true;
    QTest::newRow("S-frame acknowledges unsent") << QByteArray::fromHex("680401000200") << true;
    QTest::newRow("U two functions") << QByteArray::fromHex("680447000000") << false;
    QTest::newRow("U no function") << QByteArray::fromHex("680403000000") << false;
    QTest::newRow("U with payload") << QByteArray::fromHex("6806070000000000") << false;
    QTest::newRow("U non-zero control") << QByteArray::fromHex("680407000100") << false;
    QTest::newRow("I before STARTDT") << iFrame(ic) << false;
    QTest::newRow("I after STOPDT") << (QByteArray::fromHex("680413000000") + iFrame(ic)) << true;
    QTest::newRow("I without ASDU") << QByteArray::fromHex("680400000000") << true;
    QTest::newRow("I wrong N(S)") << iFrame(ic, 5) << true;
    QTest::newRow("I acknowledges unsent") << iFrame(ic, 0, 3) << true;
    QTest::newRow("I odd N(R) bit") << iFrame(ic, 0, 0, 1) << true;
    QTest::newRow("I ASDU shorter than header") << iFrame(QByteArray::fromHex("640106")) << true;
    QTest::newRow("I type 0") << iFrame(testmaster::asduHeader(0, 1, 6) + testmaster::ioa(0)) << true;
    QTest::newRow("I no objects") << iFrame(testmaster::asduHeader(100, 0, 6)) << true;
    QTest::newRow("I truncated object") << iFrame(testmaster::asduHeader(100, 1, 6) + testmaster::ioa(0)) << true;
    QTest::newRow("I trailing octet") << iFrame(ic + char(0)) << true;
    QTest::newRow("I count larger than objects")
        << iFrame(testmaster::asduHeader(45, 2, 6) + testmaster::ioa(1) + char(1)) << true;
    QTest::newRow("I sequence too short")
        << iFrame(testmaster::asduHeader(1, 0x80 | 3, 3) + testmaster::ioa(1) + char(1)) << true;
    QTest::newRow("I set point truncated")
        << iFrame(testmaster::asduHeader(49, 1, 6) + testmaster::ioa(1) + char(1)) << true;
    QTest::newRow("I clock sync truncated")
        << iFrame(testmaster::asduHeader(103, 1, 6) + testmaster::ioa(0) + QByteArray(6, '\0')) << true;
}

void TestCs104::malformedFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, started);

    Station st;
    QVERIFY(st.start());
    for (bool dribble : {false, true}) {
        Master m;
        QVERIFY(m.connectTo(st.port));
        if (started)
            QVERIFY(m.startDt());
        if (dribble) {
            for (int i = 0; i < bytes.size(); ++i) {
                m.sendRaw(bytes.mid(i, 1));
                if (i < 8)
                    QTest::qWait(1);
            }
        } else {
            m.sendRaw(bytes);
        }
        QVERIFY2(m.waitClosed(3000), dribble ? "fed byte by byte" : "fed whole");
        QCOMPARE(st.interrogations.load() + st.commands.load(), 0);
    }
    // The station lives on and serves the next client.
    Master next;
    QVERIFY(next.connectTo(st.port));
    QVERIFY(next.startDt());
    next.sendI(testmaster::interrogation());
    auto f = next.readI();
    QVERIFY(f && f->cause() == 7);
}

void TestCs104::randomAsdusNeverCrash()
{
    // Random ASDUs in well-formed I-frames reach the parser and the handlers:
    // each is answered exactly once or closes the connection, never more.
    Station st;
    st.asduMode = Station::AsduMode::Gateway;
    st.points = 3;
    QVERIFY(st.start());
    QRandomGenerator rng(104);
    const int types[] = {1, 11, 13, 45, 46, 49, 50, 100, 101, 102, 103, 0, 7, 127, 200, 255};
    int answered = 0, closed = 0;
    for (int n = 0; n < 300; ++n) {
        QByteArray asdu;
        asdu.append(char(types[rng.bounded(int(std::size(types)))]));
        asdu.append(char(rng.bounded(256)));                      // VSQ
        asdu.append(char(rng.bounded(2) ? 6 : rng.bounded(256))); // COT
        const int rest = rng.bounded(0, 40);
        for (int i = 0; i < rest; ++i)
            asdu.append(char(rng.bounded(256)));
        Master m;
        QVERIFY(m.connectTo(st.port));
        QVERIFY(m.startDt());
        m.sendI(asdu);
        auto f = m.readI(2000);
        if (f) {
            ++answered;
        } else {
            QVERIFY(m.waitClosed(2000));
            ++closed;
        }
    }
    QVERIFY(answered > 0);
    QVERIFY(closed > 0);
    Master last;
    QVERIFY(last.connectTo(st.port));
    QVERIFY(last.startDt());
}

void TestCs104::sequenceNumbersWrap()
{
    Station st(10);
    st.asduMode = Station::AsduMode::Silent;
    Master m;
    QVERIFY(st.startWithMaster(m));
    // Station to master: past 32767 in chunks below the backlog limit.
    constexpr int kOut = 32768 + 100;
    int expected = 0;
    while (expected < kOut) {
        const int chunk = std::min(5000, kOut - expected);
        for (int i = 0; i < chunk; ++i)
            st.enqueuePoint(1);
        for (int i = 0; i < chunk; ++i, ++expected) {
            auto f = m.readI(3000, 8);
            QVERIFY2(f, qPrintable(QString("stalled at %1").arg(expected)));
            QCOMPARE(f->ns, expected % 32768);
        }
    }
    QCOMPARE(m.vr, kOut % 32768);
    m.sendS();
    // Master to station: past 32767 as well; the station acknowledges every w
    // (32808 is a multiple of 8, so the last acknowledgement is not left to t2).
    constexpr int kIn = 32768 + 40;
    for (int i = 0; i < kIn; ++i) {
        m.sendI(testmaster::singleCommand(5, true));
        if (i % 4096 == 4095)
            QVERIFY(m.socket().waitForBytesWritten(3000) || m.socket().bytesToWrite() == 0);
    }
    m.sendU(testmaster::TESTFR_ACT);
    int lastAck = -1;
    for (;;) {
        auto f = m.read(5000);
        QVERIFY(f);
        if (f->kind == Kind::S)
            lastAck = f->nr;
        if (isU(f, testmaster::TESTFR_CON))
            break;
    }
    QCOMPARE(lastAck, kIn % 32768);
    QCOMPARE(st.commands.load(), kIn);
}

QTEST_GUILESS_MAIN(TestCs104)
#include "tst_cs104.moc"
