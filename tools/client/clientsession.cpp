/*
 * Turns an asynchronous WebSocket into blocking calls for a command-line program. Socket signals
 * append parsed messages to a queue, and waitFor runs a local event loop until the wanted
 * operation turns up, the server disconnects or the timeout passes. The calls build on each other:
 * open connects, exchangeKey agrees on the key that later requests use, and login comes before the
 * object requests. A false result leaves its reason in the error text, while a refusal is a normal
 * answer that the caller has to read.
 */
#include "clientsession.h"

#include "bytes.h"
#include "keyexchange.h"
#include "usermessages.h"
#include "userprotocolwords.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

namespace {
constexpr int kSessionKeySize = 16;
}

ClientSession::ClientSession(int timeoutMs, QObject *parent) : QObject(parent), mTimeoutMs(timeoutMs)
{
    // Messages are queued rather than handled here, so one that arrives before anybody waits for
    // it is kept for the next waitFor. Binary and text frames end up in the same queue in order of
    // arrival.
    connect(&mSocket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { mReceived.append(UserMessage::parse(bytes)); });
    connect(&mSocket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { mReceived.append(UserMessage::parse(UserMessage::fromText(text))); });
    // A flag is needed because the signal can fire while no waitFor loop is running. It is not
    // reset anywhere, so one session object serves one connection.
    connect(&mSocket, &QWebSocket::disconnected, this, [this] { mDisconnected = true; });
    // A certificate that does not verify ends the connection; what was wrong
    // goes into the error text.
    connect(&mSocket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        // The errors are only collected, not ignored, so the handshake still fails; open adds the
        // texts to its own message.
        for (const QSslError &error : errors)
            mSslErrors.append(error.errorString());
    });
}

bool ClientSession::useTls(const QString &caFile)
{
    if (!QSslSocket::supportsSsl()) {
        mError = QStringLiteral("TLS is not available (no OpenSSL library)");
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!caFile.isEmpty()) {
        // An unreadable file and a file without a PEM certificate both give an empty list here, so
        // both end in the same error.
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            mError = QStringLiteral("no certificate in %1").arg(caFile);
            return false;
        }
        // This replaces the list of authorities instead of extending it: with a file given, only
        // its certificates are trusted.
        tls.setCaCertificates(authorities);
    }
    mSocket.setSslConfiguration(tls);
    // Set only after the configuration has been applied; open picks wss or ws by this flag, which
    // is why useTls has to come first.
    mTls = true;
    return true;
}

bool ClientSession::open(const QString &host, quint16 port)
{
    QUrl url;
    url.setScheme(mTls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(port);
    mSocket.open(url);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&mSocket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    connect(&mSocket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    timer.start(mTimeoutMs);
    // The loop waits for signals, so entering it once the socket is already connected would only
    // sit out the timeout.
    if (mSocket.state() != QAbstractSocket::ConnectedState)
        loop.exec();
    // Connection, disconnection and timeout all end the loop in the same way, so the socket state
    // decides the outcome.
    if (mSocket.state() != QAbstractSocket::ConnectedState) {
        mError = QStringLiteral("cannot connect to %1: %2").arg(url.toString(), mSocket.errorString());
        if (!mSslErrors.isEmpty())
            mError += QStringLiteral(" (%1)").arg(mSslErrors.join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

// Returns the first queued message with the wanted op and drops the ones before it. The deadline
// covers the whole wait, so a stream of other messages does not extend it.
bool ClientSession::waitFor(const QString &op, QJsonObject &message)
{
    QDeadlineTimer deadline(mTimeoutMs);
    for (;;) {
        // The queue is drained before the disconnect flag is looked at, so an answer that arrived
        // just before the server closed the connection still counts.
        while (!mReceived.isEmpty()) {
            const QJsonObject next = mReceived.takeFirst();
            if (UserMessage::op(next) == op) {
                message = next;
                return true;
            }
            // Messages the server sends unasked.
            if (UserMessage::op(next) == QLatin1String(UserProtocol::OpDisconnectFromObj))
                qWarning("the server detached this user from the object");
        }
        if (mDisconnected) {
            mError = QStringLiteral("the server closed the connection");
            return false;
        }
        if (deadline.hasExpired()) {
            mError = QStringLiteral("no \"%1\" from the server within %2 ms").arg(op).arg(mTimeoutMs);
            return false;
        }
        // This loop only sleeps until something happens. The constructor's handlers were connected
        // earlier and so run before quit, which means the message is already queued when the outer
        // loop looks again.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(&mSocket, &QWebSocket::binaryMessageReceived, &loop, &QEventLoop::quit);
        connect(&mSocket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        connect(&mSocket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        // The remaining time can reach 0 after the check above; the floor of 1 ms keeps the
        // interval positive, and the next pass then reports the timeout.
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        loop.exec();
    }
}

void ClientSession::sendMessage(const QByteArray &message)
{
    mSocket.sendBinaryMessage(message);
    mSocket.flush();
}

bool ClientSession::exchangeKey()
{
    QJsonObject offer;
    if (!waitFor(QString::fromLatin1(UserProtocol::OpGetPassword), offer))
        return false;
    bool okA = false;
    bool okB = false;
    const quint32 publicA = offer.value(QStringLiteral("public_a")).toString().toUInt(&okA);
    const quint32 publicB = offer.value(QStringLiteral("public_b")).toString().toUInt(&okB);
    // A modulus below 2 leaves no usable range for key bytes: 0 would make the bound below empty,
    // and 1 would allow only zero bytes.
    if (!okA || !okB || publicB < 2) {
        mError = QStringLiteral("the server's key offer is not readable");
        return false;
    }
    // Every key byte must be below the modulus to come through.
    QByteArray key(kSessionKeySize, '\0');
    // The upper bound is exclusive. A modulus of 200 gives bytes 0 to 199, while 3233 is capped at
    // 256 and gives the full range 0 to 255.
    for (char &byte : key)
        byte = char(QRandomGenerator::system()->bounded(qMin<quint32>(publicB, 256)));

    QJsonObject reply;
    reply.insert(QStringLiteral("op"), QString::fromLatin1(UserProtocol::OpGetPassword));
    reply.insert(QStringLiteral("data"), bytesToLatin1(encryptSessionKey(key, publicA, publicB)));
    sendMessage(UserMessage::toWire(reply));
    mKey = key;
    QJsonObject ask;
    // The server's login request is taken off the queue here, so success means that it has
    // accepted the key step and is ready for login.
    return waitFor(QString::fromLatin1(UserProtocol::OpGetLogin), ask);
}

// Login and digest travel together as one JSON object, passed with the session key, so exchangeKey
// must have succeeded. True means only that an answer came; the text in answer tells whether the
// login was accepted.
bool ClientSession::login(const QString &login, const QByteArray &digest, QString &answer)
{
    QJsonObject data;
    data.insert(QStringLiteral("login"), login);
    data.insert(QStringLiteral("password"), bytesToLatin1(digest));
    sendMessage(
        UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpGetLogin), UserMessage::toWire(data), mKey));
    QJsonObject message;
    if (!waitFor(QStringLiteral("getLogin_answer"), message))
        return false;
    answer = UserMessage::unscrambleText(UserMessage::dataBytes(message), mKey);
    return true;
}

bool ClientSession::listObjects(QString &answer)
{
    sendMessage(UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpGetListObj),
                                          UserProtocol::listObjConfirmationWord(), mKey));
    QJsonObject message;
    if (!waitFor(QStringLiteral("getListObj_answer"), message))
        return false;
    answer = UserMessage::unscrambleText(UserMessage::dataBytes(message), mKey);
    return true;
}

bool ClientSession::attach(const QString &name, QString &answer)
{
    sendMessage(UserMessage::textMessage(QString::fromLatin1(UserProtocol::OpConnectToObj), name, mKey));
    QJsonObject message;
    if (!waitFor(QStringLiteral("connectToObj_answer"), message))
        return false;
    answer = UserMessage::unscrambleText(UserMessage::dataBytes(message), mKey);
    return true;
}

// The confirmation carries the same op as the request, and its content is not read.
bool ClientSession::detach(const QString &name)
{
    sendMessage(UserMessage::textMessage(QString::fromLatin1(UserProtocol::OpDisconnectFromObj), name, mKey));
    QJsonObject message;
    return waitFor(QString::fromLatin1(UserProtocol::OpDisconnectFromObj), message);
}

bool ClientSession::transfer(const QByteArray &frame, QByteArray &answer)
{
    sendMessage(UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpTransfer), frame, mKey));
    QJsonObject message;
    if (!waitFor(QString::fromLatin1(UserProtocol::OpTransfer), message))
        return false;
    // The answer is a binary frame, so the key is removed byte by byte and no text decoding
    // follows, unlike in the other requests.
    answer = xorWithKey(UserMessage::dataBytes(message), mKey);
    return true;
}

void ClientSession::close()
{
    mSocket.close();
}

QString ClientSession::readableObjectList(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QString();
    QJsonArray objects;
    // Each element is a string whose characters stand for single bytes; turning them back into
    // bytes restores the UTF-8 JSON, so Cyrillic names come out readable. An element that is not
    // an object is kept as it came. An empty list still prints its brackets, which leaves the
    // empty string to mean unreadable text.
    for (const QJsonValue element : document.array()) {
        const QJsonDocument object = QJsonDocument::fromJson(latin1ToBytes(element.toString()));
        objects.append(object.isObject() ? QJsonValue(object.object()) : element);
    }
    return QString::fromUtf8(QJsonDocument(objects).toJson(QJsonDocument::Indented));
}
