// IdentificationModem above a real TcpServer on loopback, with a bare
// QTcpSocket as the modem so that the identify, challenge and data bytes are
// checked exactly.

#include "bytes.h"
#include "debuglog.h"
#include "identificationmodem.h"
#include "modemlinkwords.h"
#include "socketthread.h"
#include "tcpserver.h"

#include "queuedspy.h"
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace {
const QByteArray kImei("356938035643809");
const QByteArray kIdentify = QByteArray("\x10getIMEI\0", 9);

struct BareModem
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray in;

    bool connectTo(quint16 port)
    {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { in += socket->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket->waitForConnected(5000);
    }
    // Waits for n bytes and takes them.
    QByteArray take(int n, int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([&] { return in.size() >= n; }, timeoutMs))
            return QByteArray();
        const QByteArray head = in.left(n);
        in.remove(0, n);
        return head;
    }
    void send(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
};
} // namespace

class TstIdentificationModem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linkWords();
    void handshakeAndData_data();
    void handshakeAndData();
    void refusedModem_data();
    void refusedModem();
    void dataBeforeChallengeAnswerDropped();
    void sameImeiTwice();
    void impostorFailsWithoutHarm();
    void controlFrames_data();
    void controlFrames();
    void sendByImeiNeedsAuthentication();
    void disconnectByImei();
    void unidentifiedConnectionGoesSilently();
    void reusedDescriptor();
    void malformedImeiRefused_data();
    void malformedImeiRefused();
    void identifyAgainIgnored();
    void lateAnswerOfReplacedConnectionIgnored();
    void staleAnnouncementOfReusedDescriptor();
    void challengeDeadline_data();
    void challengeDeadline();
    void floodOfUnaskedFramesClosed();
    void imeiLookupFollowsReconnects();

private:
    // Connects and answers the identify request; returns the challenge frame
    // (25 bytes), or a null array on failure.
    QByteArray identify(BareModem &modem, const QByteArray &imei);
    // Connects, answers identify and challenge; returns the link key in use
    // (empty in plain mode), or a null array on failure.
    QByteArray handshake(BareModem &modem, const QByteArray &imei, bool plain);

    std::unique_ptr<TcpServer> mServer;
    std::unique_ptr<IdentificationModem> mIdent;
    std::unique_ptr<QueuedSpy> mConnected;
    std::unique_ptr<QueuedSpy> mDisconnected;
    std::unique_ptr<QueuedSpy> mReconnect;
    std::unique_ptr<QueuedSpy> mReceived;
    QTemporaryDir mDir; // working directory, for the debug trace
    QString mOldDir;
};

void TstIdentificationModem::initTestCase()
{
    qRegisterMetaType<qintptr>("qintptr");
    QVERIFY(mDir.isValid());
    mOldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(mDir.path()));
    // The trace file created by a test counts from its next line on.
    DebugLog::setCheckIntervalMs(0);
}

void TstIdentificationModem::init()
{
    SocketThread::setChallengeDeadlineMs(SocketThread::defaultChallengeDeadlineMs);
    mServer = std::make_unique<TcpServer>(QStringLiteral("TcpServModems"));
    mIdent = std::make_unique<IdentificationModem>(mServer.get());
    connect(mServer.get(), &TcpServer::newSocket, mIdent.get(), &IdentificationModem::create_IdModem);
    mConnected = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_connected_modem);
    mDisconnected = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_disconnected_modem);
    mReconnect = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_reconnect_modem);
    mReceived = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_received_data_modem);
    mIdent->startThread();
    mServer->setTcpPort(0);
    QVERIFY(mServer->StartServer());
}

void TstIdentificationModem::cleanup()
{
    // The order of a server stop: listener (waits for its threads), then the
    // identification thread.
    mServer.reset();
    mIdent->stopThread();
    QVERIFY(QTest::qWaitFor([&] { return !mIdent->isRun(); }, 5000));
    mIdent.reset();
    QFile::remove(QStringLiteral("logForDebug"));
}

void TstIdentificationModem::linkWords()
{
    QCOMPARE(ModemLink::okText().size(), ModemLink::wordSize);
    QCOMPARE(ModemLink::noText().size(), ModemLink::wordSize);
    QVERIFY(ModemLink::okText() != ModemLink::noText());
    QCOMPARE(ModemLink::identifyTag(), QByteArray("getIMEI\0", 8));

    // One challenge byte per mixing (low bits 0..3) against IMEI digits,
    // worked out by hand from the formulas in modemlinkwords.h.
    const QByteArray challenge = QByteArray::fromHex("04051e0f");
    const QByteArray imei("35");
    // 0: 0x04 + '3'(0x33) + 0x5A = 0x91
    // 1: 0x05 * '5'(0x35) + 0x33 = 0x109 + 0x33 = 0x13C -> 0x3C
    // 2: 0x1E * 7 + 0x33 * 3 = 0xD2 + 0x99 = 0x16B -> 0x6B
    // 3: (0x0F + 0x1F) * (0x35 | 1) = 0x2E * 0x35 = 0x986 -> 0x86
    QCOMPARE(ModemLink::deriveLinkKey(challenge, imei), QByteArray::fromHex("913c6b86"));
    QCOMPARE(ModemLink::deriveLinkKey(challenge, QByteArray()), QByteArray());
    QCOMPARE(ModemLink::imeiText(QByteArray("123\0"
                                            "45",
                                            6)),
             QStringLiteral("123"));

    // The worked example of docs/modem-protocol.md.
    const QByteArray docChallenge = QByteArray::fromHex("3a7fc4019e52e8160bd764a9f02c853b");
    const QByteArray docKey = ModemLink::deriveLinkKey(docChallenge, kImei);
    QCOMPARE(docKey.toHex(' '), QByteArray("2f b6 54 6c eb e6 72 33 b2 da f2 de 82 b6 d0 ee"));
    QCOMPARE((QByteArray("\x10password") + xorWithKey(ModemLink::okText(), docKey)).toHex(' '),
             QByteArray("10 70 61 73 73 77 6f 72 64 43 df 3a 07 a8 89 1c 55 db a8 9f"));
    const QByteArray request = QByteArray("user\0\0\0\0", 8) + QByteArray::fromHex("010300000002c40b");
    QCOMPARE((QByteArray("\x10transfer") + xorWithKey(request, docKey)).toHex(' '),
             QByteArray("10 74 72 61 6e 73 66 65 72 5a c5 31 1e eb e6 72 33 b3 d9 f2 de 82 b4 14 e5"));
}

QByteArray TstIdentificationModem::identify(BareModem &modem, const QByteArray &imei)
{
    if (!modem.connectTo(mServer->serverPort()))
        return QByteArray();
    if (modem.take(kIdentify.size()) != kIdentify)
        return QByteArray();
    modem.send(kIdentify + imei);
    const QByteArray challengeFrame = modem.take(25);
    return challengeFrame.startsWith("\x10password") ? challengeFrame : QByteArray();
}

QByteArray TstIdentificationModem::handshake(BareModem &modem, const QByteArray &imei, bool plain)
{
    const QByteArray challengeFrame = identify(modem, imei);
    if (challengeFrame.isNull())
        return QByteArray();
    const QByteArray key = ModemLink::deriveLinkKey(challengeFrame.mid(9), imei);
    modem.send(QByteArray("\x10password") + xorWithKey(plain ? ModemLink::noText() : ModemLink::okText(), key));
    return plain ? QByteArray("") : key;
}

void TstIdentificationModem::handshakeAndData_data()
{
    QTest::addColumn<bool>("plain");
    QTest::newRow("scrambled") << false;
    QTest::newRow("plain mode") << true;
}

void TstIdentificationModem::handshakeAndData()
{
    QFETCH(bool, plain);
    BareModem modem;
    QVERIFY(modem.connectTo(mServer->serverPort()));
    QCOMPARE(modem.take(9), kIdentify);
    modem.send(kIdentify + kImei);

    const QByteArray challengeFrame = modem.take(25);
    QCOMPARE(challengeFrame.left(9), QByteArray("\x10password"));
    const QByteArray challenge = challengeFrame.mid(9);
    QCOMPARE(challenge.size(), 16);
    const QByteArray key = ModemLink::deriveLinkKey(challenge, kImei);
    QCOMPARE(key.size(), 16);
    modem.send(QByteArray("\x10password") + xorWithKey(plain ? ModemLink::noText() : ModemLink::okText(), key));
    QTRY_COMPARE(mConnected->count(), 1);
    QCOMPARE(mConnected->at(0).at(0).toString(), QString::fromLatin1(kImei));

    const QByteArray wireKey = plain ? QByteArray() : key;
    const QByteArray request = QByteArray("user\0\0\0\0", 8) + QByteArray::fromHex("010300000002c40b");
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), request, 8 + 9);
    const QByteArray frame = modem.take(1 + 8 + request.size());
    QCOMPARE(frame, QByteArray("\x10transfer") + xorWithKey(request, wireKey));
    if (!plain)
        QVERIFY(frame.mid(9) != request);

    const QByteArray answer = QByteArray("user\0\0\0\0", 8) + QByteArray::fromHex("010304000a0014da3e");
    modem.send(QByteArray("\x10transfer") + xorWithKey(answer, wireKey));
    QTRY_COMPARE(mReceived->count(), 1);
    QCOMPARE(mReceived->at(0).at(0).toString(), QString::fromLatin1(kImei));
    QCOMPARE(mReceived->at(0).at(1).toByteArray(), answer);
}

void TstIdentificationModem::refusedModem_data()
{
    QTest::addColumn<QByteArray>("identifyBody");
    QTest::addColumn<bool>("skipToChallenge"); // answer a challenge never sent
    QTest::addColumn<QByteArray>("word");      // challenge answer before XOR

    QTest::newRow("wrong challenge answer") << kImei << false << QByteArray("wrongAnswer");
    QTest::newRow("confirmation word not scrambled")
        << kImei << false << QByteArray("unscrambled"); // replaced below by okText itself
    QTest::newRow("empty IMEI") << QByteArray() << false << QByteArray();
    QTest::newRow("IMEI of zero bytes") << QByteArray(15, '\0') << false << QByteArray();
    QTest::newRow("challenge answer without challenge") << kImei << true << ModemLink::okText();
}

void TstIdentificationModem::refusedModem()
{
    QFETCH(QByteArray, identifyBody);
    QFETCH(bool, skipToChallenge);
    QFETCH(QByteArray, word);

    // A second modem that has not identified yet must not be touched.
    BareModem bystander;
    QVERIFY(bystander.connectTo(mServer->serverPort()));
    QCOMPARE(bystander.take(9), kIdentify);

    BareModem modem;
    QVERIFY(modem.connectTo(mServer->serverPort()));
    QCOMPARE(modem.take(9), kIdentify);
    if (skipToChallenge) {
        modem.send(QByteArray("\x10password") + word);
    } else {
        modem.send(kIdentify + identifyBody);
        if (!word.isEmpty()) {
            const QByteArray challengeFrame = modem.take(25);
            QCOMPARE(challengeFrame.size(), 25);
            const QByteArray key = ModemLink::deriveLinkKey(challengeFrame.mid(9), identifyBody);
            const QByteArray answer = word == "unscrambled" ? ModemLink::okText() : xorWithKey(word, key);
            modem.send(QByteArray("\x10password") + answer);
        }
    }
    QVERIFY(modem.waitClosed());
    QTest::qWait(50);
    QCOMPARE(mConnected->count(), 0);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(mReconnect->count(), 0);
    QCOMPARE(bystander.socket->state(), QAbstractSocket::ConnectedState);
    // ... and can still identify.
    bystander.send(kIdentify + "111111111111111");
    QCOMPARE(bystander.take(25).left(9), QByteArray("\x10password"));
}

void TstIdentificationModem::dataBeforeChallengeAnswerDropped()
{
    BareModem modem;
    QVERIFY(modem.connectTo(mServer->serverPort()));
    QCOMPARE(modem.take(9), kIdentify);
    modem.send(kIdentify + kImei);
    const QByteArray challengeFrame = modem.take(25);
    QCOMPARE(challengeFrame.size(), 25);
    const QByteArray key = ModemLink::deriveLinkKey(challengeFrame.mid(9), kImei);

    // Long enough to complete the pending challenge answer by itself.
    modem.send(QByteArray("\x10transfer") + xorWithKey("early data, dropped", key));
    QTest::qWait(100);
    modem.send(QByteArray("\x10password") + xorWithKey(ModemLink::okText(), key));
    QTRY_COMPARE(mConnected->count(), 1);
    modem.send(QByteArray("\x10transfer") + xorWithKey("late data", key));
    QTRY_COMPARE(mReceived->count(), 1);
    QCOMPARE(mReceived->at(0).at(1).toByteArray(), QByteArray("late data"));
}

void TstIdentificationModem::sameImeiTwice()
{
    BareModem first;
    QVERIFY(!handshake(first, kImei, false).isNull());
    QTRY_COMPARE(mConnected->count(), 1);
    QStringList reports;
    connect(mIdent.get(), &IdentificationModem::signal_reconnect_modem, this,
            [&](const QString &imei) { reports << QStringLiteral("reconnect ") + imei; });
    connect(mIdent.get(), &IdentificationModem::signal_connected_modem, this,
            [&](const QString &imei) { reports << QStringLiteral("connected ") + imei; });

    BareModem second;
    QVERIFY(second.connectTo(mServer->serverPort()));
    QCOMPARE(second.take(9), kIdentify);
    second.send(kIdentify + kImei);
    const QByteArray challengeFrame = second.take(25);
    QCOMPARE(challengeFrame.left(9), QByteArray("\x10password"));
    // Claiming the IMEI alone does not take the first modem off the line.
    QTest::qWait(100);
    QCOMPARE(first.socket->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(mReconnect->count(), 0);

    const QByteArray key = ModemLink::deriveLinkKey(challengeFrame.mid(9), kImei);
    second.send(QByteArray("\x10password") + xorWithKey(ModemLink::okText(), key));
    QVERIFY(first.waitClosed());
    QTRY_COMPARE(mConnected->count(), 2);
    QCOMPARE(mReconnect->count(), 1);
    QCOMPARE(mReconnect->at(0).at(0).toString(), QString::fromLatin1(kImei));
    // Replaced first, then connected: the controller ends with the modem online.
    const QString imei = QString::fromLatin1(kImei);
    QCOMPARE(reports, QStringList({QStringLiteral("reconnect ") + imei, QStringLiteral("connected ") + imei}));
    QTest::qWait(100);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(mReconnect->count(), 1);

    mIdent->sendDataModem(-1, imei, "ping", 0);
    QCOMPARE(second.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));
}

void TstIdentificationModem::impostorFailsWithoutHarm()
{
    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE(mConnected->count(), 1);

    BareModem impostor;
    QVERIFY(impostor.connectTo(mServer->serverPort()));
    QCOMPARE(impostor.take(9), kIdentify);
    impostor.send(kIdentify + kImei);
    QCOMPARE(impostor.take(25).size(), 25);
    impostor.send(QByteArray("\x10password") + ModemLink::okText());
    QVERIFY(impostor.waitClosed());
    QTest::qWait(100);
    QCOMPARE(mConnected->count(), 1);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(mReconnect->count(), 0);
    QCOMPARE(modem.socket->state(), QAbstractSocket::ConnectedState);
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "ping", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));
}

void TstIdentificationModem::controlFrames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("sizeAnswer");
    QTest::addColumn<bool>("control"); // goes out as it is, without data tag

    QTest::newRow("identify tag in front") << QByteArray("getIMEI\0xyz", 11) << 4 << true;
    QTest::newRow("challenge tag in front") << QByteArray("password12") << 0 << true;
    QTest::newRow("empty payload, nothing awaited") << QByteArray() << 0 << false;
    QTest::newRow("channel tag in front") << QByteArray("iec104\0\0abc", 11) << 0 << false;
}

void TstIdentificationModem::controlFrames()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, sizeAnswer);
    QFETCH(bool, control);

    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE(mConnected->count(), 1);

    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), payload, sizeAnswer);
    const QByteArray expected =
        control ? QByteArray("\x10") + payload : QByteArray("\x10transfer") + xorWithKey(payload, key);
    QCOMPARE(modem.take(expected.size()), expected);
    // Nothing awaited for the empty payload: the next frame follows at once.
    if (!control) {
        mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "next", 0);
        QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("next", key));
    }
}

void TstIdentificationModem::sendByImeiNeedsAuthentication()
{
    BareModem modem;
    QVERIFY(modem.connectTo(mServer->serverPort()));
    QCOMPARE(modem.take(9), kIdentify);
    modem.send(kIdentify + kImei);
    QCOMPARE(modem.take(25).size(), 25);

    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "not yet", 0);
    mIdent->sendDataModem(-1, QStringLiteral("999999999999999"), "nobody", 0);
    QTest::qWait(150);
    QCOMPARE(modem.in, QByteArray());
}

void TstIdentificationModem::disconnectByImei()
{
    BareModem modem;
    QVERIFY(!handshake(modem, kImei, true).isNull());
    QTRY_COMPARE(mConnected->count(), 1);
    BareModem other;
    QVERIFY(!handshake(other, "111111111111111", false).isNull());
    QTRY_COMPARE(mConnected->count(), 2);

    mIdent->disconnectModem(QString::fromLatin1(kImei));
    QVERIFY(modem.waitClosed());
    QTRY_COMPARE(mDisconnected->count(), 1);
    QCOMPARE(mDisconnected->at(0).at(0).toString(), QString::fromLatin1(kImei));
    QCOMPARE(other.socket->state(), QAbstractSocket::ConnectedState);

    // The IMEI is gone from the list: data for it goes nowhere.
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "gone", 0);
    mIdent->sendDataModem(-1, QStringLiteral("111111111111111"), "here", 0);
    QCOMPARE(other.take(13).left(9), QByteArray("\x10transfer"));
}

void TstIdentificationModem::unidentifiedConnectionGoesSilently()
{
    {
        // Identified, challenged, never answered.
        BareModem modem;
        QVERIFY(modem.connectTo(mServer->serverPort()));
        QCOMPARE(modem.take(9), kIdentify);
        modem.send(kIdentify + kImei);
        QCOMPARE(modem.take(25).size(), 25);
        modem.socket->abort();
    }
    {
        // Never identified.
        BareModem modem;
        QVERIFY(modem.connectTo(mServer->serverPort()));
        QCOMPARE(modem.take(9), kIdentify);
        modem.socket->abort();
    }
    {
        // Passed the challenge: reported when gone.
        BareModem modem;
        QVERIFY(!handshake(modem, "222222222222222", false).isNull());
        QTRY_COMPARE(mConnected->count(), 1);
        modem.socket->abort();
    }
    QTRY_COMPARE(mDisconnected->count(), 1);
    QCOMPARE(mDisconnected->at(0).at(0).toString(), QStringLiteral("222222222222222"));
    QTest::qWait(100);
    QCOMPARE(mDisconnected->count(), 1);
    QCOMPARE(mReconnect->count(), 0);
}

void TstIdentificationModem::reusedDescriptor()
{
    // The system hands a closed descriptor number to the next connection; the
    // old connection's record may still be listed when the new one registers.
    QSignalSpy newSocket(mServer.get(), &TcpServer::newSocket);
    BareModem old;
    QVERIFY(old.connectTo(mServer->serverPort()));
    QCOMPARE(old.take(9), kIdentify);
    old.send(kIdentify + "111111111111111");
    QCOMPARE(old.take(25).size(), 25);
    QCOMPARE(newSocket.count(), 1);
    const qintptr oldDesc = newSocket.at(0).at(0).value<qintptr>();
    SocketThread *oldThread = mServer->LockMutexAndGetSocketOnDesc(oldDesc);
    mServer->UnlockMutex();
    QVERIFY(oldThread);
    // Holds the old connection's object (and so its record) back until the
    // new connection has registered, as a busy GUI thread would.
    QVERIFY(disconnect(oldThread, &QThread::finished, oldThread, &QObject::deleteLater));

    old.socket->abort();
    QVERIFY(oldThread->wait(5000));

    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isNull());
    QCOMPARE(newSocket.count(), 2);
    QCOMPARE(newSocket.at(1).at(0).value<qintptr>(), oldDesc);
    QTRY_COMPARE(mConnected->count(), 1);
    QCOMPARE(mConnected->at(0).at(0).toString(), QString::fromLatin1(kImei));
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "ping", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));

    delete oldThread; // the old connection finally goes
    QTest::qWait(100);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(modem.socket->state(), QAbstractSocket::ConnectedState);
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "pong", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("pong", key));
}

void TstIdentificationModem::malformedImeiRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("traced"); // the refused IMEI in the debug trace

    QTest::newRow("IMEI and NUL") << kImei + QByteArray(1, '\0') << QStringLiteral("356938035643809\\x00 (length 16)");
    QTest::newRow("IMEI, NUL and junk") << kImei + QByteArray("\0\x9b\r\njunk", 8)
                                        << QStringLiteral("356938035643809\\x00\\x9B\\x0D\\x0Ajunk (length 23)");
    QTest::newRow("14 digits") << kImei.left(14) << QStringLiteral("35693803564380 (length 14)");
    QTest::newRow("16 digits") << kImei + "0" << QStringLiteral("3569380356438090 (length 16)");
    QTest::newRow("a letter") << QByteArray("35693803564380A") << QStringLiteral("35693803564380A (length 15)");
    QTest::newRow("60000 digits") << QByteArray(60000, '7')
                                  << QString(32, QLatin1Char('7')) + QStringLiteral("... (length 60000)");
}

void TstIdentificationModem::malformedImeiRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, traced);

    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE(mConnected->count(), 1);

    QFile trace(QStringLiteral("logForDebug"));
    QVERIFY(trace.open(QIODevice::WriteOnly));
    trace.close();
    // Tries what an intruder would: a challenge, if one comes, is answered
    // right (the words and the key mixing are no secret), then it leaves.
    BareModem intruder;
    QVERIFY(intruder.connectTo(mServer->serverPort()));
    QCOMPARE(intruder.take(9), kIdentify);
    intruder.send(kIdentify + body);
    const QByteArray challengeFrame = intruder.take(25, 1000);
    if (challengeFrame.size() == 25) {
        const QByteArray intruderKey = ModemLink::deriveLinkKey(challengeFrame.mid(9), body);
        intruder.send(QByteArray("\x10password") + xorWithKey(ModemLink::okText(), intruderKey));
        QTest::qWait(200);
        intruder.socket->abort();
    }
    QVERIFY(intruder.waitClosed());
    QTest::qWait(200);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(trace.readAll());
    trace.close();
    QVERIFY(trace.remove());

    // The real modem is still the one and only, and online.
    QCOMPARE(mConnected->count(), 1);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(mReconnect->count(), 0);
    QCOMPARE(challengeFrame, QByteArray());
    QCOMPARE(modem.socket->state(), QAbstractSocket::ConnectedState);
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "ping", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));

    // The refusal is traced with the IMEI escaped and capped, whatever it
    // held; no line carries more of it.
    QVERIFY2(lines.contains(QStringLiteral("IMEI refused: ") + traced), qPrintable(lines.right(2000)));
    for (const QString &line : lines.split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
}

void TstIdentificationModem::identifyAgainIgnored()
{
    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE(mConnected->count(), 1);

    // Once through the challenge, the connection's identity is fixed.
    modem.send(kIdentify + "111111111111111");
    QTest::qWait(200);
    QCOMPARE(modem.in, QByteArray());
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "ping", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));

    // ... and it is reported gone under it.
    modem.socket->abort();
    QTRY_COMPARE(mDisconnected->count(), 1);
    QCOMPARE(mDisconnected->at(0).at(0).toString(), QString::fromLatin1(kImei));
    QCOMPARE(mConnected->count(), 1);
}

void TstIdentificationModem::lateAnswerOfReplacedConnectionIgnored()
{
    BareModem first;
    const QByteArray firstChallenge = identify(first, kImei);
    QVERIFY(!firstChallenge.isNull());
    BareModem second;
    const QByteArray secondChallenge = identify(second, kImei);
    QVERIFY(!secondChallenge.isNull());

    // Both answers are read before either is handled, the newer first: the
    // older connection is replaced while its own answer is on its way.
    second.send(QByteArray("\x10password") +
                xorWithKey(ModemLink::okText(), ModemLink::deriveLinkKey(secondChallenge.mid(9), kImei)));
    QThread::msleep(200);
    first.send(QByteArray("\x10password") +
               xorWithKey(ModemLink::okText(), ModemLink::deriveLinkKey(firstChallenge.mid(9), kImei)));
    QThread::msleep(200);

    QTRY_COMPARE(mConnected->count(), 1);
    QVERIFY(first.waitClosed());
    QTest::qWait(200);
    QCOMPARE(mConnected->count(), 1);
    QCOMPARE(mConnected->at(0).at(0).toString(), QString::fromLatin1(kImei));
    QCOMPARE(mReconnect->count(), 0);
    QCOMPARE(mDisconnected->count(), 0);
    QCOMPARE(second.socket->state(), QAbstractSocket::ConnectedState);
}

void TstIdentificationModem::staleAnnouncementOfReusedDescriptor()
{
    // The announcements are held back, as a busy GUI thread holds them while
    // the server starts, and handed over together afterwards.
    QVERIFY(disconnect(mServer.get(), &TcpServer::newSocket, mIdent.get(), &IdentificationModem::create_IdModem));
    QSignalSpy newSocket(mServer.get(), &TcpServer::newSocket);

    // A port probe: connects and goes at once. Its number goes to the modem.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(probe.waitForConnected(5000));
    QTRY_COMPARE(newSocket.count(), 1);
    const qintptr desc = newSocket.at(0).at(0).value<qintptr>();
    QPointer<SocketThread> probeThread = mServer->LockMutexAndGetSocketOnDesc(desc);
    mServer->UnlockMutex();
    QVERIFY(probeThread);
    probe.abort();
    QTRY_VERIFY(probeThread.isNull());

    BareModem modem;
    QVERIFY(modem.connectTo(mServer->serverPort()));
    QTRY_COMPARE(newSocket.count(), 2);
    QCOMPARE(newSocket.at(1).at(0).value<qintptr>(), desc);
    mIdent->create_IdModem(desc);
    mIdent->create_IdModem(desc);

    // One identify request, one challenge; the modem stays.
    QCOMPARE(modem.take(9), kIdentify);
    modem.send(kIdentify + kImei);
    const QByteArray challengeFrame = modem.take(25);
    QCOMPARE(challengeFrame.left(9), QByteArray("\x10password"));
    const QByteArray key = ModemLink::deriveLinkKey(challengeFrame.mid(9), kImei);
    modem.send(QByteArray("\x10password") + xorWithKey(ModemLink::okText(), key));
    QTRY_COMPARE(mConnected->count(), 1);
    QTest::qWait(300);
    QCOMPARE(modem.in, QByteArray());
    QCOMPARE(modem.socket->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(mConnected->count(), 1);
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), "ping", 0);
    QCOMPARE(modem.take(13), QByteArray("\x10transfer") + xorWithKey("ping", key));
}

void TstIdentificationModem::challengeDeadline_data()
{
    QTest::addColumn<int>("stage"); // 0 silent, 1 identified only, 2 through the challenge
    QTest::addColumn<bool>("closed");
    QTest::newRow("never identifies") << 0 << true;
    QTest::newRow("identifies, never answers the challenge") << 1 << true;
    QTest::newRow("through the challenge, stays") << 2 << false;
}

void TstIdentificationModem::challengeDeadline()
{
    QFETCH(int, stage);
    QFETCH(bool, closed);
    SocketThread::setChallengeDeadlineMs(400);

    BareModem modem;
    if (stage == 2) {
        QVERIFY(!handshake(modem, kImei, false).isNull());
        QTRY_COMPARE(mConnected->count(), 1);
    } else if (stage == 1) {
        QVERIFY(!identify(modem, kImei).isNull());
    } else {
        QVERIFY(modem.connectTo(mServer->serverPort()));
        QCOMPARE(modem.take(9), kIdentify);
    }
    if (closed) {
        QVERIFY(modem.waitClosed(10000));
        QCOMPARE(mConnected->count(), 0);
        QCOMPARE(mDisconnected->count(), 0);
    } else {
        QTest::qWait(1200);
        QCOMPARE(modem.socket->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(mDisconnected->count(), 0);
    }
}

void TstIdentificationModem::floodOfUnaskedFramesClosed()
{
    mIdent->setReceiveLimits(16, 4096);
    BareModem modem;
    const QByteArray key = handshake(modem, kImei, false);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE(mConnected->count(), 1);

    // Frames nobody asked for, faster than they are handled: the
    // identification thread, which handles them, is held in the first frame
    // it hands on (as when the routing behind it waits for a lock) until the
    // test ends.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const QMetaObject::Connection hold = connect(
        mIdent.get(), &IdentificationModem::signal_received_data_modem, this,
        [release](const QString &, const QByteArray &, quint64) {
            while (!release->load())
                QThread::msleep(1);
        },
        Qt::DirectConnection);
    // The thread takes the received queue's lock before it delivers a frame:
    // taking it here orders the connect before every later delivery (also
    // for ThreadSanitizer, which does not see Qt's own bookkeeping).
    QCOMPARE(mIdent->pendingReceivedFrames(), 0);
    const auto letGo = qScopeGuard([&] {
        release->store(true);
        disconnect(hold);
    });
    const QByteArray frame = QByteArray("\x10transfer") + xorWithKey(QByteArray(40, 'u'), key);
    const int fd = int(modem.socket->socketDescriptor());
    int sent = 0;
    for (int i = 0; i < 400; ++i) {
        if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            break;
        ++sent;
        QThread::usleep(500);
    }
    QVERIFY(sent > 0);
    QVERIFY(modem.waitClosed());
    QTRY_COMPARE(mIdent->pendingReceivedFrames(), 0);
    QTRY_COMPARE(mDisconnected->count(), 1);
    // What was taken before the limit is delivered; the rest is not.
    QVERIFY2(mReceived->count() <= 16, qPrintable(QString::number(mReceived->count())));
}

void TstIdentificationModem::imeiLookupFollowsReconnects()
{
    // Round after round a new connection takes the IMEI over from the last
    // one, beside a modem that stays: data by IMEI always reaches the newest
    // authenticated connection and only it, and once the IMEI's last
    // connection is gone it reaches nobody.
    BareModem bystander;
    const QByteArray otherImei("111111111111111");
    const QByteArray bystanderKey = handshake(bystander, otherImei, false);
    QVERIFY(!bystanderKey.isNull());
    QTRY_COMPARE(mConnected->count(), 1);
    const QString imei = QString::fromLatin1(kImei);

    std::vector<std::unique_ptr<BareModem>> rounds;
    for (int round = 0; round < 4; ++round) {
        rounds.push_back(std::make_unique<BareModem>());
        BareModem &modem = *rounds.back();
        const QByteArray key = handshake(modem, kImei, round % 2 == 1);
        QVERIFY(!key.isNull());
        QTRY_COMPARE(mConnected->count(), round + 2);
        if (round > 0)
            QVERIFY(rounds.at(round - 1)->waitClosed());
        const QByteArray payload = "round " + QByteArray::number(round);
        mIdent->sendDataModem(-1, imei, payload, 0);
        QCOMPARE(modem.take(9 + payload.size()), QByteArray("\x10transfer") + xorWithKey(payload, key));
    }
    QCOMPARE(mReconnect->count(), 3);

    rounds.back()->socket->abort();
    QTRY_COMPARE(mDisconnected->count(), 1);
    mIdent->sendDataModem(-1, imei, "nobody", 0);
    mIdent->sendDataModem(-1, QString::fromLatin1(otherImei), "still here", 0);
    QCOMPARE(bystander.take(19), QByteArray("\x10transfer") + xorWithKey("still here", bystanderKey));
    for (const auto &modem : rounds)
        QCOMPARE(modem->in, QByteArray());
}

QTEST_GUILESS_MAIN(TstIdentificationModem)
#include "tst_identificationmodem.moc"
