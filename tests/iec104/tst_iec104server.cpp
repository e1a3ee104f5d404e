// The per-object IEC 104 server end to end: an iec_60870_5_104 whose Modbus
// requests are answered by a simulated device, and a small IEC 104 master of
// this test connected over 127.0.0.1.
#include "iec_60870_5_104.h"

#include "bytes.h"
#include "cs104/capture.h"
#include "descriptorshortage.h"
#include "iecmaster.h"
#include "rows.h"
#include "serverharness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QSignalSpy>

#include "../modem/queuedspy.h"
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

using namespace iectest;

namespace {

// Every APDU of this test's sessions, decoded by tshark when the test ends.
QVector<testmaster::Chunk> gSessions;

// ---------------------------------------------------------------- simulated device

// Answers the server's Modbus RTU requests from a register map, after a short
// delay, like a modem would; can misbehave on request.
class DeviceSim : public QObject
{
public:
    // Silent and SilentToWrites hold a request back; the others change the reply. Each altered
    // reply still gets a CRC computed over its final octets, so the server has to reject it for
    // its content and cannot dismiss it as line noise.
    enum Fault {
        None,
        ByteCountPlus2,
        ShortFrame,
        OtherDevice,
        Silent,
        ExceptionToWrites,
        WrongEchoToWrites,
        SilentToWrites
    };

    // With this object as context, the lambda runs in the thread the simulator lives in, even when
    // the server emits from its own thread. The lists below therefore need no lock, but they grow
    // only while the test runs its event loop, as waitUntil() does.
    explicit DeviceSim(iec_60870_5_104 *server) : mServer(server)
    {
        QObject::connect(server, &iec_60870_5_104::signal_sendData, this,
                         [this](const QByteArray &request) { onRequest(request); });
    }

    // Keyed by device address and register number. A register that was never set reads as 0, and a
    // write that is answered properly stores its value here.
    QMap<QPair<int, int>, quint16> registers;
    // Every request in order of arrival, reads and writes alike. requestTimes runs parallel to it,
    // in milliseconds since the first request, and writes repeats those with function 6, including
    // writes that are never answered.
    QList<QByteArray> requests;
    QList<QByteArray> writes;
    QList<qint64> requestTimes;
    // The two silent faults are looked at when a request arrives, the others when its reply is
    // built about a millisecond later. A change can therefore still affect a reply already on its
    // way.
    Fault fault = None;
    int answered = 0;

    // Ends the fault and answers the request held back, if there is one. The fault is cleared
    // first so that the reply is a good one. One request is kept at most: a newer one, sent after
    // the server's timeout, replaces the older.
    void release()
    {
        fault = None;
        if (!mPending.isEmpty())
            answer(mPending);
        mPending.clear();
    }

    // Counts the reads from position index on, that position included. Tests take requests.size()
    // as a mark and wait for a number of reads after it: with a mark of 10 and three polls since,
    // the result is 3.
    int readsAfter(int index) const
    {
        int n = 0;
        for (int i = index; i < requests.size(); ++i)
            n += quint8(requests.at(i).at(1)) == 3 ? 1 : 0;
        return n;
    }

private:
    void onRequest(const QByteArray &request)
    {
        // The clock starts with the first request, so requestTimes begins at about 0.
        if (!mClock.isValid())
            mClock.start();
        requests.append(request);
        requestTimes.append(mClock.elapsed());
        if (quint8(request.at(1)) == 6)
            writes.append(request);
        // A held request has been recorded above already, so a test can see that a write went out
        // although nothing answers it.
        if (fault == Silent || (fault == SilentToWrites && quint8(request.at(1)) == 6)) {
            mPending = request;
            return;
        }
        // The reply is given later from the event loop, not inside the delivery of the request.
        // The lambda captures the request by value because the reference is gone by then.
        QTimer::singleShot(1, this, [this, request]() { answer(request); });
    }

    void answer(const QByteArray &request)
    {
        // Both functions share one layout: device, function, two octets of register, two octets of
        // a word, high octet first. The word is the value for function 6 and the register count
        // for function 3. 01 06 01 00 01 08 is device 1, register 0x0100, value 0x0108.
        const int device = quint8(request.at(0));
        const int function = quint8(request.at(1));
        const int reg = quint8(request.at(2)) << 8 | quint8(request.at(3));
        const int word = quint8(request.at(4)) << 8 | quint8(request.at(5));
        QByteArray reply;
        if (function == 6) {
            // A write that meets a fault leaves the register map as it was, so later polls keep
            // returning the old value. The exception function code is 0x86, which is 6 with the
            // top bit set.
            if (fault == ExceptionToWrites) {
                // exception 2 (illegal data address)
                reply = appendModbusCrc(QByteArray(1, char(device)) + QByteArray::fromHex("8602"));
            } else if (fault == WrongEchoToWrites) {
                // Flips the lowest bit of the value, so a write of 5 comes back as 4. The old CRC
                // is cut off and computed again, leaving the value as the one difference.
                reply = request;
                reply[5] = char(reply.at(5) ^ 0x01);
                reply = appendModbusCrc(reply.left(6));
            } else {
                // A good answer to function 6 is the request itself, octet for octet with its CRC.
                registers[{device, reg}] = quint16(word);
                reply = request;
            }
        } else {
            // OtherDevice answers in the name of the next address; the registers are still taken
            // from the device that was asked.
            reply.append(char(fault == OtherDevice ? device + 1 : device));
            reply.append(char(3));
            reply.append(char(2 * word + (fault == ByteCountPlus2 ? 2 : 0)));
            for (int r = reg; r < reg + word; ++r) {
                const quint16 v = registers.value({device, r}, 0);
                reply.append(char(v >> 8));
                reply.append(char(v & 0xFF));
            }
            // Two zero octets match the raised byte count, so the frame is consistent in itself
            // and differs only from the number of registers asked for.
            if (fault == ByteCountPlus2)
                reply.append(QByteArray(2, '\0'));
            // Drops the last register while the byte count still announces it: a block of two
            // registers says 4 octets and carries 2.
            if (fault == ShortFrame)
                reply.chop(2);
            reply = appendModbusCrc(reply);
        }
        ++answered;
        // Called in the simulator's thread, while the server may be waiting for the answer in its
        // own.
        mServer->addReceivedData(reply);
    }

    iec_60870_5_104 *mServer;
    // Empty when no request is held back.
    QByteArray mPending;
    QElapsedTimer mClock;
};

// ---------------------------------------------------------------- fixture

tagIec104 makeTag(int device, int reg, int typeIec, int ioa, int typeModbus = TypeModbusUint16, int fix = 0)
{
    // The last parameter depends on the type. For a bit it is the bit number, so 3 picks 0x0008;
    // for a float it is the number of decimals, so 2 turns the register value 1234 into 12.34.
    tagIec104 t = rows::tag(device, reg, typeIec, ioa, typeModbus);
    t.fixPointOrBit = fix;
    return t;
}

// The server with the simulated device answering it.
struct Station : ServerHarness
{
    // Built after the server in the base class and destroyed before it, so the reference it keeps
    // stays valid for its whole life.
    DeviceSim device{&server};

    explicit Station(const QList<tagIec104> &tags, int answerTimeoutMs = ModbusPoll::AnswerTimeoutMs)
    {
        // Set before the start, so the first poll already runs with this timeout.
        server.setAnswerTimeoutMs(answerTimeoutMs);
        configure(tags);
    }
    // The base class stops the server as well, but its destructor runs after device is gone.
    // Stopping here means the server's thread has ended while the simulator can still receive
    // requests; the second stop does nothing.
    ~Station() { stop(); } // before the device goes
};

// The reply ASDUs of an interrogation whose confirmation is at index con.
QList<Asdu> interrogationReplies(const TestMaster &master, int con, int cause = 20)
{
    // Collects from the confirmation up to the termination (type 100, cause 10) and leaves out
    // other causes, such as a spontaneous change that falls in between. A group interrogation is
    // answered with the cause 20 plus the group, so its callers pass that.
    QList<Asdu> replies;
    for (int i = con + 1; i < master.asdus.size(); ++i) {
        const Asdu &a = master.asdus.at(i);
        if (a.type == 100 && a.cause == 10)
            break;
        if (a.cause == cause)
            replies.append(a);
    }
    return replies;
}

// Every spontaneous object the master got for one address, in order.
QList<QPair<int, InfoObject>> spontaneousOf(const TestMaster &master, int ioa)
{
    // The ASDU type is kept beside each object because it tells a time-tagged change (30, 35, 36)
    // from a plain one (1, 11, 13).
    QList<QPair<int, InfoObject>> out;
    for (const Asdu &a : master.asdus) {
        if (a.cause != 3)
            continue;
        for (const InfoObject &io : a.objects) {
            if (io.ioa == ioa)
                out.append({a.type, io});
        }
    }
    return out;
}

// Same scale as InfoObject::timeMs, milliseconds since 1970 in UTC, so the two can be compared
// directly.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Lets QtTest store the enum in a data column and fetch it again. The macro has to stand at global
// scope, after the enum is complete and before its first use as a column type.
Q_DECLARE_METATYPE(DeviceSim::Fault)

class TestIec104Server : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase() before the first test and cleanupTestCase() after the last. The
    // other slots run in the order listed here, and a slot ending in _data fills the table for the
    // test of the same name.
    void initTestCase();
    void cleanupTestCase();
    void interrogationShowsPolledValues();
    void spontaneousOnChange();
    void scaledValueOutOfRangeIsClampedWithOverflow();
    void commands_data();
    void commands();
    void broadcastInterrogationAnsweredAsOwnAddress();
    void selectBeforeOperate_data();
    void selectBeforeOperate();
    void selectionBelongsToItsConnection();
    void oneWritePendingPerAddress();
    void writeQueueIsBounded();
    void commandStreamDoesNotStarvePolling();
    void stopEndsCommandsNotCarriedOut();
    void interrogationSplitsByTypeAndSize();
    void interrogationOfThreeThousandTags();
    void badAnswersInvalidateBlock_data();
    void badAnswersInvalidateBlock();
    void lateAnswerOfOtherDeviceIsNotTaken();
    void writeWithExceptionEndsAtOnce();
    void noMonitorTagsStartsNothing();
    void portInUseReportsErrorStart();
    void startWaitsForDescriptors();
    void stopAndRestart();
    void startRightAfterStopListensAgain_data();
    void startRightAfterStopListensAgain();
    void userHandover();
    void pollPeriodPacesPassesNotCommands();
    void commonAddressFromSettings();
    void windowAndTimersFromSettings();
    void allowedMasters_data();
    void allowedMasters();
    void invalidSettingsKeepStationDown_data();
    void invalidSettingsKeepStationDown();
    void timeTaggedSpontaneous();
    void clockSynchronisation();
    void groupInterrogation();
    void redundancyGroups();
    void lockLines_data();
    void lockLines();
};

void TestIec104Server::initTestCase()
{
    // From here on each TestMaster records its frames in both directions. Connections made with a
    // plain QTcpSocket are not recorded.
    gCapture = &gSessions;
}

void TestIec104Server::cleanupTestCase()
{
    // Every frame of this test's sessions, decoded by tshark with its default
    // settings: nothing the station sent (mirrors of unknown types included)
    // may show as malformed, and tshark must read the cause, P/N, test bit
    // and common address of each ASDU as the test master did.
    if (gSessions.isEmpty())
        return;
    if (!capture::toolsInstalled())
        QSKIP("text2pcap or tshark not installed");
    // The positions matter below: columns 2 to 6 are compared with the test master's reading, and
    // columns 7 and 8 have to be empty.
    const QStringList fields = {"frame.number",          "tcp.srcport",        "iec60870_asdu.typeid",
                                "iec60870_asdu.causetx", "iec60870_asdu.nega", "iec60870_asdu.test",
                                "iec60870_asdu.addr",    "_ws.malformed",      "_ws.expert.message"};
    const capture::Decoded decoded = capture::decode(gSessions, fields, true);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    // One row per recorded APDU is what allows row i to be checked against frame i.
    QCOMPARE(decoded.rows.size(), gSessions.size());
    int stationAsdus = 0;
    for (int i = 0; i < gSessions.size(); ++i) {
        const QStringList f = decoded.rows.at(i).split(';');
        QCOMPARE(f.size(), fields.size());
        QVERIFY2(f.at(7).isEmpty() && f.at(8).isEmpty(), qPrintable(decoded.rows.at(i)));
        const testmaster::Chunk &c = gSessions.at(i);
        // Keeps the station's I-frames: sent by the station, longer than the six octets of an S-
        // or U-frame, and with the lowest bit of the first control octet clear. The check for
        // malformed frames above covers both directions.
        if (c.fromMaster || c.bytes.size() <= 6 || (quint8(c.bytes.at(2)) & 1) != 0)
            continue;
        const Asdu a = parseAsdu(c.bytes.mid(6));
        const QString expected = QStringLiteral("%1;%2;%3;%4;%5")
                                     .arg(a.type)
                                     .arg(a.cause)
                                     .arg(a.negative ? 1 : 0)
                                     .arg(a.test ? 1 : 0)
                                     .arg(a.ca);
        QCOMPARE(QStringList(f.mid(2, 5)).join(';'), expected);
        ++stationAsdus;
    }
    // Without this, a run in which no station ASDU was recorded would pass having compared
    // nothing.
    QVERIFY(stationAsdus > 0);
}

void TestIec104Server::interrogationShowsPolledValues()
{
    QList<tagIec104> tags{
        makeTag(1, 0x10, TypeIec104_M_SP_NA_1, 101, TypeModbusBool, 3),
        makeTag(1, 0x11, TypeIec104_M_ME_NB_1, 102, TypeModbusInt16),
        makeTag(1, 0x12, TypeIec104_M_ME_NC_1, 103, TypeModbusUint16, 2),
        makeTag(200, 0x05, TypeIec104_M_ME_NB_1, 104),
        makeTag(1, 0x11, TypeIec104_M_ME_NB_1, 105), // unused, on a polled register
        makeTag(1, 0x20, TypeIec104_C_SC_NA_1, 106),
    };
    // Tag 105 shares register 0x11 with tag 102, so the register is polled anyway. The tag must
    // still stay out of the replies and keep its blocked quality.
    tags[4].use = false;
    Station s(tags);
    // The values exercise the conversions: 0x0008 has bit 3 set and reads as 1, 0xFFFE as a signed
    // word is -2, 1234 with two decimals is 12.34, and 0x7FFF is the largest scaled value, read
    // from a high device address.
    s.device.registers[{1, 0x10}] = 0x0008;
    s.device.registers[{1, 0x11}] = 0xFFFE;
    s.device.registers[{1, 0x12}] = 1234;
    s.device.registers[{200, 0x05}] = 0x7FFF;
    // Silent before the start, so the first poll stays unanswered and the first interrogation
    // shows the tags as they are before any data.
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());

    // Before the first answer: every used monitor tag, quality invalid.
    int con = s.master.interrogate();
    QVERIFY(con >= 0);
    QVERIFY(!s.master.asdus.at(con).negative);
    QList<Asdu> replies = interrogationReplies(s.master, con);
    // One reply per type, in the order in which the types first appear in the tag list. The
    // command tag 106 gives none.
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).type, 1);
    QCOMPARE(replies.at(1).type, 11);
    QCOMPARE(replies.at(2).type, 13);
    QCOMPARE(replies.at(1).objects.size(), 2); // 102 and 104; 105 is unused
    for (const Asdu &a : replies) {
        QCOMPARE(a.ca, 1);
        QCOMPARE(a.oa, 0);
        for (const InfoObject &io : a.objects) {
            QCOMPARE(io.quality, 0x80);
            QCOMPARE(io.value, 0.0);
        }
    }

    // Answers the poll held since the start; the polls after it are answered normally.
    s.device.release();
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(4).quality, quint8(0x10)); // unused: blocked

    con = s.master.interrogate();
    QVERIFY(con >= 0);
    replies = interrogationReplies(s.master, con);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).objects.size(), 1);
    QCOMPARE(replies.at(0).objects.at(0).ioa, 101);
    QCOMPARE(replies.at(0).objects.at(0).value, 1.0);
    QCOMPARE(replies.at(0).objects.at(0).quality, 0);
    QCOMPARE(replies.at(1).objects.at(0).ioa, 102);
    QCOMPARE(replies.at(1).objects.at(0).value, -2.0);
    QCOMPARE(replies.at(1).objects.at(1).ioa, 104);
    QCOMPARE(replies.at(1).objects.at(1).value, 32767.0); // device 200 found again
    QCOMPARE(replies.at(1).objects.at(1).quality, 0);
    QCOMPARE(replies.at(2).objects.at(0).ioa, 103);
    // The value travelled as a 32-bit float and was widened to double, so it is narrowed again
    // before the comparison with 12.34f.
    QCOMPARE(float(replies.at(2).objects.at(0).value), 12.34f);
    QCOMPARE(replies.at(2).objects.at(0).quality, 0);
}

void TestIec104Server::spontaneousOnChange()
{
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_ME_NB_1, 100), makeTag(1, 2, TypeIec104_M_ME_NB_1, 101)};
    // Both tags are polled, but changes of address 101 must not be reported by themselves.
    tags[0].useSpont = true;
    Station s(tags);
    QVERIFY(s.start());
    // Collects the spontaneous objects of one address from everything received so far. Because the
    // list only grows, a size that stays at 2 shows that no further change was sent.
    const auto spontOf = [&](int ioa) {
        QList<InfoObject> out;
        for (const Asdu &a : s.master.asdus) {
            if (a.cause == 3) {
                for (const InfoObject &io : a.objects) {
                    if (io.ioa == ioa)
                        out.append(io);
                }
            }
        }
        return out;
    };
    // The first answer turns quality 0x80 into 0x00: one spontaneous ASDU,
    // although the value stays 0.
    QVERIFY(waitUntil([&]() { return spontOf(100).size() == 1; }));
    QCOMPARE(spontOf(100).at(0).value, 0.0);
    QCOMPARE(spontOf(100).at(0).quality, 0);

    int mark = s.device.requests.size();
    s.device.registers[{1, 1}] = 77;
    s.device.registers[{1, 2}] = 55; // not spontaneous
    QVERIFY(waitUntil([&]() { return spontOf(100).size() == 2; }));
    QCOMPARE(spontOf(100).at(1).value, 77.0);
    mark = s.device.requests.size();
    // Six more reads of unchanged registers have to pass without another report: a change is sent
    // once and not repeated with each poll.
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 6; }));
    QVERIFY(s.master.interrogate() >= 0); // everything sent before is in
    QCOMPARE(spontOf(100).size(), 2);
    QCOMPARE(spontOf(101).size(), 0);
    int spontAsdus = 0;
    for (const Asdu &a : s.master.asdus) {
        if (a.cause == 3) {
            ++spontAsdus;
            QCOMPARE(a.objects.size(), 1); // each change alone
        }
    }
    QCOMPARE(spontAsdus, 2);
}

void TestIec104Server::scaledValueOutOfRangeIsClampedWithOverflow()
{
    // A scaled value holds -32768..32767: a register read as unsigned above
    // that goes out as 32767 with OV set, in interrogation and spontaneously.
    QList<tagIec104> tags{
        makeTag(1, 0, TypeIec104_M_ME_NB_1, 1, TypeModbusUint16),
        makeTag(1, 1, TypeIec104_M_ME_NB_1, 2, TypeModbusUint16),
        makeTag(1, 2, TypeIec104_M_ME_NB_1, 3, TypeModbusInt16),
        makeTag(1, 3, TypeIec104_M_ME_NB_1, 4, TypeModbusBool),
    };
    tags[0].useSpont = true;
    Station s(tags);
    // 40000 is above 32767, so it is clamped and gets quality 0x01, while 32767 is the limit
    // itself and stays clean. 0x8000 read as signed is -32768, the lower limit, without overflow.
    // The bit-typed register sent as a scaled value counts as a whole word: 0xFFFF is 65535 and is
    // clamped too.
    s.device.registers[{1, 0}] = 40000;
    s.device.registers[{1, 1}] = 32767;
    s.device.registers[{1, 2}] = 0x8000;
    s.device.registers[{1, 3}] = 0xFFFF;
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    const int con = s.master.interrogate();
    QVERIFY(con >= 0);
    const QList<Asdu> replies = interrogationReplies(s.master, con);
    QCOMPARE(replies.size(), 1);
    const QList<InfoObject> &o = replies.at(0).objects;
    QCOMPARE(o.size(), 4);
    QCOMPARE(o.at(0).value, 32767.0);
    QCOMPARE(o.at(0).quality, 0x01);
    QCOMPARE(o.at(1).value, 32767.0);
    QCOMPARE(o.at(1).quality, 0x00);
    QCOMPARE(o.at(2).value, -32768.0);
    QCOMPARE(o.at(2).quality, 0x00);
    QCOMPARE(o.at(3).value, 32767.0);
    QCOMPARE(o.at(3).quality, 0x01);

    // Tag 1 is the one tag here that reports spontaneously, so the first ASDU with cause 3 must be
    // its own.
    QVERIFY(waitUntil([&]() { return s.master.find([](const Asdu &a) { return a.cause == 3; }) >= 0; }));
    const int spont = s.master.find([](const Asdu &a) { return a.cause == 3; });
    QCOMPARE(s.master.asdus.at(spont).objects.at(0).ioa, 1);
    QCOMPARE(s.master.asdus.at(spont).objects.at(0).value, 32767.0);
    QCOMPARE(s.master.asdus.at(spont).objects.at(0).quality, 0x01);
}

// Cause octets of the expected answers, written as in the table of
// docs/iec104-layer.md: cause, | 0x40 for P/N, | 0x80 for the test bit.
namespace {
constexpr int N = 0x40;
constexpr int T = 0x80;
} // namespace

void TestIec104Server::commands_data()
{
    // The columns go together: answers lists the expected cause octets in order, an empty write
    // means the device must receive none, and an empty failure means no report. The CRC is left
    // off the writes and added by the test.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<DeviceSim::Fault>("fault");
    QTest::addColumn<QString>("failure");

    const DeviceSim::Fault ok = DeviceSim::None;
    const QByteArray none;
    const QString noFailure;
    auto element = [](const char *hex) { return QByteArray::fromHex(hex); };
    // One answer (its cause octet), nothing written, no report.
    auto oneAnswer = [&](const char *name, const QByteArray &command, int answer) {
        QTest::newRow(name) << command << QList<int>{answer} << none << ok << noFailure;
    };

    // Carried out: confirmed when queued, terminated when the device echoes.
    QTest::newRow("single command on, bit 3 of 0x0100")
        << singleCommand(5000, true) << QList<int>{7, 10} << QByteArray::fromHex("010601000108") << ok << noFailure;
    // commands() looks for "off" in this name and moves the command to bit 8, so renaming the row
    // changes the test. The register holds 0x0100; with bit 8 cleared the word written is 0x0000.
    QTest::newRow("single command off, bit 8 of 0x0100")
        << singleCommand(5000, false) << QList<int>{7, 10} << QByteArray::fromHex("010601000000") << ok << noFailure;
    // A set point replaces the whole register: -2 is written as FFFE, low octets of the two's
    // complement, high octet first.
    QTest::newRow("set point -2") << setpointScaled(6000, -2) << QList<int>{7, 10}
                                  << QByteArray::fromHex("01060200FFFE") << ok << noFailure;
    // Written but failed: negative termination and an event-log report.
    QTest::newRow("set point, exception answer")
        << setpointScaled(6000, 5) << QList<int>{7, N | 10} << QByteArray::fromHex("010602000005")
        << DeviceSim::ExceptionToWrites << QStringLiteral("exception answer, code 0x02");
    // The device answers with 4 where 5 was written. The CRC is right, so the comparison of the
    // values has to find it.
    QTest::newRow("set point, wrong echo")
        << setpointScaled(6000, 5) << QList<int>{7, N | 10} << QByteArray::fromHex("010602000005")
        << DeviceSim::WrongEchoToWrites << QStringLiteral("wrong echo");
    // The Silent fault also makes the test shorten the answer timeout to 300 ms, otherwise the
    // termination would take the full default time.
    QTest::newRow("set point, no answer")
        << setpointScaled(6000, 5) << QList<int>{7, N | 10} << QByteArray::fromHex("010602000005") << DeviceSim::Silent
        << QStringLiteral("no answer");
    // Refused: one negative mirror, nothing written.
    oneAnswer("monitor address: 47", singleCommand(10, true), N | 47);
    // No tag has address 9999; an address that belongs to a monitored value, as in the row before,
    // gets the same cause.
    oneAnswer("unknown address: 47", singleCommand(9999, true), N | 47);
    oneAnswer("spontaneous cause: 45", singleCommand(5000, true, 3), N | 45);
    oneAnswer("deactivation of nothing: negative 9", singleCommand(5000, true, 8), N | 9);
    // The common address 2 is not the station's 1. The broadcast address in the next row is
    // refused for a command too, although an interrogation may use it.
    oneAnswer("other common address: 46", singleCommand(5000, true, 6, false, 2), N | 46);
    oneAnswer("broadcast address for a command: 46", singleCommand(5000, true, 6, false, 0xFFFF), N | 46);
    // 0x86 in, 0xC7 out: the test bit stays in the answer, P/N is added, and 6 becomes 7.
    oneAnswer("test bit: negative 7", singleCommand(5000, true, T | 6), T | N | 7);
    oneAnswer("P/N in the activation: negative 7", singleCommand(5000, true, N | 6), N | 7);
    oneAnswer("set point with P/N: negative 7", setpointScaled(6000, 5, N | 6), N | 7);
    // Types the station does not serve: 44, whatever the address.
    oneAnswer("double command: 44", commandAsdu(46, 6, 5000, element("02")), N | 44);
    oneAnswer("counter interrogation: 44", commandAsdu(101, 6, 0, element("05")), N | 44);
    oneAnswer("read command: 44", commandAsdu(102, 5, 10, QByteArray()), N | 44);
    oneAnswer("clock synchronisation deactivation: 45", commandAsdu(103, 8, 0, element("00000000010118")), N | 45);
    oneAnswer("clock synchronisation, test bit: negative 7", commandAsdu(103, T | 6, 0, element("00000000010118")),
              T | N | 7);
    oneAnswer("reset process: 44", commandAsdu(105, 6, 0, element("01")), N | 44);
    oneAnswer("test command with time tag: 44", commandAsdu(107, 6, 0, element("55AA00000000010118")), N | 44);
    oneAnswer("parameter type, unknown to the layer: 44", commandAsdu(110, 6, 5000, element("E80301")), N | 44);
    // The test master knows no element size for this type and decodes no objects from it. The
    // comparison works on the raw octets, so the answer is still recognised.
    oneAnswer("type 200: 44 octet for octet", commandAsdu(200, 6, 5000, element("0102")), N | 44);
    // The order of the checks: type, cause, common address, address, bits.
    oneAnswer("type before cause, common address and address", commandAsdu(46, 3, 9999, element("02"), 2), N | 44);
    // Cause 3 and common address 2 are both wrong here. The answer names the cause, which shows
    // which check comes first.
    oneAnswer("cause before common address", singleCommand(5000, true, 3, false, 2), N | 45);
    oneAnswer("common address before address", singleCommand(9999, true, 6, false, 2), N | 46);
    // Address and test bit are both at fault; the cause is 47 and the test bit is still carried
    // back.
    oneAnswer("address before the test bit", singleCommand(9999, true, T | 6), T | N | 47);
    // Interrogation commands that start nothing.
    oneAnswer("qualifier 37: negative 7", interrogation(37), N | 7);
    oneAnswer("group interrogation, test bit: negative 7", interrogation(21, T | 6), T | N | 7);
    // Unlike the deactivation of a command that is not selected, this one is confirmed positively.
    oneAnswer("interrogation deactivation: 9, nothing started", interrogation(20, 8), 9);
    oneAnswer("interrogation, other common address: 46", interrogation(20, 6, 2), N | 46);
    oneAnswer("interrogation, other common address and IOA: 46", interrogation(20, 6, 2, 5), N | 46);
    oneAnswer("interrogation, test bit: negative 7", interrogation(20, T | 6), T | N | 7);
    oneAnswer("interrogation, P/N: negative 7", interrogation(20, N | 6), N | 7);
}

void TestIec104Server::commands()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<int>, answers);
    QFETCH(QByteArray, write);
    QFETCH(DeviceSim::Fault, fault);
    QFETCH(QString, failure);

    // The monitored tag 10 and the command 5000 share register 0x0100. Polling it gives the
    // station the current word, into which a single command sets or clears its one bit before
    // writing it back whole.
    QList<tagIec104> tags{
        makeTag(1, 0x0100, TypeIec104_M_ME_NB_1, 10),
        makeTag(1, 0x0100, TypeIec104_C_SC_NA_1, 5000, TypeModbusBool, 3),
        makeTag(1, 0x0200, TypeIec104_C_SE_NB_1, 6000),
    };
    if (QByteArray(QTest::currentDataTag()).contains("off"))
        tags[1].fixPointOrBit = 8;
    Station s(tags, fault == DeviceSim::Silent ? 300 : ModbusPoll::AnswerTimeoutMs);
    // Bit 8 is set and bit 3 is clear, so both the on row and the off row change the word. The on
    // row also shows that bit 8 survives: 0x0100 becomes 0x0108.
    s.device.registers[{1, 0x0100}] = 0x0100;
    QVERIFY(s.start());
    // The command tag's register contents come from polling its register.
    QVERIFY(waitUntil([&]() { return s.tagAt(1).registerValue == 0x0100; }));
    // Set after the register contents are known. An earlier fault would keep the polls from being
    // answered and the bit commands without a word to start from.
    s.device.fault = fault;

    // Marks where the answers to this command begin; everything between this index and the fence
    // is checked.
    const int from = s.master.asdus.size();
    QVERIFY(s.master.exchange(command, answers.size()) >= 0);
    if (!write.isEmpty()) {
        QVERIFY(waitUntil([&]() { return !s.device.writes.isEmpty(); }));
        QCOMPARE(s.device.writes.first().toHex(' '), appendModbusCrc(write).toHex(' '));
    }
    // Let a few polls pass, then fence: a stray answer would show before it.
    const int mark = s.device.requests.size();
    // Under the Silent fault these polls are sent too, each one after the previous has run into
    // its 300 ms timeout.
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 3; }));
    const int fence = s.master.fence();
    QVERIFY(fence >= from);
    QList<int> got;
    for (int i = from; i < fence; ++i) {
        const Asdu &a = s.master.asdus.at(i);
        // Nothing but answers to this command may lie before the fence. They repeat it octet for
        // octet apart from the cause octet, which is collected and compared in order.
        QVERIFY2(a.mirrors(command), qPrintable(a.bytes.toHex(' ') + " answers " + command.toHex(' ')));
        got.append(a.causeOctet());
    }
    QCOMPARE(got, answers);
    // Exactly one write even when it failed: a refused or unanswered write is not tried again.
    QCOMPARE(s.device.writes.size(), write.isEmpty() ? 0 : 1);
    if (failure.isEmpty()) {
        QCOMPARE(s.failed.count(), 0);
    } else {
        // The report carries the object address first and the reason second. All rows with a
        // failure use the set point at 6000.
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.failed.at(0).at(0).toInt(), 6000);
        QCOMPARE(s.failed.at(0).at(1).toString(), failure);
    }
}

void TestIec104Server::broadcastInterrogationAnsweredAsOwnAddress()
{
    Station s({makeTag(1, 0, TypeIec104_M_SP_NA_1, 1), makeTag(1, 1, TypeIec104_M_ME_NB_1, 2)});
    QVERIFY(s.start());
    const int from = s.master.asdus.size();
    // The answers carry the station's own address in place of 0xFFFF, so they are no
    // octet-for-octet mirrors and exchange() could not recognise them. The test waits for the
    // termination and looks at all that arrived.
    s.master.send(interrogation(20, 6, 0xFFFF));
    QVERIFY(waitUntil([&]() { return s.master.find([](const Asdu &a) { return a.cause == 10; }, from) >= 0; }));
    QList<int> causes;
    for (int i = from; i < s.master.asdus.size(); ++i) {
        const Asdu &a = s.master.asdus.at(i);
        QCOMPARE(a.ca, 1);
        QVERIFY(!a.negative);
        causes.append(a.cause);
    }
    // Two replies with cause 20, because the two tags have different types, framed by confirmation
    // and termination.
    QCOMPARE(causes, (QList<int>{7, 20, 20, 10}));
}

void TestIec104Server::selectBeforeOperate_data()
{
    // Steps: a command, or an empty one meaning "wait past the select
    // timeout"; after each, the cause octets of its answers ("07 0a": a
    // confirmation and a termination). At the end, the writes made.
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("selectTimeoutMs");

    const int product = iec_60870_5_104::SelectTimeoutMs;
    const QByteArray selOn = singleCommand(5000, true, 6, true);
    const QByteArray selOff = singleCommand(5000, false, 6, true);
    const QByteArray exeOn = singleCommand(5000, true);
    const QByteArray exeOff = singleCommand(5000, false);
    const QByteArray wait;
    // Both words start from 0x0100. Switching on adds bit 3 and gives 0x0108; switching off finds
    // bit 3 clear already and still writes 0x0100.
    const QByteArray writeOn = QByteArray::fromHex("010601000108");
    const QByteArray writeOff = QByteArray::fromHex("010601000100");

    QTest::newRow("select, then the same execute")
        << QList<QByteArray>{selOn, exeOn} << QStringList{"07", "07 0a"} << QList<QByteArray>{writeOn} << product;
    QTest::newRow("select alone writes nothing")
        << QList<QByteArray>{selOn} << QStringList{"07"} << QList<QByteArray>{} << product;
    // The octets in the answers are hexadecimal: 47 is 0x40 with cause 7, a negative confirmation,
    // and 0a is cause 10.
    QTest::newRow("execute of another value refused")
        << QList<QByteArray>{selOn, exeOff} << QStringList{"07", "47"} << QList<QByteArray>{} << product;
    QTest::newRow("execute of another type refused") << QList<QByteArray>{selOn, setpointScaled(5000, 1)}
                                                     << QStringList{"07", "47"} << QList<QByteArray>{} << product;
    // The timeout is cut to 200 ms and the empty step waits three times as long.
    QTest::newRow("execute after the select timeout refused")
        << QList<QByteArray>{selOn, wait, exeOn} << QStringList{"07", "", "47"} << QList<QByteArray>{} << 200;
    // After the deactivation the address is free again: an execute of the other value, refused
    // while the selection stood, is carried out.
    QTest::newRow("deactivation cancels the selection")
        << QList<QByteArray>{selOn, singleCommand(5000, true, 8, true), exeOff} << QStringList{"07", "09", "07 0a"}
        << QList<QByteArray>{writeOff} << product;
    QTest::newRow("a second select replaces the first")
        << QList<QByteArray>{selOn, selOff, exeOff} << QStringList{"07", "07", "07 0a"} << QList<QByteArray>{writeOff}
        << product;
    // The second execute finds no selection and is carried out directly. Selecting first is
    // optional, but once a selection stands, the execute has to match it.
    QTest::newRow("an execute uses the selection up")
        << QList<QByteArray>{selOn, exeOn, exeOn} << QStringList{"07", "07 0a", "07 0a"}
        << QList<QByteArray>{writeOn, writeOn} << product;
    QTest::newRow("set point, select and execute")
        << QList<QByteArray>{setpointScaled(6000, 1234, 6, true), setpointScaled(6000, 1234)}
        << QStringList{"07", "07 0a"} << QList<QByteArray>{QByteArray::fromHex("0106020004D2")} << product;
    // The answer c7 has test bit, P/N and cause 7. A refused select leaves no selection behind, so
    // the execute after it goes through as a direct command.
    QTest::newRow("select with the test bit refused")
        << QList<QByteArray>{singleCommand(5000, true, T | 6, true), exeOn} << QStringList{"c7", "07 0a"}
        << QList<QByteArray>{writeOn} << product;
}

void TestIec104Server::selectBeforeOperate()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QStringList, answers);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, selectTimeoutMs);

    Station s({makeTag(1, 0x0100, TypeIec104_M_ME_NB_1, 10),
               makeTag(1, 0x0100, TypeIec104_C_SC_NA_1, 5000, TypeModbusBool, 3),
               makeTag(1, 0x0200, TypeIec104_C_SE_NB_1, 6000)});
    s.server.setSelectTimeoutMs(selectTimeoutMs);
    s.device.registers[{1, 0x0100}] = 0x0100;
    QVERIFY(s.start());
    // The first expected write is built from this word, so no command may be sent before the poll
    // has brought it.
    QVERIFY(waitUntil([&]() { return s.tagAt(1).registerValue == 0x0100; }));
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i).isEmpty()) {
            QTest::qWait(3 * selectTimeoutMs);
            continue;
        }
        // The number of octets tells exchange() how many answers to wait for; their values are
        // compared afterwards.
        QList<int> expected;
        for (const QString &octet : answers.at(i).split(' ', Qt::SkipEmptyParts))
            expected.append(octet.toInt(nullptr, 16));
        const int first = s.master.exchange(steps.at(i), expected.size());
        QVERIFY2(first >= 0, qPrintable(QStringLiteral("step %1").arg(i)));
        QList<int> got;
        // Select and execute differ in the select bit of the qualifier, so they do not count as
        // answers to each other. Two identical executes are kept apart by starting at the first
        // answer of this step.
        for (int k = first; k < s.master.asdus.size(); ++k) {
            if (s.master.asdus.at(k).mirrors(steps.at(i)))
                got.append(s.master.asdus.at(k).causeOctet());
        }
        QCOMPARE(got, expected);
    }
    const int mark = s.device.requests.size();
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 3; }));
    QVERIFY(s.master.fence() >= 0);
    QList<QByteArray> expectedWrites;
    // Compares the full list in order, so an extra write, or one from a refused step, fails the
    // test.
    for (const QByteArray &w : writes)
        expectedWrites.append(appendModbusCrc(w));
    QCOMPARE(s.device.writes, expectedWrites);
}

void TestIec104Server::selectionBelongsToItsConnection()
{
    // A selection made on one connection is not executed from another one
    // (here the master that took over); the new master's own select works.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 10), makeTag(1, 0x0200, TypeIec104_C_SE_NB_1, 6000)});
    QVERIFY(s.start());
    QVERIFY(s.master.exchange(setpointScaled(6000, 7, 6, true), 1) >= 0);
    TestMaster other;
    // The second connection makes the station close the first. The first master's selection of
    // value 7 was confirmed before that.
    QVERIFY(other.connectTo(s.port));
    QVERIFY(waitUntil([&]() { return !s.master.isConnected(); }));
    // The same set point with no selection in force would be carried out directly, as the select
    // table shows. The refusal therefore comes from the selection that another connection made.
    const int refused = other.exchange(setpointScaled(6000, 7), 1);
    QVERIFY(refused >= 0);
    QCOMPARE(other.asdus.at(refused).causeOctet(), N | 7);
    QVERIFY(other.exchange(setpointScaled(6000, 8, 6, true), 1) >= 0);
    // Two answers, confirmation and termination. By then the device has echoed the write, and the
    // list below can be compared without waiting.
    const int done = other.exchange(setpointScaled(6000, 8), 2);
    QVERIFY(done >= 0);
    QCOMPARE(other.asdus.at(done).causeOctet(), 7);
    QCOMPARE(s.device.writes, (QList<QByteArray>{appendModbusCrc(QByteArray::fromHex("010602000008"))}));
}

void TestIec104Server::oneWritePendingPerAddress()
{
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 10), makeTag(1, 0x10, TypeIec104_C_SE_NB_1, 700),
               makeTag(1, 0x11, TypeIec104_C_SE_NB_1, 701)});
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    s.device.fault = DeviceSim::Silent;
    const int mark = s.device.requests.size();
    // With a poll waiting for its answer, nothing else goes out on the line. The set points below
    // stay queued, which is the state the test needs.
    QVERIFY(waitUntil([&]() { return s.device.requests.size() > mark; })); // a poll is held
    const int first = s.master.exchange(setpointScaled(700, 1), 1);
    QVERIFY(first >= 0);
    QCOMPARE(s.master.asdus.at(first).causeOctet(), 7);
    const int again = s.master.exchange(setpointScaled(700, 2), 1);
    QVERIFY(again >= 0);
    QCOMPARE(s.master.asdus.at(again).causeOctet(), N | 7); // still pending: refused
    const int other = s.master.exchange(setpointScaled(701, 3), 1);
    QVERIFY(other >= 0);
    QCOMPARE(s.master.asdus.at(other).causeOctet(), 7); // another address: queued

    s.device.release(); // the held poll, then both writes go out and are echoed
    QVERIFY(waitUntil([&]() { return s.device.writes.size() == 2; }));
    // Matches by address, as both set points have the same type. value(0) gives an object with
    // address 0 for an ASDU without objects, which equals neither 700 nor 701.
    const auto terminated = [&](int ioa) {
        return s.master.find([ioa](const Asdu &a) { return a.cause == 10 && a.objects.value(0).ioa == ioa; }) >= 0;
    };
    QVERIFY(waitUntil([&]() { return terminated(700) && terminated(701); }));
    // Written in the order the commands were accepted. The refused value 2 for address 700 does
    // not appear.
    QCOMPARE(s.device.writes.at(0), appendModbusCrc(QByteArray::fromHex("010600100001")));
    QCOMPARE(s.device.writes.at(1), appendModbusCrc(QByteArray::fromHex("010600110003")));
    // Once echoed, the address takes commands again.
    const int later = s.master.exchange(setpointScaled(700, 4), 2);
    QVERIFY(later >= 0);
    QCOMPARE(s.master.asdus.at(later).causeOctet(), 7);
}

void TestIec104Server::writeQueueIsBounded()
{
    const int limit = iec_60870_5_104::MaxQueuedWrites;
    QList<tagIec104> tags{makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)};
    // Each set point has an address and register of its own, so the rule of one pending write per
    // address cannot be the cause of a refusal.
    for (int i = 0; i < limit + 4; ++i)
        tags.append(makeTag(1, 0x100 + i, TypeIec104_C_SE_NB_1, 1000 + i));
    Station s(tags);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    // No write can be completed from here on, so accepted commands pile up until the limit is
    // reached.
    s.device.fault = DeviceSim::Silent;
    int accepted = 0, refused = 0;
    for (int i = 0; i < limit + 4; ++i) {
        const int at = s.master.exchange(setpointScaled(1000 + i, qint16(i)), 1);
        QVERIFY(at >= 0);
        (s.master.asdus.at(at).causeOctet() == 7 ? accepted : refused) += 1;
        // The first refusal has to come exactly at the limit, not a command earlier or later, and
        // the refusals after it must follow without a gap.
        QCOMPARE(s.master.asdus.at(at).causeOctet(), i < limit ? 7 : N | 7);
    }
    QCOMPARE(accepted, limit);
    QCOMPARE(refused, 4);
}

void TestIec104Server::commandStreamDoesNotStarvePolling()
{
    // Three blocks to poll and twelve set points at once: between two writes
    // at least one poll goes out, and the polls keep going round all blocks.
    QList<tagIec104> tags{makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(2, 0, TypeIec104_M_ME_NB_1, 2),
                          makeTag(3, 0, TypeIec104_M_ME_NB_1, 3)};
    for (int i = 0; i < 12; ++i)
        tags.append(makeTag(1, 0x100 + i, TypeIec104_C_SE_NB_1, 1000 + i));
    Station s(tags);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    const int mark = s.device.requests.size();
    // Sent without waiting for answers, so that many writes are queued at the same time and
    // compete with the polls.
    for (int i = 0; i < 12; ++i)
        s.master.send(setpointScaled(1000 + i, qint16(i)));
    QVERIFY(waitUntil([&]() { return s.device.writes.size() == 12; }));
    // The twelfth write being sent does not mean it is finished; twelve terminations of type 49
    // do. cause is free of the P/N bit, so this counts terminations of either sign.
    QVERIFY(waitUntil([&]() {
        int terms = 0;
        for (const Asdu &a : s.master.asdus)
            terms += a.cause == 10 && a.type == 49 ? 1 : 0;
        return terms == 12;
    }));
    const QList<QByteArray> during = s.device.requests.mid(mark);
    int firstWrite = -1, lastWrite = -1;
    for (int i = 0; i < during.size(); ++i) {
        if (quint8(during.at(i).at(1)) == 6) {
            if (firstWrite < 0)
                firstWrite = i;
            lastWrite = i;
        }
    }
    // Looks only at the span between the first and the last write, where both kinds of request
    // compete. Starting one after the first write keeps the index i - 1 inside that span. All
    // three devices have to appear among the polls there.
    QSet<int> devicesPolled;
    for (int i = firstWrite + 1; i <= lastWrite; ++i) {
        const bool write = quint8(during.at(i).at(1)) == 6;
        QVERIFY2(!(write && quint8(during.at(i - 1).at(1)) == 6), "two writes in a row");
        if (!write)
            devicesPolled.insert(quint8(during.at(i).at(0)));
    }
    QCOMPARE(devicesPolled.size(), 3);
}

void TestIec104Server::stopEndsCommandsNotCarriedOut()
{
    // A stop ends the command being written and those still queued: each is
    // reported, and none is written after the next start.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(1, 0x10, TypeIec104_C_SE_NB_1, 700),
               makeTag(1, 0x11, TypeIec104_C_SE_NB_1, 701)});
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    // Polls are still answered, so the line stays in use, but the first write is never completed
    // and the second cannot follow it.
    s.device.fault = DeviceSim::SilentToWrites;
    QVERIFY(s.master.exchange(setpointScaled(700, 1), 1) >= 0);
    QVERIFY(s.master.exchange(setpointScaled(701, 2), 1) >= 0);
    QVERIFY(waitUntil([&]() { return s.device.writes.size() == 1; })); // 700 sent, 701 queued
    s.server.requestStop();
    QVERIFY(s.server.wait(10000));
    // Both commands had been confirmed to the master, so both are reported: first the one in
    // progress, then the queued one.
    QCOMPARE(s.failed.count(), 2);
    QCOMPARE(s.failed.at(0).at(0).toInt(), 700);
    QCOMPARE(s.failed.at(1).at(0).toInt(), 701);
    QVERIFY(s.failed.at(0).at(1).toString().contains(QStringLiteral("stopped")));

    s.device.fault = DeviceSim::None;
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.started.count() == 2; }));
    // Five reads after the restart give a left-over write plenty of chances to go out. The count
    // staying at 1 shows that the queue was emptied by the stop.
    const int mark = s.device.requests.size();
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 5; }));
    QCOMPARE(s.device.writes.size(), 1);
}

void TestIec104Server::interrogationSplitsByTypeAndSize()
{
    // 40 single points, 3 scaled and 40 floats, mixed; scaled first.
    QList<tagIec104> tags;
    int ioa = 1;
    // Addresses are handed out in list order, so ascending addresses within a type later prove
    // that the list order was kept. This first tag is scaled, which puts type 11 before the others
    // in the replies.
    tags.append(makeTag(1, 0, TypeIec104_M_ME_NB_1, ioa++));
    for (int i = 0; i < 40; ++i) {
        tags.append(makeTag(1, 100 + i, TypeIec104_M_SP_NA_1, ioa++));
        tags.append(makeTag(2, i, TypeIec104_M_ME_NC_1, ioa++));
        if (i == 10 || i == 30)
            tags.append(makeTag(1, i, TypeIec104_M_ME_NB_1, ioa++));
    }
    // One scaled tag in front, 40 single points, 40 floats and the two scaled tags added at 10 and
    // 30.
    QCOMPARE(tags.size(), 83);
    Station s(tags);
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());
    const int con = s.master.interrogate();
    QVERIFY(con >= 0);
    const QList<Asdu> replies = interrogationReplies(s.master, con);

    QList<int> typeOrder;
    QMap<int, QList<int>> ioasOfType;
    QSet<int> seen;
    for (const Asdu &a : replies) {
        QVERIFY(a.objects.size() >= 1 && a.objects.size() <= 32);
        // A type may fill several ASDUs, but they have to follow one another. When the type
        // changes, the new one must not have appeared before.
        if (typeOrder.isEmpty() || typeOrder.last() != a.type) {
            QVERIFY2(!typeOrder.contains(a.type), "a type's ASDUs are not contiguous");
            typeOrder.append(a.type);
        }
        for (const InfoObject &io : a.objects) {
            // An address sent twice would go unnoticed in a set, so it is checked before it is
            // inserted.
            QVERIFY(!seen.contains(io.ioa));
            seen.insert(io.ioa);
            ioasOfType[a.type].append(io.ioa);
        }
    }
    QCOMPARE(typeOrder, (QList<int>{11, 1, 13}));
    QCOMPARE(seen.size(), 83);
    QCOMPARE(ioasOfType.value(1).size(), 40);
    QCOMPARE(ioasOfType.value(11).size(), 3);
    QCOMPARE(ioasOfType.value(13).size(), 40);
    for (const QList<int> &ioas : ioasOfType) // list order within a type
        QVERIFY(std::is_sorted(ioas.begin(), ioas.end()));
    int floatAsdus = 0;
    for (const Asdu &a : replies)
        floatAsdus += a.type == 13 ? 1 : 0;
    // 40 floats exceed the 32 objects allowed per ASDU above, so at least two are needed.
    QVERIFY(floatAsdus >= 2);
}

void TestIec104Server::interrogationOfThreeThousandTags()
{
    QList<tagIec104> tags;
    // 1000 registers on each of three devices, with the type value running through 0, 1 and 2. The
    // last tag, i = 2999, is device 3, register 999, type 2, address 3000.
    for (int i = 0; i < 3000; ++i)
        tags.append(makeTag(1 + i / 1000, i % 1000, i % 3, 1 + i));
    Station s(tags);
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());
    const int con = s.master.interrogate(60000);
    QVERIFY(con >= 0);
    QSet<int> seen;
    int objects = 0;
    for (const Asdu &a : interrogationReplies(s.master, con)) {
        QVERIFY(a.objects.size() <= 32);
        objects += a.objects.size();
        for (const InfoObject &io : a.objects)
            seen.insert(io.ioa);
    }
    // The number of objects and the number of different addresses together rule out both gaps and
    // duplicates.
    QCOMPARE(objects, 3000);
    QCOMPARE(seen.size(), 3000);
}

void TestIec104Server::badAnswersInvalidateBlock_data()
{
    QTest::addColumn<DeviceSim::Fault>("fault");
    QTest::addColumn<int>("timeoutMs");
    // In the first three rows an answer does arrive and the default timeout stays. In the last
    // nothing arrives, so the timeout itself has to end the wait and is shortened to 200 ms.
    QTest::newRow("byte count 2N+2") << DeviceSim::ByteCountPlus2 << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("short frame, count matches") << DeviceSim::ShortFrame << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("other device address") << DeviceSim::OtherDevice << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("no answer, timeout shortened") << DeviceSim::Silent << 200;
}

void TestIec104Server::badAnswersInvalidateBlock()
{
    QFETCH(DeviceSim::Fault, fault);
    QFETCH(int, timeoutMs);
    // Two neighbouring registers of one device, so one answer covers both tags and one bad answer
    // has to invalidate both.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(1, 1, TypeIec104_M_ME_NB_1, 2)}, timeoutMs);
    s.device.registers[{1, 0}] = 5;
    s.device.registers[{1, 1}] = 6;
    QVERIFY(s.start(false));
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(0).rawValue, 5);

    s.device.fault = fault;
    // The quality turns invalid and the value goes back to 0; the last good 5 and 6 are not kept.
    QVERIFY(waitUntil([&]() { return s.tagAt(0).quality == 0x80; }));
    QCOMPARE(s.tagAt(0).rawValue, 0);
    QCOMPARE(s.tagAt(1).rawValue, 0);
    QCOMPARE(s.tagAt(1).quality, quint8(0x80));
    // Polling goes on and recovers once the device answers properly.
    s.device.release();
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(1).rawValue, 6);
}

void TestIec104Server::lateAnswerOfOtherDeviceIsNotTaken()
{
    // Device 2's answer arrives while device 1's block is current: it must not
    // land in device 1's tags.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(2, 0, TypeIec104_M_ME_NB_1, 2)});
    // The simulator stays quiet, so the one answer the server sees is the frame given to it below.
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start(false));
    QVERIFY(waitUntil([&]() { return s.device.requests.size() == 1; }));
    QCOMPARE(quint8(s.device.requests.first().at(0)), quint8(1));
    // A well-formed read answer from device 2 with one register, 0x1234, while the poll of device
    // 1 is waiting.
    s.server.addReceivedData(appendModbusCrc(QByteArray::fromHex("0203021234")));
    QVERIFY(waitUntil([&]() { return s.device.requests.size() == 2; }));
    // The frame ends the wait for device 1, as the second request shows, but its value reaches
    // neither tag: it is not stored for device 2 in advance.
    QCOMPARE(s.tagAt(0).rawValue, 0);
    QCOMPARE(s.tagAt(0).quality, quint8(0x80));
    QCOMPARE(s.tagAt(1).rawValue, 0);
}

void TestIec104Server::writeWithExceptionEndsAtOnce()
{
    // The exception answer is the write's answer: the write ends there (with
    // the product's 30 s answer timeout still in force) and polling goes on
    // without repeating it.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(1, 0x10, TypeIec104_C_SE_NB_1, 700)});
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    s.device.fault = DeviceSim::ExceptionToWrites;
    // Two answers: the confirmation when the command was queued and the negative termination after
    // the exception. Mirrors ignore the cause octet, so both count.
    QVERIFY(s.master.exchange(setpointScaled(700, 5), 2) >= 0);
    QVERIFY(waitUntil([&]() { return s.device.writes.size() == 1; }));
    // The write's place in the list of all requests; the reads after it show that polling went on.
    const int writeIndex = s.device.requests.lastIndexOf(s.device.writes.first());
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(writeIndex) >= 3; }));
    QCOMPARE(s.device.writes.size(), 1);
    QCOMPARE(s.failed.count(), 1);
    // A failed write says nothing about the polled block, so the monitored tag keeps its good
    // quality.
    QVERIFY(s.allGood());
}

void TestIec104Server::noMonitorTagsStartsNothing()
{
    // Two commands and one monitored tag that is not in use: nothing that could be polled.
    QList<tagIec104> tags{makeTag(1, 0, TypeIec104_C_SC_NA_1, 1), makeTag(1, 1, TypeIec104_C_SE_NB_1, 2),
                          makeTag(1, 2, TypeIec104_M_ME_NB_1, 3)};
    tags[2].use = false;
    Station s(tags);
    QSignalSpy sent(&s.server, &iec_60870_5_104::signal_sendData);
    s.server.startServer();
    // The wait returns because no server thread keeps running. Neither a start, a stop nor an
    // error is reported, no request is sent, and the port stays closed.
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QCOMPARE(s.started.count() + s.stopped.count() + s.errorStart.count(), 0);
    QCOMPARE(sent.count(), 0);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(!probe.waitForConnected(1000));
}

void TestIec104Server::portInUseReportsErrorStart()
{
    QTcpServer occupier;
    // Port 0 lets the system choose. The listener stays open for the whole test, so the port
    // remains taken.
    QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    QSignalSpy sent(&s.server, &iec_60870_5_104::signal_sendData);
    // Replaces the free port that the Station constructor had configured.
    QVERIFY(s.server.setSettingsIec104(QStringLiteral("127.0.0.1"), occupier.serverPort(),
                                       {makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)}));
    // ServerHarness::start() waits for the start report, which must not come here, so the server
    // is started directly.
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.errorStart.count() == 1; }));
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QCOMPARE(s.started.count(), 0);
    QCOMPARE(s.stopped.count(), 0);
    QCOMPARE(sent.count(), 0);
}

void TestIec104Server::startWaitsForDescriptors()
{
    // A thread that cannot get its wake-up descriptor ends the process. While
    // none are free the station does not start: it says so once, tries again
    // by itself, and starts once descriptors come back. A stop drops the
    // start that was put off. (A few stay free for the sanitizers, which
    // need a pipe for some of their checks.)
    constexpr int kLeftFree = 3;
    // With as many free descriptors as a start needs, the station would start and the test would
    // show nothing.
    static_assert(kLeftFree < iec_60870_5_104::descriptorsToStart, "short of what a start needs");
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    // A short retry interval, so that the waits of 200 and 300 ms below span several tries.
    s.server.setStartRetryMs(50);
    QSignalSpy shortOf(&s.server, &iec_60870_5_104::signal_iecServerShortOfDescriptors);
    {
        // Confined to this block: once it ends, descriptors are available again and a start that
        // was still pending would succeed.
        DescriptorShortage shortage;
        QVERIFY(shortage.isActive());
        // Takes all descriptors first and then gives three back, which makes the number left free
        // independent of how many were open before.
        shortage.fill();
        shortage.release(kLeftFree);
        s.server.startServer();
        // The report comes from within startServer(), so it can be counted without waiting. The
        // retries that follow do not repeat it.
        QCOMPARE(shortOf.count(), 1);
        QTest::qWait(300); // several tries, each still short
        QCOMPARE(shortOf.count(), 1);
        QVERIFY(!s.server.isRunning());
        // The thread is not running at this point; the stop has to cancel the retry that is still
        // scheduled.
        s.server.requestStop();
    }
    QTest::qWait(300); // tries that would have started it by now
    QVERIFY(!s.server.isRunning());
    QCOMPARE(s.started.count(), 0);

    // Asked again while short: reported again, and started once there is room.
    DescriptorShortage shortage;
    QVERIFY(shortage.isActive());
    shortage.fill();
    shortage.release(kLeftFree);
    s.server.startServer();
    QCOMPARE(shortOf.count(), 2);
    QTest::qWait(200);
    QCOMPARE(s.started.count(), 0);
    // From now on a retry can succeed. The test does not call startServer() again: the start put
    // off earlier has to happen by itself.
    shortage.end();
    QVERIFY(waitUntil([&]() { return s.started.count() == 1; }));
    QVERIFY(s.master.connectTo(s.port));
    QCOMPARE(shortOf.count(), 2);
    QCOMPARE(s.errorStart.count(), 0);
}

void TestIec104Server::stopAndRestart()
{
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    QVERIFY(s.start());
    QVERIFY(s.server.isRun());

    // While running, a handover with atOnce false is recorded, not granted.
    s.server.setUserAllowed(QStringLiteral("op"), false);
    QCOMPARE(s.server.getUserAllowed(), QString());
    QCOMPARE(s.server.getUserRequest(), QStringLiteral("op"));
    // With atOnce true the same request is granted while the server runs. The empty name after it
    // gives the right back, so the restart begins without a user.
    s.server.setUserAllowed(QStringLiteral("op"), true);
    QCOMPARE(s.server.getUserAllowed(), QStringLiteral("op"));
    s.server.setUserAllowed(QString(), true);

    s.server.requestStop();
    QVERIFY(waitUntil([&]() { return s.stopped.count() == 1; }));
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QVERIFY(waitUntil([&]() { return !s.master.isConnected(); }));

    // The same port is used again, so the stopped station must have given it up by the time the
    // thread has ended.
    QVERIFY(s.server.setSettingsIec104(QStringLiteral("127.0.0.1"), s.port, {makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)}));
    // A TestMaster serves one connection: startedDt and its sequence numbers are not reset, and an
    // old startedDt would make a second connectTo() succeed without a confirmation.
    TestMaster again;
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.started.count() == 2; }));
    QVERIFY(again.connectTo(s.port));
    QVERIFY(again.interrogate() >= 0);
    QCOMPARE(s.errorStart.count(), 0);
}

void TestIec104Server::startRightAfterStopListensAgain_data()
{
    // The start comes while the stopping thread is still in its loop, in its
    // pause after the layer has stopped, or after it has ended.
    QTest::addColumn<int>("stopPauseMs");
    QTest::addColumn<QList<int>>("delaysMs");
    // With a pause of 100 ms, a delay of 0 starts while the thread is still in its loop, 5 to 80
    // fall into the stop and its pause, and 120 or 150 lie beyond it. The values are mixed so that
    // different cases follow each other on one server.
    QTest::newRow("shortened pause") << 100 << QList<int>{0,   0, 1,  5, 10, 20, 40,  60, 80, 100,
                                                          150, 0, 30, 0, 70, 0,  120, 5,  0,  50};
    QTest::newRow("product pause") << 500 << QList<int>{0, 100, 300, 600, 0};
}

void TestIec104Server::startRightAfterStopListensAgain()
{
    QFETCH(int, stopPauseMs);
    QFETCH(QList<int>, delaysMs);
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    s.server.setStopPauseMs(stopPauseMs);
    QVERIFY(s.start(false));
    for (int i = 0; i < delaysMs.size(); ++i) {
        TestMaster before;
        QVERIFY(before.connectTo(s.port));
        s.server.requestStop();
        // A delay of 0 skips the wait altogether, because qWait() would run the event loop between
        // stop and start.
        if (delaysMs.at(i) > 0)
            QTest::qWait(delaysMs.at(i));
        s.server.startServer();
        // The stop is carried out (its connections close), then the server
        // serves again.
        QVERIFY(waitUntil([&]() { return !before.isConnected(); }));
        const bool served = waitUntil(
            [&]() {
                // A new master for each try, since one that was refused or cut off cannot be used
                // again. A try may meet the port while it is still closed, so it is repeated for
                // up to 15 seconds.
                TestMaster m;
                return m.connectTo(s.port, 3000) && m.interrogate(3000) >= 0;
            },
            15000);
        QVERIFY2(served, qPrintable(QStringLiteral("round %1").arg(i)));
        QVERIFY(s.server.isRun());
    }
    // Stopping for good still stops.
    s.server.requestStop();
    // After this many rounds no start may be left over that would bring the server back: the
    // thread ends and the port refuses connections.
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(!probe.waitForConnected(1000));
}

void TestIec104Server::userHandover()
{
    iec_60870_5_104 server; // not running
    // With the server stopped, the right is granted at once even though atOnce is false.
    server.setUserAllowed(QStringLiteral("a"), false);
    QCOMPARE(server.getUserAllowed(), QStringLiteral("a"));
    // While "a" holds the right, "b" gets neither the right nor an entry as the requesting user,
    // even with atOnce true.
    server.setUserAllowed(QStringLiteral("b"), true); // a second user does not take over
    QCOMPARE(server.getUserAllowed(), QStringLiteral("a"));
    QCOMPARE(server.getUserRequest(), QStringLiteral("a"));
    // An empty name gives the right back and clears the request with it; after that "b" can have
    // it.
    server.setUserAllowed(QString(), true);
    QCOMPARE(server.getUserAllowed(), QString());
    QCOMPARE(server.getUserRequest(), QString());
    server.setUserAllowed(QStringLiteral("b"), true);
    QCOMPARE(server.getUserAllowed(), QStringLiteral("b"));
}

void TestIec104Server::pollPeriodPacesPassesNotCommands()
{
    // Two blocks, polled at most once per period: the second pass starts no
    // sooner than the period after the first, and set points given during
    // the pause go out at once, before it ends.
    const int periodMs = 3000;
    QList<tagIec104> tags{makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(2, 0, TypeIec104_M_ME_NB_1, 2)};
    for (int i = 0; i < 3; ++i)
        tags.append(makeTag(1, 0x100 + i, TypeIec104_C_SE_NB_1, 1000 + i));
    Station s(tags);
    s.server.setPollPeriodMs(periodMs);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    // Both blocks have been read once, and the next pass is not due yet. The set points below
    // therefore fall into the pause.
    QCOMPARE(s.device.readsAfter(0), 2);
    for (int i = 0; i < 3; ++i)
        s.master.send(setpointScaled(1000 + i, qint16(i)));
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(0) >= 4; }, 20000));

    // Holds the positions of the reads in the request list. Entries 0 and 1 are the first pass and
    // entries 2 and 3 the second, as each pass reads two blocks.
    QList<int> reads;
    int lastWrite = -1;
    for (int i = 0; i < s.device.requests.size(); ++i) {
        if (quint8(s.device.requests.at(i).at(1)) == 3)
            reads.append(i);
        else
            lastWrite = i;
    }
    QCOMPARE(s.device.writes.size(), 3);
    // All three writes have to come before the first read of the second pass.
    QVERIFY2(lastWrite < reads.at(2), "the set points waited for the next pass");
    // Only a loose lower bound (the requests reach the test through its event
    // loop, late by however much the machine is loaded): continuous polling
    // would start the next pass within milliseconds.
    const qint64 pause = s.device.requestTimes.at(reads.at(2)) - s.device.requestTimes.at(reads.at(0));
    QVERIFY2(pause >= periodMs / 2, qPrintable(QString::number(pause)));
    // The pass goes on at once: its second block follows its first.
    QCOMPARE(quint8(s.device.requests.at(reads.at(3)).at(0)), quint8(2));
}

void TestIec104Server::commonAddressFromSettings()
{
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_ME_NB_1, 100), makeTag(1, 2, TypeIec104_C_SE_NB_1, 200)};
    tags[0].useSpont = true;
    Station s(tags);
    structIec104Settings settings;
    settings.commonAddress = 7;
    // Given before the start, so the station comes up with address 7.
    s.server.setStationSettings(settings);
    QVERIFY(s.start());

    // Spontaneous data carries the station's address.
    const auto isSpont = [](const Asdu &a) { return a.cause == 3; };
    QVERIFY(waitUntil([&]() { return s.master.find(isSpont) >= 0; }));
    QCOMPARE(s.master.asdus.at(s.master.find(isSpont)).ca, 7);

    // To the station and to the broadcast address: answered with 7.
    for (int ca : {7, 0xFFFF}) {
        // The position is taken anew in each round, otherwise the second round would find the
        // first one's termination.
        const int from = s.master.asdus.size();
        s.master.send(interrogation(20, 6, ca));
        const auto isTerm = [](const Asdu &a) { return a.type == 100 && a.cause == 10; };
        QVERIFY(waitUntil([&]() { return s.master.find(isTerm, from) >= 0; }));
        const int con = s.master.find([](const Asdu &a) { return a.type == 100 && a.cause == 7; }, from);
        QVERIFY(con >= 0);
        QVERIFY(!s.master.asdus.at(con).negative);
        const QList<Asdu> replies = interrogationReplies(s.master, con);
        QCOMPARE(replies.size(), 1);
        for (int i = con; i < s.master.asdus.size(); ++i)
            QCOMPARE(s.master.asdus.at(i).ca, 7);
    }

    // The former fixed address 1 is now another station's: cause 46.
    const QByteArray toOne = interrogation(20, 6, 1);
    // The refusal is a mirror and so carries the master's address 1, not 7. That is why exchange()
    // can be used here and not for the broadcast.
    int at = s.master.exchange(toOne, 1);
    QVERIFY(at >= 0);
    QCOMPARE(s.master.asdus.at(at).causeOctet(), 0x40 | 46);
    // The builder has no parameter for the common address and uses 1.
    QByteArray setpoint = setpointScaled(200, 5);
    at = s.master.exchange(setpoint, 1);
    QVERIFY(at >= 0);
    QCOMPARE(s.master.asdus.at(at).causeOctet(), 0x40 | 46);
    QVERIFY(s.device.writes.isEmpty());

    // A set point to 7 is carried out.
    setpoint[4] = char(7);
    at = s.master.exchange(setpoint, 2);
    QVERIFY(at >= 0);
    QCOMPARE(s.master.asdus.at(at).causeOctet(), 7);
    QCOMPARE(s.device.writes.size(), 1);
}

void TestIec104Server::windowAndTimersFromSettings()
{
    // 40 single points: the interrogation gives a confirmation, two replies
    // and a termination, four I-frames; with k = 3 only three leave while the
    // master acknowledges nothing. t3 = 1 s sends a test frame soon after the
    // last frame received, and t1 = 4 s closes the connection whose I-frames
    // stay unacknowledged. The defaults (k 12, t3 20 s, t1 15 s) would fail
    // each of these within the waits below.
    QList<tagIec104> tags;
    for (int i = 1; i <= 40; ++i)
        tags.append(makeTag(1, i, TypeIec104_M_SP_NA_1, i, TypeModbusBool));
    Station s(tags);
    structIec104Settings settings;
    // The values have to be valid together or the station would not start: w is at most two thirds
    // of k, here 2 of 3, and t2 is below t1.
    settings.k = 3;
    settings.w = 2;
    settings.t1 = 4;
    settings.t2 = 1;
    settings.t3 = 1;
    s.server.setStationSettings(settings);
    QVERIFY(s.start(false));

    // A plain socket, because TestMaster acknowledges every I-frame at once and answers test
    // frames, and the window and t1 would never come into play.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(raw.waitForConnected(5000));
    raw.write(QByteArray::fromHex("680407000000"));
    // The length 0x0e is 14: four control octets and the ten octets of the interrogation (six of
    // header, three of address, one qualifier). Both sequence numbers are 0, as this is the first
    // I-frame.
    raw.write(QByteArray::fromHex("680e00000000") + interrogation(20));
    QByteArray received;
    int iFrames = 0;
    bool testFrame = false;
    bool closed = false;
    // Cuts complete APDUs from the stream and leaves a partial one for the next call. An even
    // first control octet is an I-frame and 0x43 is the request of a test frame. Nothing is ever
    // sent back, so frames stay unacknowledged.
    const auto drain = [&]() {
        received += raw.readAll();
        while (received.size() >= 2 && received.size() >= 2 + quint8(received.at(1))) {
            const QByteArray apdu = received.left(2 + quint8(received.at(1)));
            received.remove(0, apdu.size());
            if ((quint8(apdu.at(2)) & 1) == 0)
                ++iFrames;
            else if (quint8(apdu.at(2)) == 0x43)
                testFrame = true;
        }
        // Once seen as closed, it stays closed for the waits below.
        closed = closed || raw.state() != QAbstractSocket::ConnectedState;
    };
    QVERIFY(waitUntil([&]() {
        drain();
        return testFrame || closed;
    }));
    QVERIFY(testFrame);
    QVERIFY(!closed);
    // Confirmation and both replies fill the window of three; the termination has to wait for an
    // acknowledgement.
    QCOMPARE(iFrames, 3);
    QVERIFY(waitUntil(
        [&]() {
            drain();
            return closed;
        },
        12000));
    // Still three after the close: the termination was not sent although the window had been full
    // until the end.
    QCOMPARE(iFrames, 3);
}

void TestIec104Server::allowedMasters_data()
{
    QTest::addColumn<QStringList>("masters");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("the address") << QStringList{"127.0.0.1"} << true;
    QTest::newRow("its network") << QStringList{"127.0.0.0/8"} << true;
    // The entry has spaces around it and a prefix of 32 bits, so it also shows that spaces are
    // ignored and that a full prefix means one address.
    QTest::newRow("among others") << QStringList{"10.1.1.1", " 127.0.0.1/32 "} << true;
    QTest::newRow("other networks") << QStringList{"10.0.0.0/8", "192.168.1.5"} << false;
    // The master connects over IPv4, and the IPv6 loopback address does not stand for 127.0.0.1.
    QTest::newRow("IPv6 loopback only") << QStringList{"::1"} << false;
}

void TestIec104Server::allowedMasters()
{
    QFETCH(QStringList, masters);
    QFETCH(bool, allowed);
    Station s({makeTag(1, 1, TypeIec104_M_ME_NB_1, 100)});
    structIec104Settings settings;
    settings.allowedMasters = masters;
    s.server.setStationSettings(settings);
    // Created before the start, so a refusal cannot come before the spy listens.
    QueuedSpy refused(&s.server, &iec_60870_5_104::signal_masterRefused);
    QVERIFY(s.start(false));

    if (allowed) {
        QVERIFY(s.master.connectTo(s.port));
        QVERIFY(s.master.interrogate() >= 0);
        QCOMPARE(refused.count(), 0);
        return;
    }
    // Closed at once, before STARTDT is answered, and reported with the address.
    QVERIFY(!s.master.connectTo(s.port));
    QVERIFY(waitUntil([&]() { return refused.count() == 1; }));
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(!s.master.startedDt);
    QVERIFY(waitUntil([&]() { return !s.master.isConnected(); }));
}

void TestIec104Server::invalidSettingsKeepStationDown_data()
{
    QTest::addColumn<structIec104Settings>("settings");
    structIec104Settings s;
    s.w = 9; // more than 2/3 of k = 12
    QTest::newRow("w above 2k/3") << s;
    // Each row starts from fresh defaults, so the one value changed is the reason for the refusal.
    s = structIec104Settings();
    s.t2 = 15; // not below t1
    QTest::newRow("t2 = t1") << s;
    s = structIec104Settings();
    s.commonAddress = 65535;
    QTest::newRow("broadcast as own address") << s;
    s = structIec104Settings();
    s.allowedMasters = QStringList{"127.0.0.1", "localhost"};
    QTest::newRow("a name among the masters") << s;
}

void TestIec104Server::invalidSettingsKeepStationDown()
{
    QFETCH(structIec104Settings, settings);
    Station s({makeTag(1, 1, TypeIec104_M_ME_NB_1, 100)});
    s.server.setStationSettings(settings);
    // Settings are judged at the start: the outcome is an error report and no start report, and
    // the port is not opened.
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.errorStart.count() == 1; }));
    QCOMPARE(s.started.count(), 0);
    QVERIFY(!s.master.connectTo(s.port, 1000));
}

void TestIec104Server::timeTaggedSpontaneous()
{
    // Each type with a time tag, and one scaled value without: spontaneous
    // changes carry the time the change was found, interrogation replies
    // never a time tag.
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_SP_NA_1, 300, TypeModbusBool, 0),
                          makeTag(1, 2, TypeIec104_M_ME_NB_1, 301), makeTag(1, 3, TypeIec104_M_ME_NC_1, 302),
                          makeTag(1, 4, TypeIec104_M_ME_NB_1, 303)};
    for (int i = 0; i < tags.size(); ++i) {
        // The first three tags, one of each type, get a time tag. The last is scaled as well but
        // has none, for comparison.
        tags[i].useSpont = true;
        tags[i].timeTag = i < 3;
    }
    // This session is recorded on its own, so that the rows tshark returns can be matched with its
    // frames by index.
    QVector<testmaster::Chunk> session;
    gCapture = &session;
    Station s(tags);
    // Taken before the start. Station and test read the same clock, so the time of each first
    // change has to lie between this and the value taken after the last one arrived.
    const qint64 before = nowMs();
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() {
        for (int ioa = 300; ioa <= 303; ++ioa) {
            if (spontaneousOf(s.master, ioa).isEmpty())
                return false;
        }
        return true;
    }));
    qint64 after = nowMs();
    const QList<int> expectedTypes{30, 35, 36, 11};
    for (int i = 0; i < 4; ++i) {
        // The first spontaneous object comes from the first answer, when the quality turns from
        // invalid to good while the value stays 0.
        const auto first = spontaneousOf(s.master, 300 + i).at(0);
        QCOMPARE(first.first, expectedTypes.at(i));
        if (i < 3) {
            QVERIFY2(first.second.timeMs >= before && first.second.timeMs <= after,
                     qPrintable(QStringLiteral("%1 not in %2..%3").arg(first.second.timeMs).arg(before).arg(after)));
        } else {
            QCOMPARE(first.second.timeMs, qint64(-1));
        }
    }

    // A later change: its own time, with the new values.
    const qint64 changed = nowMs();
    s.device.registers[{1, 1}] = 1;
    s.device.registers[{1, 2}] = 1234;
    s.device.registers[{1, 3}] = 250;
    QVERIFY(waitUntil([&]() {
        return spontaneousOf(s.master, 300).size() == 2 && spontaneousOf(s.master, 301).size() == 2 &&
               spontaneousOf(s.master, 302).size() == 2;
    }));
    after = nowMs();
    QCOMPARE(spontaneousOf(s.master, 300).at(1).second.value, 1.0);
    QCOMPARE(spontaneousOf(s.master, 301).at(1).second.value, 1234.0);
    QCOMPARE(spontaneousOf(s.master, 302).at(1).second.value, 250.0);
    for (int ioa = 300; ioa <= 302; ++ioa) {
        const qint64 t = spontaneousOf(s.master, ioa).at(1).second.timeMs;
        QVERIFY(t >= changed && t <= after);
    }

    const int con = s.master.interrogate();
    QVERIFY(con >= 0);
    QList<int> replyTypes;
    for (const Asdu &a : interrogationReplies(s.master, con))
        replyTypes.append(a.type);
    // The plain types 1, 11 and 13, not 30, 35 and 36; both scaled tags share one reply.
    QCOMPARE(replyTypes, (QList<int>{1, 11, 13}));
    // Frames from now on go to the common list, and the ones recorded here are added to it before
    // a possible skip, so the final check covers them as well.
    gCapture = &gSessions;
    gSessions += session;

    // tshark reads the same types and times from a capture of the session.
    if (!capture::toolsInstalled())
        QSKIP("text2pcap or tshark not installed");
    const QStringList fields = {"iec60870_asdu.typeid",        "iec60870_asdu.causetx",
                                "iec60870_asdu.ioa",           "iec60870_asdu.cp56time.ms",
                                "iec60870_asdu.cp56time.min",  "iec60870_asdu.cp56time.hour",
                                "iec60870_asdu.cp56time.day",  "iec60870_asdu.cp56time.month",
                                "iec60870_asdu.cp56time.year", "iec60870_asdu.cp56time.iv"};
    const capture::Decoded decoded = capture::decode(session, fields);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.rows.size(), session.size());
    int timed = 0;
    for (int i = 0; i < session.size(); ++i) {
        const testmaster::Chunk &c = session.at(i);
        if (c.fromMaster || c.bytes.size() <= 6 || (quint8(c.bytes.at(2)) & 1) != 0)
            continue;
        const Asdu a = parseAsdu(c.bytes.mid(6));
        // Of the station's I-frames only the time-tagged ones are compared; confirmations and
        // interrogation replies have no time.
        if (a.type != 30 && a.type != 35 && a.type != 36)
            continue;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(a.objects.at(0).timeMs, Qt::UTC);
        // The millisecond field of the time counts within the minute, so 59 seconds and 123 ms
        // appear as 59123. The year is given within the century, and the closing 0 is the invalid
        // bit of the time.
        const QString expected = QStringLiteral("%1;3;%2;%3;%4;%5;%6;%7;%8;0")
                                     .arg(a.type)
                                     .arg(a.objects.at(0).ioa)
                                     .arg(t.time().second() * 1000 + t.time().msec())
                                     .arg(t.time().minute())
                                     .arg(t.time().hour())
                                     .arg(t.date().day())
                                     .arg(t.date().month())
                                     .arg(t.date().year() - 2000);
        QCOMPARE(decoded.rows.at(i), expected);
        ++timed;
    }
    // Three tags with a time tag, each reported twice: once with the first answer and once after
    // the change.
    QCOMPARE(timed, 6);
}

void TestIec104Server::clockSynchronisation()
{
    Station s({makeTag(1, 1, TypeIec104_M_ME_NB_1, 100)});
    QueuedSpy offsets(&s.server, &iec_60870_5_104::signal_clockOffset);
    QVERIFY(s.start());
    // Sends a clock synchronisation and checks the confirmation. It returns the station's time,
    // not the one sent, so it is no mirror of the command and is looked for by type and cause. Its
    // time has to lie between sending and now.
    const auto sync = [&](TestMaster &master, qint64 masterTime, int ca) {
        const int from = master.asdus.size();
        const qint64 sent = nowMs();
        master.send(clockSync(masterTime, 6, ca));
        const auto isCon = [](const Asdu &a) { return a.type == 103 && a.cause == 7; };
        if (!waitUntil([&]() { return master.find(isCon, from) >= 0; }))
            return false;
        const Asdu &con = master.asdus.at(master.find(isCon, from));
        // Positive, the station's address, address 0 and the station's time.
        return !con.negative && con.ca == 1 && con.objects.size() == 1 && con.objects.at(0).ioa == 0 &&
               con.objects.at(0).timeMs >= sent && con.objects.at(0).timeMs <= nowMs();
    };
    // Close to the station's time: nothing to report.
    QVERIFY(sync(s.master, nowMs(), 1));
    // Five seconds ahead: reported once for this connection.
    QVERIFY(sync(s.master, nowMs() + 5000, 1));
    // The second report for the same connection is held back, also when the command goes to the
    // broadcast address. The confirmation still names address 1.
    QVERIFY(sync(s.master, nowMs() + 5000, 0xFFFF));
    // All answers are in after this, so the count of 1 below is not just a report that has yet to
    // come.
    QVERIFY(s.master.fence() >= 0);
    QVERIFY(waitUntil([&]() { return offsets.count() >= 1; }));
    QCOMPARE(offsets.count(), 1);
    QCOMPARE(offsets.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    const qint64 offset = offsets.at(0).at(1).toLongLong();
    // Positive when the master is ahead. The time the command spends on its way makes the offset
    // smaller than 5000, never larger; the lower limit leaves room for a slow machine.
    QVERIFY2(offset > 1000 && offset <= 5000, qPrintable(QString::number(offset)));

    // Refused like any command: cause, common address, address.
    struct Case
    {
        QByteArray command;
        int cause;
    };
    // Causes 8 and 7 are no activation (45), common address 9 is not the station's (46), and the
    // object address must be 0, not 5 (47).
    const QList<Case> refusals{{clockSync(nowMs(), 8), 45},
                               {clockSync(nowMs(), 7), 45},
                               {clockSync(nowMs(), 6, 9), 46},
                               {clockSync(nowMs(), 6, 1, 5), 47}};
    for (const Case &c : refusals) {
        const int at = s.master.exchange(c.command, 1);
        QVERIFY(at >= 0);
        QCOMPARE(s.master.asdus.at(at).causeOctet(), 0x40 | c.cause);
    }

    // Another connection is reported on its own.
    TestMaster second;
    QVERIFY(second.connectTo(s.port));
    QVERIFY(sync(second, nowMs() - 3000, 1));
    QVERIFY(waitUntil([&]() { return offsets.count() == 2; }));
    // This clock is three seconds behind, so the sign is negative and further delay makes it more
    // so.
    QVERIFY(offsets.at(1).at(1).toLongLong() < -1000);
}

void TestIec104Server::groupInterrogation()
{
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_SP_NA_1, 1, TypeModbusBool),
                          makeTag(1, 2, TypeIec104_M_ME_NB_1, 2),
                          makeTag(1, 3, TypeIec104_M_ME_NB_1, 3),
                          makeTag(1, 4, TypeIec104_M_ME_NC_1, 4),
                          makeTag(1, 5, TypeIec104_M_SP_NA_1, 5, TypeModbusBool),
                          makeTag(1, 6, TypeIec104_M_SP_NA_1, 6, TypeModbusBool),
                          makeTag(1, 7, TypeIec104_M_ME_NB_1, 7)};
    // Address 4 is given no group and address 6 is in group 1 but not in use. The first may appear
    // in the general interrogation alone, the second in none.
    tags[0].group = 1;
    tags[1].group = 1;
    tags[2].group = 2;
    tags[4].group = 16;
    tags[5].group = 1;
    tags[5].use = false;
    tags[6].group = 1;
    QVector<testmaster::Chunk> session;
    gCapture = &session;
    Station s(tags);
    QVERIFY(s.start());

    struct Case
    {
        int qoi;
        QList<QPair<int, QList<int>>> replies; // type and addresses of each reply
    };
    // The qualifier is 20 plus the group: 21 asks for group 1 and 36 for group 16. Group 10, asked
    // for with 30, has no tags and yields a confirmation and a termination with nothing between.
    // 20 returns every tag in use, whatever its group.
    const QList<Case> cases{
        {21, {{1, {1}}, {11, {2, 7}}}},
        {22, {{11, {3}}}},
        {36, {{1, {5}}}},
        {30, {}},
        {20, {{1, {1, 5}}, {11, {2, 3, 7}}, {13, {4}}}},
    };
    for (const Case &c : cases) {
        const int con = s.master.interrogate(20000, c.qoi);
        QVERIFY2(con >= 0, qPrintable(QString::number(c.qoi)));
        const Asdu &confirmation = s.master.asdus.at(con);
        QVERIFY(!confirmation.negative);
        QCOMPARE(confirmation.objects.at(0).value, double(c.qoi));
        // Replies to a group carry the qualifier as their cause, so the same number serves for
        // both.
        const QList<Asdu> replies = interrogationReplies(s.master, con, c.qoi);
        QCOMPARE(replies.size(), c.replies.size());
        for (int i = 0; i < replies.size(); ++i) {
            QCOMPARE(replies.at(i).type, c.replies.at(i).first);
            QList<int> addresses;
            for (const InfoObject &io : replies.at(i).objects)
                addresses.append(io.ioa);
            QCOMPARE(addresses, c.replies.at(i).second);
        }
        // Nothing else between the confirmation and the termination.
        const int term = s.master.find([](const Asdu &a) { return a.type == 100 && a.cause == 10; }, con);
        // For confirmation at 5 and termination at 8 this gives 2, which has to equal the number
        // of replies already matched.
        QCOMPARE(term - con - 1, replies.size());
    }
    // Other qualifiers are not carried out.
    for (int qoi : {19, 37, 0}) {
        // 19 and 37 lie just outside the range 20 to 36, and 0 is no interrogation at all.
        const QByteArray command = interrogation(qoi);
        const int at = s.master.exchange(command, 1);
        QVERIFY(at >= 0);
        QCOMPARE(s.master.asdus.at(at).causeOctet(), 0x40 | 7);
    }
    // Done before the tools are looked for, so that the final check gets these frames even when
    // the rest is skipped.
    gCapture = &gSessions;
    gSessions += session;

    // tshark reads the group causes and qualifiers of the session.
    if (!capture::toolsInstalled())
        QSKIP("text2pcap or tshark not installed");
    const QStringList fields = {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.nega",
                                "iec60870_asdu.qoi", "iec60870_asdu.ioa"};
    const capture::Decoded decoded = capture::decode(session, fields);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.rows.size(), session.size());
    QStringList groupRows;
    for (const QString &row : decoded.rows) {
        const QStringList f = row.split(';');
        // Picks the replies by their group causes and, through the qualifier, the three frames of
        // the interrogation of group 1. In the columns, 1 is the cause and 3 the qualifier.
        if (f.at(1) == QLatin1String("21") || f.at(1) == QLatin1String("22") || f.at(1) == QLatin1String("36") ||
            f.at(3) == QLatin1String("21"))
            groupRows.append(row);
    }
    QCOMPARE(groupRows, (QStringList{
                            "100;6;0;21;0",  // master: interrogation of group 1
                            "100;7;0;21;0",  // confirmation
                            "1;21;0;;1",     // group 1 single points
                            "11;21;0;;2,7",  // group 1 scaled values
                            "100;10;0;21;0", // termination
                            "11;22;0;;3",    // group 2
                            "1;36;0;;5",     // group 16
                        }));
}

void TestIec104Server::redundancyGroups()
{
    // Two SCADA systems, each a group (both groups list the test's address;
    // a connection joins the first group without one): both are started at
    // once and both get every spontaneous change. A new connection of the
    // first group takes over there only.
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_ME_NB_1, 100)};
    tags[0].useSpont = true;
    Station s(tags);
    structIec104Settings settings;
    settings.redundancyGroups = {QStringList{"127.0.0.1"}, QStringList{"10.0.0.0/8", "127.0.0.0/8"}};
    s.server.setStationSettings(settings);
    QueuedSpy refused(&s.server, &iec_60870_5_104::signal_masterRefused);
    QVERIFY(s.start());
    TestMaster second;
    QVERIFY(second.connectTo(s.port));
    s.device.registers[{1, 1}] = 42;
    // Searches all changes of address 100, because the report of the first poll with value 0 comes
    // before the one looked for.
    const auto got = [](const TestMaster &m, double value) {
        for (const auto &o : spontaneousOf(m, 100)) {
            if (o.second.value == value)
                return true;
        }
        return false;
    };
    QVERIFY(waitUntil([&]() { return got(s.master, 42) && got(second, 42); }));

    TestMaster third;
    // Both groups have a connection now, so the third takes the place of the first master. The
    // second must stay connected and go on receiving changes.
    QVERIFY(third.connectTo(s.port));
    QVERIFY(waitUntil([&]() { return !s.master.isConnected(); }));
    s.device.registers[{1, 1}] = 43;
    QVERIFY(waitUntil([&]() { return got(third, 43) && got(second, 43); }));
    QVERIFY(second.isConnected());
    // Being replaced within a group is no refusal and is not reported as one.
    QCOMPARE(refused.count(), 0);

    // An address that no group lists is refused and reported.
    Station other({makeTag(1, 1, TypeIec104_M_ME_NB_1, 100)});
    settings.redundancyGroups = {QStringList{"10.0.0.0/8"}};
    other.server.setStationSettings(settings);
    QueuedSpy refusedOther(&other.server, &iec_60870_5_104::signal_masterRefused);
    // Started without its master, since that connection is expected to fail.
    QVERIFY(other.start(false));
    QVERIFY(!other.master.connectTo(other.port));
    QVERIFY(waitUntil([&]() { return refusedOther.count() == 1; }));
}

// Runs the tests under a QCoreApplication, so no display is needed, while the event loop that
// timers and sockets depend on is there.
QTEST_GUILESS_MAIN(TestIec104Server)
#include "tst_iec104server.moc"

void TestIec104Server::lockLines_data()
{
    QTest::addColumn<bool>("traceLocks");
    QTest::newRow("lock lines on") << true;
    QTest::newRow("lock lines off (product value)") << false;
}

// With the debug trace on, the station's locks write their lines when its
// lock switch is on and only then: an interrogation shows the tag lock taken
// and given back on the layer's thread inside the handler, and every lock of
// the station is given back as often as it was taken.
void TestIec104Server::lockLines()
{
    QFETCH(bool, traceLocks);
    // The trace file lives in the working directory: one of this test's own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Owns nothing; its deleter changes the directory back when the test ends, also when a check
    // fails and returns early. Declared after dir, it is destroyed before it, so the process has
    // left the directory by the time that is removed.
    const std::shared_ptr<void> back(nullptr, [previous](void *) { QDir::setCurrent(previous); });
    QFile trace(QStringLiteral("logForDebug"));
    // Created empty before the station exists, so what is read back later was written during this
    // run.
    QVERIFY(trace.open(QIODevice::WriteOnly));
    trace.close();

    {
        // The station lives in a block of its own: it is stopped and destroyed before the trace is
        // read, so no lock is still held and no line is still to come.
        Station s(
            {makeTag(1, 0x10, TypeIec104_M_SP_NA_1, 101, TypeModbusBool), makeTag(1, 0x11, TypeIec104_M_ME_NB_1, 102)});
        s.server.setTraceLocks(traceLocks);
        s.server.setPollPeriodMs(100); // a short trace: a few passes, not thousands
        QVERIFY(s.start());
        QVERIFY(waitUntil([&]() { return s.allGood(); }));
        const int con = s.master.interrogate();
        QVERIFY(con >= 0);
        QCOMPARE(interrogationReplies(s.master, con).size(), 2);
        QVERIFY(s.server.stats().polls > 0);
        QCOMPARE(s.server.getUserAllowed(), QString());
        s.stop();
    }
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    trace.close();
    QVERIFY(trace.remove());

    // The handler's own lines (the method switch is on in every build) and,
    // from its thread between them, the lock lines.
    const QRegularExpression threadOf(QStringLiteral("\\(thread = (0x[0-9a-f]+)\\)$"));
    int handlerStart = -1;
    int handlerStop = -1;
    QString handlerThread;
    // Finds the first run of the handler. The stop line has to come from the thread of the start
    // line, because lines of other threads may lie between them.
    for (int i = 0; i < lines.size() && handlerStop < 0; ++i) {
        if (handlerStart < 0 && lines.at(i).contains(QStringLiteral("iec_60870_5_104::interrogationHandler - start"))) {
            handlerStart = i;
            handlerThread = threadOf.match(lines.at(i)).captured(1);
        } else if (handlerStart >= 0 &&
                   lines.at(i).contains(QStringLiteral("iec_60870_5_104::interrogationHandler - stop")) &&
                   threadOf.match(lines.at(i)).captured(1) == handlerThread) {
            handlerStop = i;
        }
    }
    QVERIFY2(handlerStart >= 0 && handlerStop > handlerStart, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(!handlerThread.isEmpty());
    // A lock line without its time and thread: "lockMutex - start: <name> (<id>)".
    const QRegularExpression lockLine(QStringLiteral(" ((?:un)?lockMutex - .*) \\(thread = 0x[0-9a-f]+\\)$"));
    QStringList inHandler;
    // The polling thread writes its own lock lines during the same time; comparing the thread
    // leaves the handler's.
    for (int i = handlerStart + 1; i < handlerStop; ++i) {
        const QRegularExpressionMatch m = lockLine.match(lines.at(i));
        if (m.hasMatch() && threadOf.match(lines.at(i)).captured(1) == handlerThread)
            inHandler.append(m.captured(1));
    }
    // Lock lines name the thread a second time, in brackets after the mutex, and unlock lines do
    // not. The expected texts are built accordingly.
    const QString id = QStringLiteral(" (") + handlerThread + QLatin1Char(')');
    const QStringList expected = traceLocks ? QStringList{QStringLiteral("lockMutex - start: mMutexTags") + id,
                                                          QStringLiteral("lockMutex - stop: mMutexTags") + id,
                                                          QStringLiteral("unlockMutex - start: mMutexTags"),
                                                          QStringLiteral("unlockMutex - stop: mMutexTags")}
                                            : QStringList();
    // The handler takes the tag lock exactly once. A second lock, or a different one, inside it
    // would fail here.
    QCOMPARE(inHandler, expected);

    // Every lock of the station, taken and given back in pairs (the station
    // has stopped: nothing is held any more).
    const QStringList names = {QStringLiteral("mMutexSettings"),      QStringLiteral("mMutexTags"),
                               QStringLiteral("mMutexPollRequests"),  QStringLiteral("mMutexSlave"),
                               QStringLiteral("mMutexReceivedData"),  QStringLiteral("mMutexWriteData"),
                               QStringLiteral("mMutexSendDataSpont"), QStringLiteral("mMutexUserAllowed"),
                               QStringLiteral("mMutexIsRun"),         QStringLiteral("mMutexStop")};
    int lockLines = 0;
    // The text also occurs within "unlockMutex - ", so this counts both kinds of line.
    for (const QString &line : lines)
        lockLines += line.contains(QStringLiteral("lockMutex - ")) ? 1 : 0;
    if (!traceLocks) {
        QCOMPARE(lockLines, 0);
        return;
    }
    for (const QString &name : names) {
        // The leading space keeps unlock lines out of the first pattern. What follows the name
        // ends it, so a mutex whose name merely begins the same does not match, and it differs
        // between the two because only lock lines carry the thread in brackets there.
        const QString taken = QStringLiteral(" lockMutex - stop: ") + name + QStringLiteral(" (0x");
        const QString givenBack = QStringLiteral(" unlockMutex - stop: ") + name + QStringLiteral(" (thread");
        int takenCount = 0;
        int givenCount = 0;
        for (const QString &line : lines) {
            takenCount += line.contains(taken) ? 1 : 0;
            givenCount += line.contains(givenBack) ? 1 : 0;
        }
        // A lock that was never taken would have equal counts of 0, so each has to occur at least
        // once before the counts are compared.
        QVERIFY2(takenCount > 0, qPrintable(name));
        QCOMPARE(givenCount, takenCount);
    }
}
