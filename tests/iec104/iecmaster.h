// An IEC 104 controlling station (master) for tests that run an event loop:
// it lives in the test thread, decodes what the station sends with its own
// code, acknowledges every I-frame at once and answers test frames. Beside it
// the ASDU builders of the master side and a wait helper.
#pragma once

#include "cs104/testmaster.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QVector>

#include <cstring>
#include <functional>

namespace iectest {

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

// ---------------------------------------------------------------- test master

struct InfoObject
{
    int ioa = 0;
    double value = 0;
    int quality = 0;
    qint64 timeMs = -1; // the CP56Time2a as ms since 1970 (UTC), -1 when the type has none
};

// CP56Time2a of the master side, written from the standard's layout: ms of
// the minute (2 octets LE), minute, hour, day of month | day of week << 5,
// month, year of the century. UTC.
inline QByteArray cp56(qint64 msUtc)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msUtc, Qt::UTC);
    const int ms = t.time().second() * 1000 + t.time().msec();
    QByteArray b;
    b.append(char(ms & 0xFF));
    b.append(char(ms >> 8));
    b.append(char(t.time().minute()));
    b.append(char(t.time().hour()));
    b.append(char(t.date().day() | t.date().dayOfWeek() << 5));
    b.append(char(t.date().month()));
    b.append(char(t.date().year() - 2000));
    return b;
}

inline qint64 fromCp56(const QByteArray &b, int at)
{
    auto u8 = [&](int i) { return quint8(b.at(at + i)); };
    const int ms = u8(0) | u8(1) << 8;
    const QDate date(2000 + (u8(6) & 0x7F), u8(5) & 0x0F, u8(4) & 0x1F);
    const QTime time(u8(3) & 0x1F, u8(2) & 0x3F, ms / 1000, ms % 1000);
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

struct Asdu
{
    int type = 0;
    int cause = 0;
    bool negative = false;
    bool test = false;
    int oa = 0;
    int ca = 0;
    QList<InfoObject> objects;
    QByteArray bytes; // the ASDU as received

    // The cause octet: cause, P/N (0x40) and T (0x80).
    int causeOctet() const { return quint8(bytes.at(2)); }
    // An answer that repeats command octet for octet except the cause octet.
    bool mirrors(const QByteArray &command) const
    {
        return bytes.size() == command.size() && bytes.left(2) == command.left(2) && bytes.mid(3) == command.mid(3);
    }
};

// Where test masters record every APDU in both directions (for a capture
// decoded by tshark), when set.
inline QVector<testmaster::Chunk> *gCapture = nullptr;

// Octets of one information element after the 3-octet address, by type.
inline int elementSize(int type)
{
    switch (type) {
    case 1:
    case 45:
    case 46:
    case 100:
        return 1;
    case 11:
    case 49:
        return 3;
    case 13:
        return 5;
    case 30:
        return 8;
    case 35:
        return 10;
    case 36:
        return 12;
    case 103:
        return 7;
    default:
        return -1;
    }
}

inline Asdu parseAsdu(const QByteArray &a)
{
    Asdu asdu;
    auto u8 = [&](int i) { return quint8(a.at(i)); };
    asdu.type = u8(0);
    const int count = u8(1) & 0x7F;
    asdu.cause = u8(2) & 0x3F;
    asdu.negative = (u8(2) & 0x40) != 0;
    asdu.test = (u8(2) & 0x80) != 0;
    asdu.bytes = a;
    asdu.oa = u8(3);
    asdu.ca = u8(4) | u8(5) << 8;
    const int size = elementSize(asdu.type);
    int at = 6;
    for (int n = 0; n < count && size > 0 && at + 3 + size <= a.size(); ++n) {
        InfoObject io;
        io.ioa = u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16;
        at += 3;
        switch (asdu.type) {
        case 1:
        case 30:
            io.value = u8(at) & 1;
            io.quality = u8(at) & 0xF0;
            if (asdu.type == 30)
                io.timeMs = fromCp56(a, at + 1);
            break;
        case 11:
        case 35:
        case 49:
            io.value = qint16(u8(at) | u8(at + 1) << 8);
            io.quality = u8(at + 2);
            if (asdu.type == 35)
                io.timeMs = fromCp56(a, at + 3);
            break;
        case 103:
            io.timeMs = fromCp56(a, at);
            break;
        case 36:
        case 13: {
            const quint32 bits =
                quint32(u8(at)) | quint32(u8(at + 1)) << 8 | quint32(u8(at + 2)) << 16 | quint32(u8(at + 3)) << 24;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            io.value = f;
            io.quality = u8(at + 4);
            if (asdu.type == 36)
                io.timeMs = fromCp56(a, at + 5);
            break;
        }
        default:
            io.value = u8(at);
        }
        at += size;
        asdu.objects.append(io);
    }
    return asdu;
}

// cause is the whole cause octet (0x40 P/N, 0x80 T); ca the common address.
inline QByteArray commandAsdu(int type, int cause, int ioa, const QByteArray &element, int ca = 1)
{
    QByteArray a;
    a.append(char(type));
    a.append(char(1));
    a.append(char(cause));
    a.append(char(0));
    a.append(char(ca & 0xFF));
    a.append(char((ca >> 8) & 0xFF));
    a.append(char(ioa & 0xFF));
    a.append(char((ioa >> 8) & 0xFF));
    a.append(char((ioa >> 16) & 0xFF));
    return a + element;
}

inline QByteArray interrogation(int qoi, int cause = 6, int ca = 1, int ioa = 0)
{
    return commandAsdu(100, cause, ioa, QByteArray(1, char(qoi)), ca);
}

inline QByteArray clockSync(qint64 msUtc, int cause = 6, int ca = 1, int ioa = 0)
{
    return commandAsdu(103, cause, ioa, cp56(msUtc), ca);
}

inline QByteArray singleCommand(int ioa, bool on, int cause = 6, bool select = false, int ca = 1)
{
    return commandAsdu(45, cause, ioa, QByteArray(1, char((on ? 1 : 0) | (select ? 0x80 : 0))), ca);
}

inline QByteArray setpointScaled(int ioa, qint16 value, int cause = 6, bool select = false)
{
    QByteArray e;
    e.append(char(value & 0xFF));
    e.append(char((value >> 8) & 0xFF));
    e.append(char(select ? 0x80 : 0));
    return commandAsdu(49, cause, ioa, e);
}

// A controlling station: STARTDT, I-frames out, every received I-frame
// acknowledged at once, TESTFR answered. Lives in the test thread.
class TestMaster : public QObject
{
public:
    QList<Asdu> asdus;
    bool startedDt = false;

    // Connects and starts data transfer; false when the port refuses, or
    // nothing is confirmed within timeoutMs.
    bool connectTo(quint16 port, int timeoutMs = 5000)
    {
        QObject::connect(&mSocket, &QTcpSocket::readyRead, this, [this]() { onReadyRead(); });
        mSocket.connectToHost(QHostAddress::LocalHost, port);
        const auto settled = [this]() {
            return mSocket.state() == QAbstractSocket::ConnectedState ||
                   mSocket.state() == QAbstractSocket::UnconnectedState;
        };
        if (!waitUntil(settled, timeoutMs) || !isConnected())
            return false;
        write(QByteArray::fromHex("680407000000"));
        return waitUntil([this]() { return startedDt || !isConnected(); }, timeoutMs) && startedDt;
    }

    void send(const QByteArray &asdu)
    {
        QByteArray apdu;
        apdu.append(char(0x68));
        apdu.append(char(asdu.size() + 4));
        apdu.append(char((mSendSeq << 1) & 0xFE));
        apdu.append(char((mSendSeq >> 7) & 0xFF));
        apdu.append(char((mRecvSeq << 1) & 0xFE));
        apdu.append(char((mRecvSeq >> 7) & 0xFF));
        apdu.append(asdu);
        mSendSeq = (mSendSeq + 1) & 0x7FFF;
        write(apdu);
    }

    // Index of the first ASDU from index from on that matches.
    int find(const std::function<bool(const Asdu &)> &match, int from = 0) const
    {
        for (int i = from; i < asdus.size(); ++i) {
            if (match(asdus.at(i)))
                return i;
        }
        return -1;
    }

    // Sends a station interrogation and waits for its termination; returns
    // the index of its confirmation, or -1.
    int interrogate(int timeoutMs = 20000, int qoi = 20)
    {
        const int from = asdus.size();
        send(interrogation(qoi));
        const auto isTerm = [](const Asdu &a) { return a.type == 100 && a.cause == 10; };
        if (!waitUntil([&]() { return find(isTerm, from) >= 0; }, timeoutMs))
            return -1;
        return find([](const Asdu &a) { return a.type == 100 && a.cause == 7; }, from);
    }

    // Sends command and waits for its answers: count ASDUs that mirror it
    // (see Asdu::mirrors). Returns the index of the first, or -1.
    int exchange(const QByteArray &command, int count, int timeoutMs = 10000)
    {
        const int from = asdus.size();
        send(command);
        if (count == 0)
            return from;
        const auto answers = [&]() {
            int n = 0;
            for (int i = from; i < asdus.size(); ++i)
                n += asdus.at(i).mirrors(command) ? 1 : 0;
            return n;
        };
        if (!waitUntil([&]() { return answers() >= count; }, timeoutMs))
            return -1;
        return find([&](const Asdu &a) { return a.mirrors(command); }, from);
    }

    // A command to an address no tag has: its one answer marks that everything
    // the station sent before has arrived. Returns the answer's index, or -1.
    int fence() { return exchange(singleCommand(0x7FFF77, true), 1); }

    // Connects over TLS with the given configuration (its certificate, the
    // authorities it trusts), then starts data transfer like connectTo.
    bool connectTls(quint16 port, const QSslConfiguration &tls, int timeoutMs = 20000)
    {
        QObject::connect(&mSocket, &QTcpSocket::readyRead, this, [this]() { onReadyRead(); });
        mSocket.setSslConfiguration(tls);
        mSocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        const auto settled = [this]() {
            return mSocket.isEncrypted() || mSocket.state() == QAbstractSocket::UnconnectedState;
        };
        if (!waitUntil(settled, timeoutMs) || !mSocket.isEncrypted())
            return false;
        write(QByteArray::fromHex("680407000000"));
        return waitUntil([this]() { return startedDt || !isConnected(); }, timeoutMs) && startedDt;
    }
    QString errorString() const { return mSocket.errorString(); }

    bool isConnected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }
    // Connects without STARTDT; true once connected (a refused peer may be
    // connected for a moment before the station closes it).
    bool connectOnly(quint16 port, int timeoutMs = 5000)
    {
        QObject::connect(&mSocket, &QTcpSocket::readyRead, this, [this]() { onReadyRead(); });
        mSocket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this]() { return isConnected(); }, timeoutMs);
    }
    void sendRaw(const QByteArray &apdu) { write(apdu); }

private:
    static void record(const testmaster::Chunk &chunk)
    {
        if (gCapture)
            gCapture->append(chunk);
    }

    void write(const QByteArray &apdu)
    {
        record({true, apdu});
        mSocket.write(apdu);
    }

    void onReadyRead()
    {
        mBuffer += mSocket.readAll();
        while (mBuffer.size() >= 2) {
            const int length = quint8(mBuffer.at(1));
            if (quint8(mBuffer.at(0)) != 0x68 || length < 4) {
                mSocket.abort();
                return;
            }
            if (mBuffer.size() < 2 + length)
                return;
            const QByteArray apdu = mBuffer.left(2 + length);
            mBuffer.remove(0, 2 + length);
            record({false, apdu});
            const quint8 c1 = quint8(apdu.at(2));
            if ((c1 & 1) == 0) {
                mRecvSeq = (mRecvSeq + 1) & 0x7FFF;
                asdus.append(parseAsdu(apdu.mid(6)));
                QByteArray ack = QByteArray::fromHex("68040100");
                ack.append(char((mRecvSeq << 1) & 0xFE));
                ack.append(char((mRecvSeq >> 7) & 0xFF));
                write(ack);
            } else if ((c1 & 3) == 3) {
                if (c1 == 0x0B)
                    startedDt = true;
                else if (c1 == 0x43)
                    write(QByteArray::fromHex("680483000000"));
            }
        }
    }

    QSslSocket mSocket; // plain TCP unless connectTls
    QByteArray mBuffer;
    int mSendSeq = 0;
    int mRecvSeq = 0;
};

} // namespace iectest
