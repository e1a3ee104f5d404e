/*
 * Answers one small HTTP request per connection for a monitor. An accepted descriptor becomes a
 * socket with an entry in mPending, which holds the bytes received so far and a timeout timer.
 * That entry marks a connection as still waiting: readRequest and drop do nothing without it, and
 * answer removes it. From there a connection ends either in answer, which sends a reply and
 * closes, or in drop, which closes without one. Both cut the socket's signals to this object
 * first, so neither can run again for the same socket.
 */
#include "healthserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

const QByteArray kTextPlain = "text/plain; charset=utf-8";
const QByteArray kPrometheusText = "text/plain; version=0.0.4; charset=utf-8";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

HealthServer::HealthServer(std::function<bool()> running, std::function<QByteArray()> metrics, QObject *parent)
    : QObject(parent), mRunning(std::move(running)), mMetrics(std::move(metrics)),
      mServer([this](qintptr descriptor) { accepted(descriptor); })
{
    // When the system refuses to accept (no descriptor left), the listener
    // sleeps and tries again a while later; the connection waits in the
    // system's queue meanwhile, rather than the page staying silent for good.
    mServer.setRetryMs(AcceptRetryMs);
}

HealthServer::~HealthServer()
{
    // The listener closes first so that no new connection enters mPending during the loop. Sockets
    // already answered are no longer in the map; as children of this object they are deleted with
    // it.
    mServer.close();
    const QList<QTcpSocket *> sockets = mPending.keys();
    for (QTcpSocket *socket : sockets) {
        // Without this, abort would emit disconnected and run drop, which would change mPending
        // and schedule a second deletion.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool HealthServer::listen(const QHostAddress &address, quint16 port)
{
    // Port 0 would let the system pick a free port, so it counts as a failure to listen.
    if (port == 0)
        return false;
    return mServer.listen(address, port);
}

void HealthServer::accepted(qintptr descriptor)
{
    if (mPending.size() >= MaxConnections) {
        ::close(int(descriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket did not take the descriptor over, so deleting it does not close the
        // descriptor; that is done separately.
        delete socket;
        ::close(int(descriptor));
        return;
    }
    structPending pending;
    // The timer is a child of the socket and is deleted with it, so removing a map entry needs no
    // cleanup of its own.
    pending.timer = new QTimer(socket);
    pending.timer->setSingleShot(true);
    connect(pending.timer, &QTimer::timeout, this, [this, socket]() { drop(socket); });
    pending.timer->start(mRequestTimeoutMs);
    // The entry must exist before any data is handled, because readRequest ignores a socket that
    // is not in the map.
    mPending.insert(socket, pending);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { drop(socket); });
    if (socket->bytesAvailable() > 0)
        readRequest(socket);
}

void HealthServer::readRequest(QTcpSocket *socket)
{
    auto it = mPending.find(socket);
    if (it == mPending.end())
        return;
    // Reads at most one byte past the limit, enough to tell a full buffer from an oversized one.
    // With 8000 bytes held, the next read takes up to 193; 8192 bytes without a blank line still
    // wait, 8193 are refused.
    it->received += socket->read(MaxRequestSize + 1 - it->received.size());
    const int end = it->received.indexOf("\r\n\r\n");
    if (end < 0) {
        if (it->received.size() > MaxRequestSize)
            answer(socket, 400, "request too large\n", kTextPlain, false);
        return;
    }
    // Only the request line matters: "METHOD target HTTP/1.x".
    const QByteArray requestLine = it->received.left(it->received.indexOf("\r\n"));
    // "GET /health HTTP/1.1" gives exactly three parts. A doubled space gives an empty fourth part
    // and so a 400.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        answer(socket, 400, "bad request\n", kTextPlain, false);
        return;
    }
    const QByteArray &method = parts.at(0);
    const bool head = method == "HEAD";
    if (method != "GET" && !head) {
        answer(socket, 405, "only GET and HEAD\n", kTextPlain, false, "Allow: GET, HEAD\r\n");
        return;
    }
    // A copy, since the query is cut off in place: "/metrics?x=1" becomes "/metrics". The match is
    // then exact, so "/health/" gets a 404.
    QByteArray path = parts.at(1);
    const int query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    if (path == "/health") {
        // An empty callback counts as stopped.
        const bool running = mRunning && mRunning();
        answer(socket, running ? 200 : 503, running ? "running\n" : "stopped\n", kTextPlain, head);
    } else if (path == "/metrics") {
        answer(socket, 200, mMetrics ? mMetrics() : QByteArray(), kPrometheusText, head);
    } else {
        answer(socket, 404, "not found; try /health or /metrics\n", kTextPlain, head);
    }
}

void HealthServer::answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType,
                          bool headOnly, const QByteArray &extraHeaders)
{
    auto it = mPending.find(socket);
    if (it != mPending.end()) {
        // The request timeout must not fire while the reply is going out.
        it->timer->stop();
        mPending.erase(it);
    }
    socket->disconnect(this);
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    // A HEAD reply also carries the length of the body it leaves out.
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // extraHeaders must be empty or end each line with CRLF, because the blank line that closes
    // the headers follows it directly.
    reply += "Cache-Control: no-store\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    if (!headOnly)
        reply += body;
    socket->write(reply);
    // Closed once the answer has gone out (disconnectFromHost waits for it).
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // The socket may have closed within the call above, so deletion is requested here too; asking
    // twice is harmless.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // A peer that does not take the answer is not waited for forever.
    QTimer::singleShot(mRequestTimeoutMs, socket, [socket]() {
        // The socket is the timer's context object, so this does not run once the socket has been
        // deleted.
        socket->abort();
        socket->deleteLater();
    });
}

void HealthServer::drop(QTcpSocket *socket)
{
    // Reached from both the timeout and the disconnected signal; only the first call finds the
    // entry.
    if (!mPending.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    // Deletion is deferred because the caller may be a signal of this socket or of its child
    // timer, which must not be destroyed while emitting.
    socket->deleteLater();
}
