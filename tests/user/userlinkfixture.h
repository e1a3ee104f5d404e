#pragma once
// A user-link server (WebServer + IdentificationUser on 127.0.0.1, any free
// port) and a protocol-level test client, shared by the user-link tests.

#include "bytes.h"
#include "identificationuser.h"
#include "keyexchange.h"
#include "usermessages.h"
#include "userprotocolwords.h"
#include "webserver.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <memory>

// Starts both threads; the test's event loop runs the reception slots.
// With a TLS configuration the port speaks wss://.
struct UserLinkServer
{
    WebServer webServer;
    IdentificationUser idUser{&webServer};

    explicit UserLinkServer(int idLimit = WebServer::MaxSocketIds, const QSslConfiguration *tls = nullptr)
        : webServer(QStringLiteral("TcpServUsers"),
                    tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode)
    {
        if (tls)
            webServer.setSslConfiguration(*tls);
        webServer.setPort(0);
        webServer.setIdLimit(idLimit);
        QObject::connect(&webServer, &WebServer::signal_newSocket, &idUser, &IdentificationUser::create_IdUser,
                         Qt::QueuedConnection);
        idUser.startIdUser();
        webServer.startServer();
    }
    ~UserLinkServer() { stop(); }
    bool waitListening()
    {
        return QTest::qWaitFor([this] { return webServer.listeningPort() != 0; }, 5000);
    }
    quint16 port() const { return webServer.listeningPort(); }
    void stop()
    {
        webServer.stopServer();
        webServer.wait();
        idUser.stopIdUser();
        idUser.wait();
    }
};

// One client connection speaking the user protocol.
class TestUserClient
{
public:
    QWebSocket socket;
    QList<QByteArray> messages; // received binary messages, oldest first
    QByteArray key;             // session key in use
    quint32 publicA = 0;
    quint32 publicB = 0;
    bool disconnected = false;
    QString scheme = QStringLiteral("ws"); // "wss" with a TLS configuration on socket

    TestUserClient()
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray &m) { messages.append(m); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
    }

    bool open(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port)));
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Takes the next received message, waiting for it; empty on timeout.
    QByteArray next(int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([this] { return !messages.isEmpty(); }, timeoutMs))
            return QByteArray();
        return messages.takeFirst();
    }
    QJsonObject nextObject(int timeoutMs = 5000) { return UserMessage::parse(next(timeoutMs)); }
    // Waits for the key offer.
    bool readOffer()
    {
        const QJsonObject offer = nextObject();
        if (UserMessage::op(offer) != QLatin1String("getPassword"))
            return false;
        publicA = offer.value(QStringLiteral("public_a")).toString().toUInt();
        publicB = offer.value(QStringLiteral("public_b")).toString().toUInt();
        return publicB != 0;
    }
    void send(const QByteArray &message, bool asText = false)
    {
        if (asText)
            socket.sendTextMessage(bytesToLatin1(message));
        else
            socket.sendBinaryMessage(message);
    }
    // Sends the key reply for newKey and waits for "getLogin".
    // Key bytes at or above the offered modulus cannot travel; they are
    // reduced first (the modulus can be as small as 6).
    bool installKey(QByteArray newKey, bool asText = false)
    {
        for (char &byte : newKey)
            byte = char(quint8(byte) % qMin<quint32>(publicB, 256));
        QJsonObject reply;
        reply.insert(QStringLiteral("op"), QStringLiteral("getPassword"));
        reply.insert(QStringLiteral("data"), bytesToLatin1(encryptSessionKey(newKey, publicA, publicB)));
        send(UserMessage::toWire(reply), asText);
        key = newKey;
        return UserMessage::op(nextObject()) == QLatin1String("getLogin");
    }
    QByteArray loginMessage(const QString &login, const QByteArray &digest) const
    {
        QJsonObject data;
        data.insert(QStringLiteral("login"), login);
        data.insert(QStringLiteral("password"), bytesToLatin1(digest));
        const QByteArray text = UserMessage::toWire(data);
        return UserMessage::bytesMessage(QStringLiteral("getLogin"), text, key);
    }
    // Sends "getLogin" and returns the answer text (empty on no answer).
    QString login(const QString &login, const QByteArray &digest, bool asText = false)
    {
        send(loginMessage(login, digest), asText);
        return answerText(QStringLiteral("getLogin_answer"));
    }
    QString answerText(const QString &expectedOp, int timeoutMs = 5000)
    {
        const QJsonObject answer = nextObject(timeoutMs);
        if (UserMessage::op(answer) != expectedOp)
            return QStringLiteral("<unexpected %1>").arg(UserMessage::op(answer));
        return UserMessage::unscrambleText(UserMessage::dataBytes(answer), key);
    }
    // Opens, takes the offer and installs key.
    bool handshake(quint16 port, const QByteArray &newKey) { return open(port) && readOffer() && installKey(newKey); }
};
