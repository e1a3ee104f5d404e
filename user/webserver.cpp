#include "webserver.h"

#include "acceptloop.h"
#include "debuglog.h"
#include "tlsthreadstate.h"
#include "tracedlocker.h"
#include "trafficcounters.h"
#include "workerloop.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>

#include <unistd.h>

namespace {
constexpr bool kMethods = TraceSwitch::WebServerMethods;
constexpr bool kLocks = TraceSwitch::WebServerLocks;
const char kIdProperty[] = "id";
} // namespace

WebServer::WebServer(const QString &serverName, QWebSocketServer::SslMode secureMode, QObject *parent)
    : QThread(parent), mServerName(serverName), mSecureMode(secureMode), mWorker(this, kLocks)
{
    TraceScope trace(kMethods, "WebServer::WebServer");
}

WebServer::~WebServer()
{
    TraceScope trace(kMethods, "WebServer::~WebServer");
}

void WebServer::setPort(int port)
{
    TraceScope trace(kMethods, "WebServer::setPort");
    mPort = port;
}

void WebServer::setIdLimit(int limit)
{
    mIdLimit = qBound(1, limit, int(MaxSocketIds));
}

void WebServer::setOutgoingLimits(int messages, qint64 bytes)
{
    mMaxOutgoingMessages = qMax(1, messages);
    mMaxOutgoingBytes = qMax<qint64>(1, bytes);
}

void WebServer::setSslConfiguration(const QSslConfiguration &configuration)
{
    mSslConfiguration = configuration;
}

void WebServer::setHandshakeTimeoutMs(int ms)
{
    mHandshakeTimeoutMs = ms;
}

quint16 WebServer::listeningPort() const
{
    return quint16(mListeningPort.loadAcquire());
}

void WebServer::startServer()
{
    TraceScope trace(kMethods, "WebServer::startServer");
    mWorker.start();
}

void WebServer::stopServer()
{
    TraceScope trace(kMethods, "WebServer::stopServer");
    mWorker.requestStop();
}

bool WebServer::isRun()
{
    return mWorker.isRun();
}

bool WebServer::isStop()
{
    return mWorker.isStop();
}

QWebSocket *WebServer::findSocket(int id) const
{
    for (QWebSocket *socket : mListWebSockets) {
        if (socket->property(kIdProperty).toInt() == id)
            return socket;
    }
    return nullptr;
}

QWebSocket *WebServer::LockMutexAndGetSocketOnId(int id)
{
    TraceScope trace(kMethods, "WebServer::LockMutexAndGetSocketOnId");
    lockMutex(&mMutexListWebSockets, QStringLiteral("mMutexListWebSockets"), kLocks);
    return findSocket(id);
}

void WebServer::UnlockMutex()
{
    TraceScope trace(kMethods, "WebServer::UnlockMutex");
    unlockMutex(&mMutexListWebSockets, QStringLiteral("mMutexListWebSockets"), kLocks);
}

// Queues a message unless its connection is over a cap; the first message
// over it drops what the connection has queued and has it closed.
void WebServer::writeData(const structWriteData &item)
{
    TraceScope trace(kMethods, "WebServer::writeData");
    // A message for a socket that has gone is dropped here, so that it
    // counts against nobody. The caller holds none of its own locks.
    bool listed = false;
    {
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        listed = findSocket(item.id) != nullptr;
    }
    if (!listed)
        return;
    bool closeIt = false;
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kLocks);
        structOutgoing &out = mOutgoing[item.id];
        if (!out.closing) {
            if (out.messages + 1 > mMaxOutgoingMessages || out.bytes + item.data.size() > mMaxOutgoingBytes) {
                out.closing = true;
                closeIt = true;
                // Released now, not when the socket's closing is seen.
                mListWriteData.erase(std::remove_if(mListWriteData.begin(), mListWriteData.end(),
                                                    [&](const structWriteData &w) { return w.id == item.id; }),
                                     mListWriteData.end());
                out.messages = 0;
                out.bytes = 0;
            } else {
                out.messages += 1;
                out.bytes += item.data.size();
                mListWriteData.enqueue(item);
            }
        }
    }
    if (closeIt) {
        writeDebugLog(QStringLiteral("WebServer::writeData - outgoing queue over its cap, closing (%1)").arg(item.id));
        deleteSocket(item.id);
    }
    WorkerLoop::wake(this);
}

void WebServer::forgetOutgoing(int id)
{
    const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kLocks);
    if (mOutgoing.remove(id) > 0) {
        mListWriteData.erase(std::remove_if(mListWriteData.begin(), mListWriteData.end(),
                                            [&](const structWriteData &w) { return w.id == id; }),
                             mListWriteData.end());
    }
}

void WebServer::deleteSocket(int id)
{
    TraceScope trace(kMethods, "WebServer::deleteSocket");
    {
        const TracedLocker locker(&mMutexIdSocketForDelete, "mMutexIdSocketForDelete", kLocks);
        mListIdSocketForDelete.enqueue(id);
    }
    WorkerLoop::wake(this);
}

void WebServer::closeSocket(int id, const QString &reason)
{
    TraceScope trace(kMethods, "WebServer::closeSocket");
    if (const SocketOnId lent(this, id); QWebSocket *socket = lent.get()) {
        QMetaObject::invokeMethod(
            socket, [socket, reason]() { socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason); },
            Qt::QueuedConnection);
    }
}

int WebServer::freeId() const
{
    for (int k = 0; k < mIdLimit; ++k) {
        if (!findSocket(k))
            return k;
    }
    return -1;
}

void WebServer::run()
{
    const WorkerLoop::Running running; // wake() reaches this thread from here on
    TraceScope trace(kMethods, "WebServer::run");
    mWorker.setRun(true);

    // The WebSocket server lives in this thread; its signals reach this
    // object's slots directly, in this thread. It does not listen itself:
    // the accept loop gives it every connection, once encrypted in secure
    // mode.
    mWebSocketServer = new QWebSocketServer(mServerName, mSecureMode);
    if (mSecureMode == QWebSocketServer::SecureMode)
        mWebSocketServer->setSslConfiguration(mSslConfiguration);
    if (mHandshakeTimeoutMs > 0)
        mWebSocketServer->setHandshakeTimeout(mHandshakeTimeoutMs);
    connect(
        mWebSocketServer, &QWebSocketServer::newConnection, mWebSocketServer,
        [this] { slot_mWebSocketServer_newConnection(); }, Qt::DirectConnection);
    // When the system refuses to accept (no descriptor left), the loop
    // sleeps and tries again a while later; the client waits in the system's
    // queue meanwhile, rather than the port taking no client for good.
    AcceptLoop listener([this](qintptr descriptor) { accepted(descriptor); });
    listener.setRetryMs(acceptRetryMs);

    const bool listening = listener.listen(QHostAddress::Any, quint16(mPort & 0xFFFF));
    if (listening)
        mListeningPort.storeRelease(listener.port());
    else {
        writeDebugLog(QStringLiteral("WebServer::run - error: ") + listener.errorString());
        emit signal_errorStart(mPort);
    }

    while (listening && !isStop()) {
        bool work = false;
        work |= send_RUN();
        work |= delete_RUN();
        WorkerLoop::endPass(work);
    }

    mListeningPort.storeRelease(0);
    listener.close();
    mWebSocketServer->close();
    slot_mWebSocketServer_closed();
    delete mWebSocketServer;
    mWebSocketServer = nullptr;
    // What the sockets left to deleteLater goes now, then the TLS state of
    // this thread, before wait() lets the caller go on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    releaseTlsThreadState();

    mWorker.setStop(false);
    mWorker.setRun(false);
}

// Sends at most one queued message; a message whose socket is gone is dropped.
// No lock is held while the socket is used: a socket whose peer has gone
// reports its disconnection from inside the send, and that slot takes the
// locks of this class.
bool WebServer::send_RUN()
{
    structWriteData item;
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kLocks);
        if (mListWriteData.isEmpty())
            return false;
        item = mListWriteData.dequeue();
        auto out = mOutgoing.find(item.id);
        if (out != mOutgoing.end()) {
            out->messages -= 1;
            out->bytes -= item.data.size();
        }
    }

    writeDebugLog(QStringLiteral("WebServer::run: sendData - start"));
    QWebSocket *socket = nullptr;
    {
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        // Stays valid after the unlock: only this thread releases sockets,
        // and not before the end of this pass.
        socket = findSocket(item.id);
    }
    if (socket && socket->bytesToWrite() + item.data.size() > mMaxOutgoingBytes) {
        // The client does not read what it asks for: close it, which
        // releases the socket with everything it still holds.
        writeDebugLog(QStringLiteral("WebServer::run: write buffer over its cap, closing (%1)").arg(item.id));
        socket->abort();
    } else if (socket) {
        socket->sendBinaryMessage(item.data);
        TrafficCounters::userBytesOut += quint64(item.data.size());
        socket->flush();
    }
    writeDebugLog(QStringLiteral("WebServer::run: sendData - stop"));
    return true;
}

// Closes every socket queued for deletion. A socket is taken out of the list
// under the lock and aborted after it, since aborting reports the
// disconnection at once and the disconnection slot takes the same lock.
bool WebServer::delete_RUN()
{
    bool work = false;
    const TracedLocker deleteLock(&mMutexIdSocketForDelete, "mMutexIdSocketForDelete", kLocks);
    while (!mListIdSocketForDelete.isEmpty()) {
        work = true;
        const int id = mListIdSocketForDelete.dequeue();
        QWebSocket *socket = nullptr;
        {
            const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
            socket = findSocket(id);
            if (socket)
                mListWebSockets.removeOne(socket);
        }
        if (socket) {
            // It left the list without its disconnection slot: report it here.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            forgetOutgoing(id);
            emit signal_socketDisconnected(id);
        }
    }
    return work;
}

void WebServer::accepted(qintptr descriptor)
{
    // Owned by the WebSocket server, and released with it at the latest.
    QTcpSocket *socket = mSecureMode == QWebSocketServer::SecureMode ? new QSslSocket(mWebSocketServer)
                                                                     : new QTcpSocket(mWebSocketServer);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    if (mSecureMode != QWebSocketServer::SecureMode) {
        mWebSocketServer->handleConnection(socket);
        return;
    }
    // TLS first: the WebSocket handshake begins once the connection is
    // encrypted. A client that fails the TLS handshake, leaves, or does not
    // finish it within the WebSocket server's handshake timeout is closed.
    auto *tls = static_cast<QSslSocket *>(socket);
    tls->setSslConfiguration(mSslConfiguration);
    auto *timeout = new QTimer(tls);
    timeout->setSingleShot(true);
    const auto drop = [tls, timeout] {
        tls->disconnect(timeout);
        timeout->stop();
        tls->abort();
        tls->deleteLater();
    };
    connect(timeout, &QTimer::timeout, timeout, drop);
    connect(tls, &QAbstractSocket::errorOccurred, timeout, drop);
    connect(tls, &QAbstractSocket::disconnected, timeout, drop);
    connect(tls, &QSslSocket::encrypted, timeout, [this, tls, timeout] {
        tls->disconnect(timeout);
        timeout->stop();
        timeout->deleteLater();
        if (mWebSocketServer)
            mWebSocketServer->handleConnection(tls);
    });
    timeout->start(mWebSocketServer->handshakeTimeoutMS());
    tls->startServerEncryption();
}

void WebServer::slot_mWebSocketServer_newConnection()
{
    TraceScope trace(kMethods, "WebServer::slot_mWebSocketServer_newConnection");
    QWebSocket *socket = mWebSocketServer ? mWebSocketServer->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    socket->setMaxAllowedIncomingMessageSize(quint64(MaxIncomingMessageSize));
    socket->setMaxAllowedIncomingFrameSize(quint64(MaxIncomingMessageSize));

    // Only this thread adds sockets, so the id found stays free while the
    // outgoing bookkeeping of an earlier socket with it is cleared, before
    // anybody can see the id again.
    int id = -1;
    {
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        id = freeId();
    }
    if (id >= 0) {
        forgetOutgoing(id);
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        socket->setProperty(kIdProperty, id);
        mListWebSockets.append(socket);
    }

    if (id < 0) {
        writeDebugLog(QStringLiteral("WebServer::slot_mWebSocketServer_newConnection - error: no free id"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Runs in this thread, where the socket signals; the connection is made
    // with this object as context so that disconnect(this) undoes it.
    connect(
        socket, &QWebSocket::disconnected, this, [this, socket] { slot_mWebSocket_disconnected(socket); },
        Qt::DirectConnection);
    emit signal_newSocket(id);
}

void WebServer::slot_mWebSocket_disconnected(QWebSocket *socket)
{
    const int id = socket->property(kIdProperty).toInt();
    writeDebugLog(QStringLiteral("WebServer::slot_mWebSocket_disconnected - start (%1)").arg(id));
    bool listed = false;
    {
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        listed = mListWebSockets.removeAll(socket) > 0;
    }
    // Released by this thread's event loop after the current event; the
    // protocol side never touches the socket after its disconnection.
    socket->deleteLater();
    if (listed) {
        forgetOutgoing(id);
        emit signal_socketDisconnected(id);
    }
    writeDebugLog(QStringLiteral("WebServer::slot_mWebSocket_disconnected - stop (%1)").arg(id));
}

// The server has closed (end of run): abort and release every open socket.
void WebServer::slot_mWebSocketServer_closed()
{
    TraceScope trace(kMethods, "WebServer::slot_mWebSocketServer_closed");
    QList<QWebSocket *> sockets;
    {
        const TracedLocker locker(&mMutexListWebSockets, "mMutexListWebSockets", kLocks);
        sockets.swap(mListWebSockets);
    }
    for (QWebSocket *socket : sockets) {
        const int id = socket->property(kIdProperty).toInt();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        forgetOutgoing(id);
        emit signal_socketDisconnected(id);
    }
}
