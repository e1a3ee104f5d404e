#pragma once
// The health and metrics page for monitoring: a small HTTP server on one
// address and port that answers GET and HEAD of "/health" (200 while the
// server runs, 503 while it is stopped) and "/metrics" (the Prometheus text).
// One request per connection, closed after the answer; requests are bounded
// in size, time and number of open connections. It lives in the thread that
// creates it (the GUI thread, where the figures are read).

#include "acceptloop.h"
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpSocket;
class QTimer;

class HealthServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HealthServer)

public:
    // A request larger than this (request line and headers) is refused.
    static constexpr int MaxRequestSize = 8 * 1024;
    // Connections beyond this many open at once are closed at once.
    static constexpr int MaxConnections = 16;
    // A connection that has not sent a whole request by then is closed.
    static constexpr int RequestTimeoutMs = 10000;

    HealthServer(std::function<bool()> running, std::function<QByteArray()> metrics, QObject *parent = nullptr);
    ~HealthServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const { return mServer.port(); }
    bool isListening() const { return mServer.isListening(); }
    // Tests shorten the request timeout.
    void setRequestTimeoutMs(int ms) { mRequestTimeoutMs = ms; }
    // When the system refuses to accept (no descriptor left), accepting
    // starts again this much later; tests shorten it.
    static constexpr int AcceptRetryMs = 1000;
    void setAcceptRetryMs(int ms) { mServer.setRetryMs(ms); }

private:
    struct structPending
    {
        QByteArray received;
        QTimer *timer = nullptr;
    };

    // Each accepted descriptor: a connection waiting for its request.
    void accepted(qintptr descriptor);
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType, bool headOnly,
                const QByteArray &extraHeaders = QByteArray());
    void drop(QTcpSocket *socket);

    std::function<bool()> mRunning;
    std::function<QByteArray()> mMetrics;
    AcceptLoop mServer;
    QHash<QTcpSocket *, structPending> mPending;
    int mRequestTimeoutMs = RequestTimeoutMs;
};
