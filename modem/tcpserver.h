#pragma once
// The modem listener: accepts connections and gives each its own
// SocketThread. Destroying it ends every connection and returns only after
// all their threads have gone. It listens through an AcceptLoop, which hands
// every accepted descriptor to incomingConnection; QTcpServer's own
// listening is not used, so the listening state, port and close below are
// this class's (call them on a TcpServer, not through a QTcpServer).

#include "acceptloop.h"
#include "filelimits.h"
#include "lentlock.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QTcpServer>

class SocketThread;

class TcpServer : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpServer)

public:
    explicit TcpServer(const QString &name, QObject *parent = nullptr);
    ~TcpServer() override;

    // Connections not yet through the challenge, at most, at one time; the
    // next ones are closed as soon as they are accepted.
    static constexpr int defaultMaxUnauthenticated = 256;
    void setMaxUnauthenticated(int count);
    // After the system refused to accept for want of resources (descriptors),
    // accepting starts again this much later.
    static constexpr int defaultAcceptRetryMs = 1000;
    void setAcceptRetryMs(int ms);
    // Descriptors that must still be free once a connection is accepted for
    // it to get its thread (which needs one for its wake-up).
    static constexpr int spareDescriptors = 8;
    // Descriptors a modem's object takes when the modem identifies (its
    // IEC 104 station's listening socket, and the wake-up descriptor of a
    // layer thread the station may start: its own thread needs none); held
    // free for every connection not through the challenge.
    static constexpr int objectDescriptors = 2;
    // Connection threads started but not yet holding their wake-up
    // descriptor are counted as holding one by the next accepts, which go on
    // at once; only while this many are still starting does an accept wait
    // (at most startWaitMs) for one of them.
    static constexpr int maxStartingThreads = 16;
    static constexpr int startWaitMs = 1000;

    // The accept queue asked of the system: deep, for a listener that must
    // not lose connections arriving in a burst (every modem of a region
    // dialling again after an outage). Beyond the queue the system drops
    // handshakes, and a modem, which waits for the server to speak first,
    // can sit on a connection the server never sees. The system caps it
    // (net.core.somaxconn).
    static constexpr int backlog = 4096;

    void setTcpPort(int port);
    // Listens on all local addresses at the port; false (and traced) on failure.
    bool StartServer();
    bool isListening() const { return mAcceptLoop.isListening(); }
    // The port listened on, or 0 when not listening.
    quint16 serverPort() const { return mAcceptLoop.port(); }
    // Stops listening; the connections already served go on.
    void close() { mAcceptLoop.close(); }
    // Why listening failed.
    QString errorString() const { return mAcceptLoop.errorString(); }

    // The first listed connection with this descriptor that is not being
    // stopped, or null. Returns with mMutexAllSocketThread held either way:
    // the lock is lent to the caller, because a connection leaves the list
    // under it before it is deleted, so the one found stays alive for as long
    // as the caller holds it. Always follow with UnlockMutex(); product code
    // holds a SocketOnDesc, which pairs the two on every path.
    SocketThread *LockMutexAndGetSocketOnDesc(qintptr descriptor);
    void UnlockMutex();

    // The lent lock for one scope (see LentLock).
    using SocketOnDesc =
        LentLock<TcpServer, SocketThread, qintptr, &TcpServer::LockMutexAndGetSocketOnDesc, &TcpServer::UnlockMutex>;

    void StopAndDelSocket(qintptr descriptor);

    // Makes the thread of an accepted connection, wires it to this server
    // and lists it, not started: incomingConnection starts it, a test or a
    // fuzz target may serve it from its own thread instead (see
    // SocketThread::startServing). Owned by this server; it leaves the list
    // when it is deleted.
    SocketThread *addConnection(qintptr descriptor);

    const QString &name() const { return mName; }

signals:
    void newSocket(qintptr socketDesc);
    // Connections cannot be taken (out of descriptors, or of threads), with the
    // reason; emitted when this begins, again only after it has ended: a
    // connection was served with room left for spareDescriptors more.
    void signal_acceptFailed(const QString &reason);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void trace(const QString &text) const;
    void reportAcceptFailure(const QString &reason);
    // Connections not through the challenge and not ended.
    int countUnauthenticated();
    // Descriptors that must be free, once a connection is accepted, for it
    // to be served.
    int descriptorsToServe(int unauthenticated) const;

    QString mName;
    int mPort = 0;
    bool mDestroying = false;
    int mMaxUnauthenticated = defaultMaxUnauthenticated;
    AcceptLoop mAcceptLoop;
    bool mAcceptFailing = false; // a shortage reported and not yet over
    FileLimits::Reserve mReserve;
    // Started connection threads that have not begun to run; each releases
    // mThreadStarted once it has (from its own thread).
    QAtomicInt mStartingThreads;
    QSemaphore mThreadStarted;

    // Guards mAllSocketThread. Outermost of the connection locks: may be held
    // while a SocketThread mutex is taken, never taken under one. Held by
    // callers between LockMutexAndGetSocketOnDesc and UnlockMutex.
    QMutex mMutexAllSocketThread;
    QList<SocketThread *> mAllSocketThread;
    // Kept in step with mAllSocketThread (same lock): the threads by
    // descriptor, so that every frame finds its connection in constant time,
    // and the threads that may not have passed the challenge yet (pruned as
    // they are counted), so that counting them costs what they number.
    QMultiHash<qintptr, SocketThread *> mSocketThreadByDesc;
    QSet<SocketThread *> mMaybeUnauthenticated;
};
