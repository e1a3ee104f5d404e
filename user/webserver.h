#pragma once
// WebServer: the thread that owns the WebSocket listener on the user port.
//
// It accepts the client programs' connections, gives every open socket a
// small integer id (the socket's dynamic property "id"), and offers id-based
// services: announce a new socket (signal_newSocket), queue a binary message
// for a socket (writeData), queue a socket for closing (deleteSocket), close a
// socket with a close frame (closeSocket) and lend a socket under lock
// (LockMutexAndGetSocketOnId / UnlockMutex). It knows
// nothing of the user protocol and never reads from the sockets itself.
//
// The listener and every socket live in this thread: accepting, sending,
// aborting and the disconnection bookkeeping all run here, so no socket is
// touched from another thread.

#include "lentlock.h"
#include "userlinktransport.h"
#include "workercontrol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocketServer>

class QWebSocket;

// The transport of IdentificationUser in the server.
class WebServer : public QThread, public UserLinkTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(WebServer)

public:
    // Ids are 0 .. MaxSocketIds - 1; a connection that finds none free is refused.
    static constexpr int MaxSocketIds = 60000;
    // Largest incoming WebSocket message and frame accepted from a client; a
    // larger one closes the connection. Every legitimate message is far smaller.
    static constexpr qint64 MaxIncomingMessageSize = qint64{64} * 1024;
    // Outgoing caps of one connection, for a client that asks and never
    // reads: at most this many messages waiting in the send queue, and at
    // most this many bytes waiting in the queue and, separately, in the
    // socket's write buffer. A connection over a cap is closed and what it
    // held is released. The largest legitimate answer (an object list) is far
    // below the byte cap; a client that reads its socket never comes near.
    static constexpr int MaxOutgoingMessages = 4096;
    static constexpr qint64 MaxOutgoingBytes = qint64{8} * 1024 * 1024;
    // After the system refused to accept for want of descriptors, the
    // listener tries again this much later.
    static constexpr int acceptRetryMs = 1000;

    WebServer(const QString &serverName, QWebSocketServer::SslMode secureMode, QObject *parent = nullptr);
    ~WebServer() override;

    void setPort(int port);
    void startServer();
    void stopServer();
    bool isRun();
    bool isStop();

    // Returns the socket with this id, or null; mMutexListWebSockets stays
    // locked in both cases until the caller calls UnlockMutex. The lock is
    // lent to the caller because a socket leaves the list under it before
    // it is released, so the one found stays alive while the caller holds
    // it. Product code holds a SocketOnId, which pairs the two on every path.
    QWebSocket *LockMutexAndGetSocketOnId(int id);
    void UnlockMutex();

    // The lent lock for one scope (see LentLock).
    using SocketOnId =
        LentLock<WebServer, QWebSocket, int, &WebServer::LockMutexAndGetSocketOnId, &WebServer::UnlockMutex>;

    void writeData(const structWriteData &item) override;
    void deleteSocket(int id) override;
    // The close runs in this thread, where the socket lives; it is dropped
    // with the socket should the socket go first.
    void closeSocket(int id, const QString &reason) override;

    // Shortens the id range so that tests can fill it; product code keeps
    // MaxSocketIds. Call before startServer.
    void setIdLimit(int limit);
    // Shortens the outgoing caps (tests); product code keeps the constants.
    void setOutgoingLimits(int messages, qint64 bytes);
    int outgoingMessageLimit() const override { return mMaxOutgoingMessages; }
    // With a configuration that holds a certificate and its private key, and
    // the secure mode given at construction, the listener speaks wss://.
    // Call before startServer.
    void setSslConfiguration(const QSslConfiguration &configuration);
    // A client that has not finished its handshakes (TLS, then WebSocket)
    // this long after it connected is closed; 0 keeps the WebSocket
    // server's own default. Tests shorten it. Call before startServer.
    void setHandshakeTimeoutMs(int ms);
    // The port actually listened on (useful with port 0), or 0 when not listening.
    quint16 listeningPort() const;

signals:
    void signal_newSocket(int id);
    // The listener could not listen on its port (in use, no rights); the
    // thread ends right after it.
    void signal_errorStart(int port);
    // A socket that was in the list of open sockets has reported its
    // disconnection and has left the list. Emitted after the socket's own
    // signals, so a queued receiver sees it after the socket's messages.
    void signal_socketDisconnected(int id);

protected:
    void run() override;

private slots:
    void slot_mWebSocketServer_newConnection();
    void slot_mWebSocketServer_closed();
    void slot_mWebSocket_disconnected(QWebSocket *socket);

private:
    // Each accepted descriptor: to the WebSocket server, through TLS in
    // secure mode.
    void accepted(qintptr descriptor);
    bool send_RUN();
    bool delete_RUN();
    // Bookkeeping of a socket that has left mListWebSockets: its queued
    // messages are dropped and its outgoing counts cleared.
    void forgetOutgoing(int id);
    int freeId() const;                   // caller holds mMutexListWebSockets
    QWebSocket *findSocket(int id) const; // caller holds mMutexListWebSockets

    QString mServerName;
    QWebSocketServer::SslMode mSecureMode;
    QWebSocketServer *mWebSocketServer = nullptr; // only while run() is active, in this thread

    // The running flag under mMutexIsRun and the stop request under
    // mMutexStop; each a leaf lock.
    WorkerControl mWorker;
    int mPort = 0;
    // Guards mListWebSockets and the sockets' "id" properties. Taken inside
    // mMutexIdSocketForDelete (delete step) and by IdentificationUser's
    // registration; nothing nests inside it. A socket is used only by this
    // thread, which alone releases sockets, so the send step looks it up
    // under this lock and sends after releasing it.
    QList<QWebSocket *> mListWebSockets;
    QMutex mMutexListWebSockets;
    // Guards mListWriteData and mOutgoing. Never held while a socket is
    // used (a socket may report its disconnection from inside a send, and
    // that slot takes this lock and mMutexListWebSockets); nothing nests
    // inside it.
    QQueue<structWriteData> mListWriteData;
    struct structOutgoing
    {
        int messages = 0;     // items of this id in mListWriteData
        qint64 bytes = 0;     // their bytes
        bool closing = false; // over a cap; further messages are dropped
    };
    QHash<int, structOutgoing> mOutgoing;
    QMutex mMutexWriteData;
    // Guards mListIdSocketForDelete; outer to mMutexListWebSockets in the delete step.
    QQueue<int> mListIdSocketForDelete;
    QMutex mMutexIdSocketForDelete;

    int mIdLimit = MaxSocketIds;
    int mMaxOutgoingMessages = MaxOutgoingMessages;
    qint64 mMaxOutgoingBytes = MaxOutgoingBytes;
    QSslConfiguration mSslConfiguration;
    int mHandshakeTimeoutMs = 0;
    QAtomicInt mListeningPort = 0;
};
