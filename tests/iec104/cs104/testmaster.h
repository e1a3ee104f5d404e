// A small IEC 104 controlling station (master) for tests and the benchmark:
// blocking, on the calling thread, over 127.0.0.1. It decodes frames with its
// own code (not the layer's), keeps its own sequence numbers and records every
// octet in both directions for the capture-file check.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>
#include <optional>

namespace testmaster {

enum class Kind { I, S, U };

// Only the fields that belong to kind are set: ns, nr and asdu for I, nr for S, u for U. The
// accessors return -1 or false when the ASDU is too short to hold the octet they read.
struct Frame
{
    Kind kind = Kind::U;
    int ns = 0;
    int nr = 0;
    quint8 u = 0;
    QByteArray asdu;

    // Decoded ASDU header.
    int typeId() const { return asdu.size() > 0 ? quint8(asdu[0]) : -1; }
    // The low seven bits are the number and the top bit marks a sequence: 0x83 gives count 3 and
    // sequence true.
    int count() const { return asdu.size() > 1 ? quint8(asdu[1]) & 0x7F : -1; }
    bool sequence() const { return asdu.size() > 1 && (quint8(asdu[1]) & 0x80); }
    // Bit 0x40 is the negative flag, so 0x47 reads as cause 7, negative.
    int cause() const { return asdu.size() > 2 ? quint8(asdu[2]) & 0x3F : -1; }
    bool negative() const { return asdu.size() > 2 && (quint8(asdu[2]) & 0x40); }
    int ca() const { return asdu.size() > 5 ? quint8(asdu[4]) | (quint8(asdu[5]) << 8) : -1; }
    // IOA of the object at index for a non-sequence ASDU of element size es.
    int ioa(int index, int es) const
    {
        // Six header octets, then a three-octet address before each element: index 1 with es 1
        // starts at 10.
        const int o = 6 + index * (3 + es);
        // Covers the address only; the element behind it may still be cut off.
        if (asdu.size() < o + 3)
            return -1;
        return quint8(asdu[o]) | (quint8(asdu[o + 1]) << 8) | (quint8(asdu[o + 2]) << 16);
    }
};

// One recorded chunk: direction and bytes, for the capture file.
struct Chunk
{
    bool fromMaster = false;
    QByteArray bytes;
};

// Port 0 lets the system choose. The probe closes on return, which frees the port for the station
// to bind.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QByteArray uFrame(quint8 fn)
{
    return QByteArray::fromHex("6804") + char(fn) + QByteArray(3, '\0');
}

// Both low bits are set in each code, which is how decode tells a U-frame from the other kinds.
constexpr quint8 STARTDT_ACT = 0x07, STARTDT_CON = 0x0B, STOPDT_ACT = 0x13, STOPDT_CON = 0x23, TESTFR_ACT = 0x43,
                 TESTFR_CON = 0x83;

// Call connectTo and startDt first. From then on sendI advances vs and readI advances vr, while
// plain read changes neither.
class Master
{
public:
    int vs = 0; // our send sequence number
    // A test may lower this before sendS to acknowledge only part: after five I-frames, 2 confirms
    // the first two.
    int vr = 0; // next expected from the station
    // Holds one entry per sendRaw call and per frame read; waitClosed adds whatever chunk it
    // drained, not split into frames.
    QVector<Chunk> log;

    bool connectTo(quint16 port, int timeoutMs = 2000)
    {
        mSocket.connectToHost(QHostAddress::LocalHost, port);
        return mSocket.waitForConnected(timeoutMs);
    }
    QTcpSocket &socket() { return mSocket; }

    void sendRaw(const QByteArray &bytes)
    {
        if (mSocket.state() != QAbstractSocket::ConnectedState)
            return; // closed by the station
        log.push_back({true, bytes});
        mSocket.write(bytes);
        // Pushes the bytes out now, as no event loop runs between the blocking calls.
        mSocket.flush();
    }
    void sendU(quint8 fn) { sendRaw(uFrame(fn)); }
    void sendS()
    {
        QByteArray f = QByteArray::fromHex("680401 00");
        // The number is 15 bits wide, shifted left by one: vr 200 becomes 0x90 and 0x01, which
        // decode turns back into 72 + 128.
        f.append(char((vr << 1) & 0xFE));
        f.append(char((vr >> 7) & 0xFF));
        sendRaw(f);
    }
    void sendI(const QByteArray &asdu)
    {
        QByteArray f;
        f.append(char(0x68));
        // The length octet leaves out the start octet and itself: four control octets plus the
        // ASDU.
        f.append(char(4 + asdu.size()));
        f.append(char((vs << 1) & 0xFE));
        f.append(char((vs >> 7) & 0xFF));
        f.append(char((vr << 1) & 0xFE));
        f.append(char((vr >> 7) & 0xFF));
        f.append(asdu);
        // Wraps from 32767 to 0, after the old value went into the frame.
        vs = (vs + 1) % 32768;
        sendRaw(f);
    }

    // Next frame within timeoutMs, or nothing (timeout, closed, garbage).
    std::optional<Frame> read(int timeoutMs = 2000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Buffered octets are tried before the clock and the socket state, so a complete frame
            // is still returned after the station has closed.
            if (mRx.size() >= 2) {
                const int len = quint8(mRx[1]);
                // Checked before the rest arrives, so garbage ends the read at once. The minimum
                // of 4 also guarantees the six octets decode indexes.
                if (quint8(mRx[0]) != 0x68 || len < 4) {
                    mBroken = true;
                    return std::nullopt;
                }
                if (mRx.size() >= 2 + len) {
                    const QByteArray raw = mRx.left(2 + len);
                    // Octets of a following frame stay buffered for the next call.
                    mRx.remove(0, 2 + len);
                    log.push_back({false, raw});
                    return decode(raw);
                }
            }
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0 || mSocket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            // Waiting while the socket already holds data would block until still more came.
            if (mSocket.bytesAvailable() == 0)
                mSocket.waitForReadyRead(left);
            mRx.append(mSocket.readAll());
        }
    }

    // Next I-frame, answering TESTFR act on the way; acknowledges every ackEvery
    // I-frames (0: never).
    std::optional<Frame> readI(int timeoutMs = 2000, int ackEvery = 0)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            std::optional<Frame> f = read(timeoutMs - int(clock.elapsed()));
            if (!f)
                return std::nullopt;
            // Unanswered, the station would close the connection after its t1.
            if (f->kind == Kind::U && f->u == TESTFR_ACT) {
                sendU(TESTFR_CON);
                continue;
            }
            if (f->kind != Kind::I)
                continue;
            // Counts frames without comparing ns, so a test that cares about order checks ns
            // itself.
            vr = (vr + 1) % 32768;
            // The count carries over between calls: with 8, every eighth I-frame triggers an
            // S-frame.
            if (ackEvery > 0 && ++mUnacked >= ackEvery) {
                sendS();
                mUnacked = 0;
            }
            return f;
        }
        return std::nullopt;
    }

    bool startDt()
    {
        sendU(STARTDT_ACT);
        // The very next frame must be the confirmation; anything still queued ahead of it makes
        // this false.
        const std::optional<Frame> f = read();
        return f && f->kind == Kind::U && f->u == STARTDT_CON;
    }

    // True when the station closes the connection within timeoutMs.
    bool waitClosed(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (mSocket.state() != QAbstractSocket::ConnectedState)
                return true;
            // Short slices let the loop recheck the state; the wait itself also lets the socket
            // notice the close.
            mSocket.waitForReadyRead(50);
            const QByteArray more = mSocket.readAll();
            // These octets skip mRx, so a later read does not see them.
            if (!more.isEmpty())
                log.push_back({false, more});
        }
        return mSocket.state() != QAbstractSocket::ConnectedState;
    }

    // Needs at least six octets, which read ensures.
    static Frame decode(const QByteArray &raw)
    {
        Frame f;
        const quint8 c1 = quint8(raw[2]), c2 = quint8(raw[3]), c3 = quint8(raw[4]), c4 = quint8(raw[5]);
        // Bit 0 clear means I, the low bits 01 mean S and 11 mean U.
        if ((c1 & 1) == 0) {
            f.kind = Kind::I;
            f.ns = (c1 >> 1) | (c2 << 7);
            f.nr = (c3 >> 1) | (c4 << 7);
            f.asdu = raw.mid(6);
        } else if ((c1 & 3) == 1) {
            f.kind = Kind::S;
            f.nr = (c3 >> 1) | (c4 << 7);
        } else {
            f.kind = Kind::U;
            f.u = c1;
        }
        return f;
    }

private:
    QTcpSocket mSocket;
    QByteArray mRx;
    bool mBroken = false;
    int mUnacked = 0;
};

// ASDU builders of the master side (own encoding, little-endian).
inline QByteArray asduHeader(int type, int count, int cause, int ca = 1, bool negative = false)
{
    QByteArray a;
    a.append(char(type));
    // Stored whole, so passing 0x80 | 3 sets the sequence bit with a count of 3.
    a.append(char(count));
    a.append(char(cause | (negative ? 0x40 : 0)));
    a.append(char(0));
    a.append(char(ca & 0xFF));
    a.append(char((ca >> 8) & 0xFF));
    return a;
}
inline QByteArray ioa(int address)
{
    QByteArray a;
    a.append(char(address & 0xFF));
    a.append(char((address >> 8) & 0xFF));
    a.append(char((address >> 16) & 0xFF));
    return a;
}
inline QByteArray interrogation(int cause = 6, int qoi = 20, int address = 0)
{
    return asduHeader(100, 1, cause) + ioa(address) + char(qoi);
}
inline QByteArray singleCommand(int address, bool on, int cause = 6, bool select = false, int qu = 0)
{
    // Off, select and qu 3 give 0x80 | 0x0C = 0x8C.
    return asduHeader(45, 1, cause) + ioa(address) + char((on ? 1 : 0) | ((qu & 0x1F) << 2) | (select ? 0x80 : 0));
}
inline QByteArray setpointScaled(int address, int value, int cause = 6, bool select = false, int ql = 0)
{
    // Two's complement, low octet first: -2 is sent as FE FF.
    return asduHeader(49, 1, cause) + ioa(address) + char(value & 0xFF) + char((value >> 8) & 0xFF) +
           char((ql & 0x7F) | (select ? 0x80 : 0));
}

} // namespace testmaster
