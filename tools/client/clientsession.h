#pragma once
// One connection of the command-line client to a server's user port: the key
// exchange, the login and the requests of a logged-in user, each waiting for
// its answer.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

class ClientSession : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSession)

public:
    explicit ClientSession(int timeoutMs, QObject *parent = nullptr);

    // Each returns false on a transport failure or timeout, with the reason
    // in errorText(); a refusal by the server comes back in answer.
    bool open(const QString &host, quint16 port);
    // Before open: speak wss:// and trust the certificates in caFile (PEM;
    // empty: the system's trusted authorities). False when caFile holds no
    // certificate, with the reason in errorText().
    bool useTls(const QString &caFile);
    bool exchangeKey();
    bool login(const QString &login, const QByteArray &digest, QString &answer);
    bool listObjects(QString &answer);
    bool attach(const QString &name, QString &answer);
    bool detach(const QString &name);
    bool transfer(const QByteArray &frame, QByteArray &answer);
    void close();

    QString errorText() const { return mError; }

    // Turns the object list text into readable JSON: the array with each
    // element's byte string read as the object's own UTF-8 JSON. Returns an
    // empty string when the text is not an object list.
    static QString readableObjectList(const QString &text);

private:
    bool waitFor(const QString &op, QJsonObject &message);
    void sendMessage(const QByteArray &message);

    QWebSocket mSocket;
    QList<QJsonObject> mReceived;
    QByteArray mKey;
    int mTimeoutMs = 15000;
    bool mDisconnected = false;
    QString mError;
    bool mTls = false;
    QStringList mSslErrors;
};
