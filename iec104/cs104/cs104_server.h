// The controlled station of the IEC 104 layer: Slave (owner side, any
// thread), Server (listener, lives on the layer's thread) and Connection (one
// client: APCI, sequence numbers, k/w window, t1/t2/t3, outgoing queue),
// which reaches its master through a LinkIo (the socket and the timers).
#pragma once

#include "cs104.h"
#include "cs104_asdu.h"
#include "cs104_tls.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

class AcceptLoop;
class QSslSocket;
class QTcpSocket;

// Base of the connection handle given to handlers.
struct sIMasterConnection
{
};

namespace cs104 {

// APCI constants: start octet, length octet 4..253 (control field 4 octets +
// ASDU up to 249), sequence numbers modulo 2^15, U-format function octets.
namespace apci {
constexpr uint8_t kStart = 0x68;
constexpr int kControlSize = 4;
constexpr int kMinLength = kControlSize;
constexpr int kMaxLength = kControlSize + kMaxAsduSize; // 253
constexpr int kSeqModulo = 32768;
constexpr uint8_t kStartDtAct = 0x07;
constexpr uint8_t kStartDtCon = 0x0B;
constexpr uint8_t kStopDtAct = 0x13;
constexpr uint8_t kStopDtCon = 0x23;
constexpr uint8_t kTestFrAct = 0x43;
constexpr uint8_t kTestFrCon = 0x83;

QByteArray iFrame(int ns, int nr, const QByteArray &asdu);
QByteArray sFrame(int nr);
QByteArray uFrame(uint8_t function);
} // namespace apci

// A connection whose outgoing backlog passes this many ASDUs is closed.
constexpr int kMaxBacklog = 10000;
constexpr int kMaxConnections = 100;

class Server;
class LayerThread;

// Settings copied into the layer's thread at start.
struct SlaveConfig
{
    QString address;
    int port = 2404;
    CS104_ServerMode mode = CS104_MODE_SINGLE_REDUNDANCY_GROUP;
    int maxConnections = kMaxConnections;
    int commonAddress = 0; // 0: interrogations are not checked for their address
    int lowPrioQueueSize = 10;
    sCS101_AppLayerParameters appLayer;
    sCS104_APCIParameters apci;
    CS101_InterrogationHandler interrogationHandler = nullptr;
    void *interrogationParameter = nullptr;
    CS101_ASDUHandler asduHandler = nullptr;
    void *asduParameter = nullptr;
    CS104_ConnectionRequestHandler connectionRequestHandler = nullptr;
    void *connectionRequestParameter = nullptr;
    // Set: every connection speaks TLS (CS104_Slave_setTls).
    std::shared_ptr<const TlsCredentials> tls;
    CS104_TlsRefusedHandler tlsRefusedHandler = nullptr;
    void *tlsRefusedParameter = nullptr;
    // CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS: the masters of each group.
    std::vector<std::vector<QPair<QHostAddress, int>>> groups;
};

// Owner-side slave: settings, start/stop of its server on one of the layer's
// threads, the queue of spontaneous ASDUs handed over from any thread.
class Slave
{
public:
    Slave(int lowPrioQueueSize, int highPrioQueueSize);
    ~Slave();
    Slave(const Slave &) = delete;
    Slave &operator=(const Slave &) = delete;

    SlaveConfig &config() { return mConfig; }
    void start();
    void stop();
    bool isRunning() const { return mRunning.load(); }
    int openConnections() const { return mOpenConnections.load(); }
    // Handed over and not yet taken, plus what the layer's thread last counted.
    int queuedAsdus();
    void enqueue(const QByteArray &asdu);
    bool sendTo(uint64_t connectionId, const QByteArray &asdu);

private:
    friend class Server;
    std::deque<QByteArray> takeEnqueued();

    SlaveConfig mConfig;
    LayerThread *mLayer = nullptr; // while started: the thread its server lives on
    std::atomic<bool> mRunning{false};
    std::atomic<int> mOpenConnections{0};
    std::atomic<int> mQueuedOnServer{0}; // counted by Server::countQueued
    // mMutexEnqueued guards mEnqueued, mDrainPosted and mServer; taken by
    // enqueue (any thread) and by the layer's thread; innermost, nothing is
    // called under it except posting an event.
    QMutex mMutexEnqueued;
    std::deque<QByteArray> mEnqueued;
    bool mDrainPosted = false;
    Server *mServer = nullptr;
};

class Connection;
class TlsHandshake;

// What a Connection runs on: the byte stream to its master, a clock and the
// link's timers. The station gives each connection a socket and QTimers on
// the layer's thread; a test can give it an in-process stream and a clock of
// its own. The io brings what it gets to the connection attached to it:
// bytes to Connection::received, an expired timer to
// Connection::timerExpired, the end of the stream to Connection::close.
class LinkIo
{
public:
    enum class Timer { T1, T2, T3, StartWait };
    static constexpr int kTimerCount = 4;

    LinkIo() = default;
    virtual ~LinkIo() = default;
    LinkIo(const LinkIo &) = delete;
    LinkIo &operator=(const LinkIo &) = delete;

    // Called once, by the connection's constructor.
    virtual void attach(Connection *connection) = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Drops the stream at once, unsent bytes included; nothing reaches the
    // connection afterwards.
    virtual void abort() = 0;
    // Milliseconds since the io was made, never going back.
    virtual qint64 elapsedMs() const = 0;
    // A single shot: timerExpired(timer) once, ms from now, unless stopped
    // or started again before.
    virtual void startTimer(Timer timer, int ms) = 0;
    virtual void stopTimer(Timer timer) = 0;
    virtual bool isTimerActive(Timer timer) const = 0;
};

// Listener and distribution of spontaneous data; lives on the layer's thread.
class Server : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Server)
public:
    Server(Slave &slave, const SlaveConfig &config);
    ~Server() override;

    bool listen();
    const SlaveConfig &config() const { return mConfig; }
    sCS101_AppLayerParameters *appLayer() { return &mConfig.appLayer; }

    void drainEnqueued();
    // Publishes the ASDUs held on this thread (buffers and connection
    // queues) for Slave::queuedAsdus, once a second while any are held.
    void countQueued();
    // Something was queued: the count runs again within a second.
    void armCounting()
    {
        if (!mCounting.isActive())
            mCounting.start();
    }
    // A connection got STARTDT act: in single-group mode it takes over.
    void connectionStarted(Connection *connection);
    // A connection stopped (STOPDT con) or is closing: it hands back its
    // spontaneous ASDUs not yet acknowledged, oldest first.
    void connectionStopped(Connection *connection, std::deque<QByteArray> retained);
    void connectionClosed(Connection *connection);
    // Queues the ASDU on the connection with this id, if it is still open.
    void sendTo(uint64_t connectionId, const QByteArray &asdu);
    // The end of a TLS handshake begun on accept: the connection is served,
    // or it has been closed for reason (reported once).
    void tlsEstablished(TlsHandshake *handshake, QSslSocket *socket, const QString &peer);
    void tlsRefused(TlsHandshake *handshake, const QString &peer, const QString &reason);

    // A connection over io joins the station, in the given group; the
    // connection is a child of the server. Every accepted socket comes here.
    Connection *serve(std::unique_ptr<LinkIo> io, const QString &peer, int group);

private:
    // Each accepted descriptor: the peer is checked, then served or closed.
    void accepted(qintptr descriptor);
    // A socket accepted and allowed: served at once, or after its TLS
    // handshake.
    void serve(QTcpSocket *socket, const QString &peer, int group);
    // At the limit: closes the oldest TLS handshake still going on, else the
    // oldest connection that has never been started; false when there is
    // none.
    bool makeRoom();
    void forgetHandshake(TlsHandshake *handshake);
    struct Group
    {
        Connection *active = nullptr;    // its started connection
        std::deque<QByteArray> buffered; // spontaneous ASDUs while none is started
    };
    void keepBuffered(Group &group, std::deque<QByteArray> front);
    // The group a new connection from peer joins; -1: none lists it.
    int groupFor(const QString &peer) const;
    bool groupsShareData() const { return mConfig.mode != CS104_MODE_CONNECTION_IS_REDUNDANCY_GROUP; }
    // The peer as text, an IPv4 peer behind an IPv6 listener as dotted decimal.
    static QString peerText(const QTcpSocket *socket);

    Slave &mSlave;
    SlaveConfig mConfig;
    AcceptLoop *mListener = nullptr;
    std::vector<Connection *> mConnections;
    std::vector<TlsHandshake *> mHandshakes; // in the order of acceptance
    QSslConfiguration mTlsConfiguration;
    // Single-group mode: one group; several in the mode of groups; in the
    // connection-is-group mode only the first one's buffer is used.
    std::vector<Group> mGroups;
    QTimer mCounting;
};

// The TLS handshake of one accepted connection: it ends in
// Server::tlsEstablished or, once, in Server::tlsRefused (handshake error,
// certificate refused, the peer gone, or no end within the timeout).
class TlsHandshake : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TlsHandshake)
public:
    TlsHandshake(Server &server, QSslSocket *socket, const QString &peer, const QSslConfiguration &configuration,
                 int timeoutMs);
    // Starts the timeout and the handshake; the server knows of this
    // handshake by then, since it may end at once.
    void begin();
    // Closes the connection without a report (the station stops, or the
    // connection gives way to a new one).
    void abandon();

private:
    // The first end of the handshake (false for any later one): timeout
    // stopped, the socket's signals no longer come here, deleted later.
    bool end();
    void refuse(const QString &reason);
    void onEncrypted();

    Server &mServer;
    QSslSocket *mSocket;
    const QString mPeer;
    const int mTimeoutMs;
    QTimer mTimeout;
    bool mEnded = false;
};

// One client connection.
class Connection : public QObject, public sIMasterConnection
{
    Q_OBJECT
    Q_DISABLE_COPY(Connection)
public:
    Connection(Server &server, std::unique_ptr<LinkIo> io, const QString &peerAddress);
    ~Connection() override;

    const QString &peerAddress() const { return mPeerAddress; }

    bool isStarted() const { return mStarted && !mClosing; }
    int group() const { return mGroup; }
    void setGroup(int group) { mGroup = group; }
    bool wasEverStarted() const { return mEverStarted; }
    bool isClosing() const { return mClosing; }
    uint64_t id() const { return mId; }
    int queuedCount() const { return int(mQueue.size()); }
    sCS101_AppLayerParameters *appLayer() { return mServer.appLayer(); }

    // Queue an ASDU for this client; false when closing.
    bool send(const QByteArray &asdu, bool spontaneous);
    // Spontaneous ASDUs not yet acknowledged, then those not yet sent.
    std::deque<QByteArray> takeSpontaneous();
    void close(const char *reason);

    // From the io: bytes of the master, in the order received.
    void received(const QByteArray &bytes);
    // From the io: a timer started by this connection has expired.
    void timerExpired(LinkIo::Timer timer);

private:
    struct Outgoing
    {
        QByteArray asdu;
        bool spontaneous = false;
    };
    struct Sent
    {
        QByteArray asdu;
        bool spontaneous = false;
        qint64 sentAt = 0;
    };

    bool handleFrame(const QByteArray &frame);
    bool handleU(uint8_t function);
    bool acknowledge(int nr);
    void dispatch(sCS101_ASDU &received);
    void mirror(const Asdu &received, int cause);
    void trySend();
    void sendS();
    void finishStop();
    void rearmT1();
    void onT1();
    void onT2();
    void onT3();
    void onStartWait();
    int timeoutMs(int seconds, int ms) const { return ms > 0 ? ms : seconds * 1000; }

    Server &mServer;
    const std::unique_ptr<LinkIo> mIo;
    const sCS104_APCIParameters mApci;
    QByteArray mRx;
    // LinkIo::Timer::StartWait closes a connection that never sends STARTDT act.
    const uint64_t mId;
    const QString mPeerAddress;
    int mVs = 0;        // send sequence number V(S)
    int mVr = 0;        // receive sequence number V(R)
    int mUnackedRx = 0; // received I-frames not yet acknowledged
    int mGroup = 0;     // index of its redundancy group
    bool mStarted = false;
    bool mEverStarted = false;
    bool mStopPending = false;
    bool mClosing = false;
    bool mTestFrPending = false;
    qint64 mTestFrSentAt = 0;
    quint64 mSentByHandler = 0; // ASDUs queued by callers, to tell if a handler answered
    std::deque<Outgoing> mQueue;
    std::deque<Sent> mUnacked;
};

} // namespace cs104

struct sCS104_Slave
{
    sCS104_Slave(int low, int high) : slave(low, high) {}
    cs104::Slave slave;
};
