/*
 * Plays a modem that dials a server over TCP and answers Modbus RTU requests from simulated
 * devices, with faults mixed in on demand. onReadyRead() gathers bytes in mBuffer and cuts them
 * into link checks, identify requests, challenges and data frames. A challenge sets mKey, which
 * unscrambles later requests and scrambles their answers; these run through handleData() and
 * sendAnswer(). Key and buffer belong to one connection, and connectToServer() clears both. A lost
 * or failed connection ends in onDisconnected(), which dials again after mReconnectMs unless
 * stop() was called or that interval is not positive.
 */
#include "emulatedmodem.h"

#include "bytes.h"
#include "modemlinkwords.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// A request carries the 8-byte channel tag and one 8-byte RTU request.
constexpr int kChannelTagSize = 8;
// Address, function code, two 16-bit fields and a 16-bit CRC: 1 + 1 + 2 + 2 + 2 bytes.
constexpr int kRtuRequestSize = 8;

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ');
}
} // namespace

// Takes "name" or "name=number" and sets the matching field. Calls add up, as no fault clears
// another one.
bool ModemFaults::apply(const QString &fault, QString *error)
{
    const int eq = fault.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? fault : fault.left(eq);
    bool ok = true;
    // -1 stands for "no value given", which is why a typed negative number is refused below.
    // "late=" fails as well, since an empty text is no number.
    const int number = eq < 0 ? -1 : fault.mid(eq + 1).toInt(&ok);
    if (!ok || (eq >= 0 && number < 0)) {
        *error = QStringLiteral("fault %1: the value must be a whole number").arg(fault);
        return false;
    }
    // "late" thus gives 500 and "late=200" gives 200.
    const auto valueOr = [number](int fallback) { return number < 0 ? fallback : number; };
    if (name == QLatin1String("late")) {
        lateMs = valueOr(500);
    } else if (name == QLatin1String("chunked")) {
        // sendAnswer() splits only from 2 chunks on, so "chunked=1" is raised to 2.
        chunks = qMax(2, valueOr(2));
    } else if (name == QLatin1String("dribble")) {
        dribble = true;
        dribbleGapMs = valueOr(dribbleGapMs);
    } else if (name == QLatin1String("missing")) {
        missing = true;
    } else if (name == QLatin1String("wrong-address")) {
        wrongAddress = true;
    } else if (name == QLatin1String("bad-crc")) {
        badCrc = true;
    } else if (name == QLatin1String("truncated")) {
        // Zero means "off" in handleData(), so at least one byte is cut once the fault is named.
        truncate = qMax(1, valueOr(1));
    } else if (name == QLatin1String("exception")) {
        // The code fills one byte of the answer, and 0 is kept as the "no fault" state.
        exception = valueOr(ModbusDeviceSim::illegalDataAddress);
        if (exception < 1 || exception > 255) {
            *error = QStringLiteral("fault %1: an exception code is 1 to 255").arg(fault);
            return false;
        }
    } else if (name == QLatin1String("silent-check")) {
        silentCheck = true;
    } else if (name == QLatin1String("wrong-check")) {
        wrongCheck = true;
    } else if (name == QLatin1String("wrong-challenge")) {
        wrongChallenge = true;
    } else {
        *error = QStringLiteral("unknown fault: %1").arg(fault);
        return false;
    }
    return true;
}

// The defaults in brackets are typed in by hand; a changed fallback in apply() needs the same
// change here.
QString ModemFaults::help()
{
    return QStringLiteral("Faults (--fault, repeatable):\n"
                          "  late[=MS]         data answers leave MS later (500)\n"
                          "  chunked[=N]       data answers in N TCP chunks, 50 ms apart (2)\n"
                          "  dribble[=MS]      data answers byte by byte, MS apart (5)\n"
                          "  missing           data requests get no answer\n"
                          "  wrong-address     answers come from another device address\n"
                          "  bad-crc           answers carry a broken CRC\n"
                          "  truncated[=N]     N bytes cut off the end of each answer (1)\n"
                          "  exception[=CODE]  Modbus exception answers with CODE (2)\n"
                          "  silent-check      link checks are not echoed\n"
                          "  wrong-check       link checks are echoed wrongly\n"
                          "  wrong-challenge   the challenge is answered with a wrong word\n");
}

EmulatedModem::EmulatedModem(const QByteArray &imei, const ModbusDeviceSim &devices, QObject *parent)
    : QObject(parent), mImei(imei), mDevices(devices)
{
    // Created idle; connectToServer() starts it if the devices ask for drift.
    mDriftTimer = new QTimer(this);
    connect(mDriftTimer, &QTimer::timeout, this, [this] { mDevices.drift(); });
}

// The socket is a child object and is deleted after this body has run. Cutting its signals first
// keeps its closing from calling into a half-destroyed modem.
EmulatedModem::~EmulatedModem()
{
    mStopped = true;
    if (mSocket)
        mSocket->disconnect(this);
}

bool EmulatedModem::isConnected() const
{
    return mSocket && mSocket->state() == QAbstractSocket::ConnectedState;
}

void EmulatedModem::log(const QString &text)
{
    emit logLine(QString::fromLatin1(mImei) + QStringLiteral(": ") + text);
}

// Serves first connects and reconnects alike, and lifts an earlier stop().
void EmulatedModem::connectToServer(const QString &host, quint16 port)
{
    mHost = host;
    mPort = port;
    mStopped = false;
    if (mSocket) {
        // Disconnected before abort(), or the old socket's closing would run onDisconnected() and
        // plan a reconnect of its own.
        mSocket->disconnect(this);
        mSocket->abort();
        mSocket->deleteLater();
    }
    // Half a frame or a key from the previous connection would garble the new one.
    mBuffer.clear();
    mKey.clear();
    mSocket = new QTcpSocket(this);
    connect(mSocket, &QTcpSocket::connected, this, [this] {
        // Small frames, one at a time: sent at once, as a modem does.
        mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        log(QStringLiteral("connected"));
    });
    connect(mSocket, &QTcpSocket::readyRead, this, &EmulatedModem::onReadyRead);
    connect(mSocket, &QTcpSocket::disconnected, this, &EmulatedModem::onDisconnected);
    // A failed connect brings no disconnected() signal, so the cleanup and the retry are started
    // here. An error on an established connection is left to disconnected().
    connect(mSocket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (mSocket && mSocket->state() != QAbstractSocket::ConnectedState) {
            log(QStringLiteral("cannot connect: ") + mSocket->errorString());
            onDisconnected();
        }
    });
    // The drift goes on while the connection is down; only stop() halts it.
    if (mDevices.driftIntervalMs() > 0)
        mDriftTimer->start(mDevices.driftIntervalMs());
    log(QStringLiteral("connecting to %1:%2").arg(host).arg(port));
    mSocket->connectToHost(host, port);
}

// Closes without emitting connectionClosed(). A reconnect already waiting finds mStopped set and
// does nothing.
void EmulatedModem::stop()
{
    mStopped = true;
    mDriftTimer->stop();
    if (mSocket) {
        mSocket->disconnect(this);
        mSocket->abort();
        mSocket->deleteLater();
        mSocket = nullptr;
        log(QStringLiteral("stopped"));
    }
}

void EmulatedModem::onDisconnected()
{
    if (!mSocket)
        return;
    QTcpSocket *old = mSocket;
    // Cleared before the signal goes out, so that receivers see isConnected() as false and a
    // second call returns at the top.
    mSocket = nullptr;
    old->disconnect(this);
    old->deleteLater();
    log(QStringLiteral("connection closed"));
    emit connectionClosed();
    // Tested after the signal, so a receiver may still call stop() to prevent the retry.
    if (!mStopped && mReconnectMs > 0) {
        QTimer::singleShot(mReconnectMs, this, [this] {
            // Much can change during the wait: stop() may have been called, or a new connection
            // opened by other means.
            if (!mStopped && !mSocket)
                connectToServer(mHost, mPort);
        });
    }
}

// Without a socket the frame is dropped silently. The flush hands each piece to the system at
// once, which keeps chunked and dribbled answers apart.
void EmulatedModem::sendFrame(const QByteArray &frame)
{
    if (mSocket) {
        mSocket->write(frame);
        mSocket->flush();
    }
}

// TCP may split or join frames, so bytes collect in mBuffer and the loop takes off one frame per
// round. A return leaves an unfinished frame for the next call. mSocket is tested each round
// because receivers of the emitted signals may stop the modem.
void EmulatedModem::onReadyRead()
{
    mBuffer += mSocket->readAll();
    const QByteArray checkFrame = QByteArray(1, ModemLink::markerCheck) + ModemLink::checkText();
    while (!mBuffer.isEmpty() && mSocket) {
        const char marker = mBuffer.at(0);
        if (marker == ModemLink::markerCheck) {
            // Waits only while the bytes so far agree with the expected frame; the first differing
            // byte makes it malformed.
            if (mBuffer.size() < checkFrame.size() && checkFrame.startsWith(mBuffer))
                return; // the rest is on its way
            const bool valid = mBuffer.startsWith(checkFrame);
            // A malformed check gives no hint where the next frame begins, so everything buffered
            // goes with it.
            mBuffer.remove(0, valid ? checkFrame.size() : mBuffer.size());
            if (!valid) {
                log(QStringLiteral("malformed link check dropped"));
            } else if (mFaults.silentCheck) {
                log(QStringLiteral("link check left unanswered (fault)"));
            } else if (mFaults.wrongCheck) {
                log(QStringLiteral("link check answered wrongly (fault)"));
                sendFrame(QByteArray(1, ModemLink::markerCheck) + "checkWrongAnswer");
            } else {
                sendFrame(checkFrame);
            }
            continue;
        }
        if (marker != ModemLink::markerData) {
            log(QStringLiteral("unknown frame dropped: ") + QString::fromLatin1(hex(mBuffer.left(32))));
            mBuffer.clear();
            return;
        }
        if (mBuffer.size() < 1 + ModemLink::tagSize)
            return;
        const QByteArray tag = mBuffer.mid(1, ModemLink::tagSize);
        if (tag == ModemLink::identifyTag()) {
            mBuffer.remove(0, 1 + ModemLink::tagSize);
            log(QStringLiteral("identify request, answering with IMEI ") + QString::fromLatin1(mImei));
            // The IMEI is sent unscrambled, and the key stays as it was.
            sendFrame(QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag() + mImei);
        } else if (tag == ModemLink::challengeTag()) {
            const int size = 1 + ModemLink::tagSize + ModemLink::challengeSize;
            if (mBuffer.size() < size)
                return;
            const QByteArray challenge = mBuffer.mid(1 + ModemLink::tagSize, ModemLink::challengeSize);
            mBuffer.remove(0, size);
            // Derived before answering, because the answer itself is scrambled with the new key.
            mKey = ModemLink::deriveLinkKey(challenge, mImei);
            QByteArray word = mPlain ? ModemLink::noText() : ModemLink::okText();
            // Only the word is wrong; the key is still the right one, so later data frames can be
            // read.
            if (mFaults.wrongChallenge)
                word = QByteArrayLiteral("wrongAnswer");
            log(QStringLiteral("challenge %1, answering%2%3")
                    .arg(QString::fromLatin1(hex(challenge)), mPlain ? QStringLiteral(" in plain mode") : QString(),
                         mFaults.wrongChallenge ? QStringLiteral(" wrongly (fault)") : QString()));
            // Even in plain mode this answer is scrambled; the key is dropped only afterwards.
            sendFrame(QByteArray(1, ModemLink::markerData) + ModemLink::challengeTag() + xorWithKey(word, mKey));
            if (mPlain)
                mKey.clear();
            emit challengeAnswered();
        } else if (tag == ModemLink::dataTag()) {
            // No length on the wire: a channel tag and one RTU request of
            // function 1..6 are 16 bytes; anything else is taken whole.
            const QByteArray scrambled = mBuffer.mid(1 + ModemLink::tagSize);
            const QByteArray plain = xorWithKey(scrambled, mKey);
            int take = plain.size();
            if (plain.size() > kChannelTagSize + 1) {
                // Index 9 of the unscrambled bytes: 8 of channel tag, then the device address,
                // then the function code.
                const quint8 function = static_cast<quint8>(plain.at(kChannelTagSize + 1));
                if (function >= 1 && function <= 6) {
                    // With function 3 and 12 bytes so far, the buffer is left untouched and the
                    // frame is unscrambled anew when more arrive. With 20 bytes, 16 are taken and
                    // 4 remain for the next round.
                    if (plain.size() < kChannelTagSize + kRtuRequestSize)
                        return;
                    take = kChannelTagSize + kRtuRequestSize;
                }
            }
            mBuffer.remove(0, 1 + ModemLink::tagSize + take);
            handleData(plain.left(take));
        } else {
            log(QStringLiteral("frame with unknown tag dropped: ") + QString::fromLatin1(hex(mBuffer.left(32))));
            mBuffer.clear();
        }
    }
}

void EmulatedModem::handleData(const QByteArray &payload)
{
    if (payload.size() < kChannelTagSize) {
        log(QStringLiteral("data frame without channel tag ignored"));
        return;
    }
    // Sent back unchanged in front of the answer.
    const QByteArray channelTag = payload.left(kChannelTagSize);
    const QByteArray request = payload.mid(kChannelTagSize);
    QByteArray answer = mDevices.answer(request);
    // An empty answer means silence on the line. The faults below therefore alter only answers
    // that a device really gave.
    if (answer.isEmpty()) {
        log(QStringLiteral("request %1: no answer (bad CRC or no such device)").arg(QString::fromLatin1(hex(request))));
        return;
    }
    if (mFaults.missing) {
        log(QStringLiteral("request %1: answer withheld (fault)").arg(QString::fromLatin1(hex(request))));
        return;
    }
    // The order of the faults matters: the exception replaces the whole answer, the address change
    // renews the CRC, and only then may the CRC be broken or bytes be cut.
    if (mFaults.exception > 0)
        answer =
            ModbusDeviceSim::exceptionAnswer(static_cast<quint8>(request.at(0)), static_cast<quint8>(request.at(1)),
                                             static_cast<quint8>(mFaults.exception));
    if (mFaults.wrongAddress) {
        answer[0] = static_cast<char>(static_cast<quint8>(answer.at(0)) + 1);
        // With a fresh CRC the frame is intact and the address is its only flaw, for example 18 in
        // place of 17.
        answer = appendModbusCrc(answer.left(answer.size() - 2));
    }
    // XOR with a non-zero value is sure to change the byte.
    if (mFaults.badCrc)
        answer[answer.size() - 1] = static_cast<char>(answer.at(answer.size() - 1) ^ 0x5A);
    // Capped at the answer's length; if all of it is cut, the frame still goes out with its
    // channel tag.
    if (mFaults.truncate > 0)
        answer.chop(qMin(mFaults.truncate, answer.size()));
    log(QStringLiteral("request %1 -> answer %2")
            .arg(QString::fromLatin1(hex(request)), QString::fromLatin1(hex(answer))));
    // Reports the answer as the faults left it, before it is scrambled.
    emit dataAnswered(channelTag, request, answer);
    sendAnswer(QByteArray(1, ModemLink::markerData) + ModemLink::dataTag() + xorWithKey(channelTag + answer, mKey));
}

// Splits the complete frame, marker and tags included. Dribbling takes precedence when chunks are
// set as well.
void EmulatedModem::sendAnswer(const QByteArray &frame)
{
    QList<QByteArray> pieces;
    int gap = 0;
    if (mFaults.dribble) {
        for (char byte : frame)
            pieces.append(QByteArray(1, byte));
        gap = mFaults.dribbleGapMs;
    } else if (mFaults.chunks >= 2) {
        // Rounded up so that no byte is left over: 25 bytes in 4 chunks give a size of 7 and
        // pieces of 7, 7, 7 and 4.
        const int size = (frame.size() + mFaults.chunks - 1) / mFaults.chunks;
        for (int at = 0; at < frame.size(); at += size)
            pieces.append(frame.mid(at, size));
        gap = mFaults.chunkGapMs;
    } else {
        pieces.append(frame);
    }
    // Delayed pieces stay tied to this socket, so they cannot end up on a later connection.
    QTcpSocket *socket = mSocket;
    // Each piece is due one gap after the one before: with no base delay, late=500 and three
    // chunks 50 ms apart, they leave at 500, 550 and 600 ms.
    int at = mAnswerDelayMs + mFaults.lateMs;
    for (const QByteArray &piece : pieces) {
        if (at == 0) {
            sendFrame(piece);
        } else {
            // Dropped with the socket should it go meanwhile.
            QTimer::singleShot(at, socket, [socket, piece] {
                socket->write(piece);
                socket->flush();
            });
        }
        at += gap;
    }
}
