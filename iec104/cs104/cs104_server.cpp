#include "cs104_server.h"

#include "acceptloop.h"
#include "debuglog.h"
#include "epolldispatcher.h"
#include "tlsthreadstate.h"
#include "tracedlocker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <array>
#include <future>
#include <limits>

#include <unistd.h>

namespace cs104 {

namespace {
// The layer's queue lock writes its lines with the station's other locks.
constexpr bool kTraceLocks = TraceSwitch::Iec104Locks;
// After the system refused to accept for want of descriptors, the listener
// tries again this much later.
constexpr int kAcceptRetryMs = 1000;
} // namespace

// ---------------------------------------------------------------- APCI frames

namespace apci {

QByteArray iFrame(int ns, int nr, const QByteArray &asdu)
{
    QByteArray f;
    f.reserve(2 + kControlSize + asdu.size());
    f.append(char(kStart));
    f.append(char(kControlSize + asdu.size()));
    f.append(char((ns << 1) & 0xFE)); // bit 0 = 0: I-format
    f.append(char((ns >> 7) & 0xFF));
    f.append(char((nr << 1) & 0xFE));
    f.append(char((nr >> 7) & 0xFF));
    f.append(asdu);
    return f;
}

QByteArray sFrame(int nr)
{
    QByteArray f;
    f.append(char(kStart));
    f.append(char(kControlSize));
    f.append(char(0x01)); // S-format
    f.append(char(0x00));
    f.append(char((nr << 1) & 0xFE));
    f.append(char((nr >> 7) & 0xFF));
    return f;
}

QByteArray uFrame(uint8_t function)
{
    QByteArray f;
    f.append(char(kStart));
    f.append(char(kControlSize));
    f.append(char(function));
    f.append(3, char(0x00));
    return f;
}

} // namespace apci

namespace {

// Stack reserved for each of the layer's threads (256 KiB; the default of
// 8 MiB is address space for nothing).
constexpr unsigned kThreadStackSize = 256 * 1024;

int seqDiff(int later, int earlier)
{
    return ((later - earlier) % apci::kSeqModulo + apci::kSeqModulo) % apci::kSeqModulo;
}

// Connection ids are never reused in the process, across slaves and restarts,
// so an id kept by a caller can never reach a later connection.
uint64_t nextConnectionId()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// The io of an accepted connection: its TCP (or TLS) socket and QTimers, all
// on the layer's thread.
class SocketLink : public QObject, public LinkIo
{
public:
    explicit SocketLink(QTcpSocket *socket) : mSocket(socket)
    {
        mSocket->setParent(this);
        mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        mClock.start();
        for (QTimer &t : mTimers)
            t.setSingleShot(true);
        timer(Timer::T1).setTimerType(Qt::PreciseTimer);
    }
    // The socket, deleted after this body, never calls back its connection,
    // which is being destroyed (even one that was never closed).
    ~SocketLink() override
    {
        if (mConnection)
            mSocket->disconnect(mConnection);
    }
    Q_DISABLE_COPY(SocketLink)

    void attach(Connection *connection) override
    {
        mConnection = connection;
        for (int i = 0; i < kTimerCount; ++i)
            connect(&mTimers[i], &QTimer::timeout, connection, [connection, i] { connection->timerExpired(Timer(i)); });
        connect(mSocket, &QTcpSocket::readyRead, connection, [this, connection] { readAll(connection); });
        connect(mSocket, &QTcpSocket::disconnected, connection, [connection] { connection->close("peer closed"); });
        connect(mSocket, &QAbstractSocket::errorOccurred, connection,
                [connection] { connection->close("socket error"); });
        // Bytes that came before the connection was made (during a TLS
        // handshake) are read from its thread's events, as if just arrived.
        if (mSocket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                connection, [this, connection] { readAll(connection); }, Qt::QueuedConnection);
    }
    void write(const QByteArray &bytes) override { mSocket->write(bytes); }
    void abort() override
    {
        for (QTimer &t : mTimers) {
            t.stop();
            t.disconnect(mConnection);
        }
        mSocket->disconnect(mConnection);
        mSocket->abort();
    }
    qint64 elapsedMs() const override { return mClock.elapsed(); }
    void startTimer(Timer which, int ms) override { timer(which).start(ms); }
    void stopTimer(Timer which) override { timer(which).stop(); }
    bool isTimerActive(Timer which) const override { return mTimers[int(which)].isActive(); }

private:
    QTimer &timer(Timer which) { return mTimers[int(which)]; }
    void readAll(Connection *connection)
    {
        if (!connection->isClosing())
            connection->received(mSocket->readAll());
    }

    QTcpSocket *mSocket;
    Connection *mConnection = nullptr;
    QElapsedTimer mClock;
    std::array<QTimer, kTimerCount> mTimers;
};

} // namespace

// ---------------------------------------------------------------- layer threads

// The layer's threads, shared by the stations: a station's listener and
// connections live on the one that had the fewest stations when it started.
// There are as many as the machine has cores; each starts with its first
// station and ends with its last, so a server with no station running has
// none.
class LayerThread : public QThread
{
public:
    LayerThread()
    {
        setObjectName(QStringLiteral("cs104Layer"));
        // The deepest seen is a few KiB (listeners, connections, timers).
        setStackSize(kThreadStackSize);
        // Each of these threads watches the listeners and masters of
        // thousands of stations: a wake-up must not look at all of them.
        setEventDispatcher(new EpollDispatcher);
        mAnchor.moveToThread(this);
    }
    // Lives on the thread: what is posted to it runs there.
    QObject *anchor() { return &mAnchor; }
    int stations = 0; // guarded by the pool's mutex

protected:
    void run() override
    {
        exec();
        // What the connections left to deleteLater goes now, then the TLS
        // state of this thread, before wait() returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        releaseTlsThreadState();
    }

private:
    QObject mAnchor;
};

namespace {

class LayerThreads
{
public:
    static LayerThreads &instance()
    {
        // Never destroyed: stations still running at the process's exit
        // must not meet a destroyed pool.
        static LayerThreads *pool = new LayerThreads;
        return *pool;
    }

    LayerThread *acquire()
    {
        const TracedLocker lock(&mMutexThreads, "mMutexThreads", kTraceLocks);
        // An empty slot counts as a thread with no station.
        const auto stations = [](const std::unique_ptr<LayerThread> &slot) { return slot ? slot->stations : 0; };
        std::unique_ptr<LayerThread> *chosen = &mThreads.front();
        for (std::unique_ptr<LayerThread> &slot : mThreads) {
            if (stations(slot) < stations(*chosen))
                chosen = &slot;
        }
        if (!*chosen) {
            *chosen = std::make_unique<LayerThread>();
            (*chosen)->start();
        }
        ++(*chosen)->stations;
        return chosen->get();
    }

    void release(LayerThread *thread)
    {
        const TracedLocker lock(&mMutexThreads, "mMutexThreads", kTraceLocks);
        for (std::unique_ptr<LayerThread> &slot : mThreads) {
            if (slot.get() != thread)
                continue;
            if (--slot->stations == 0) {
                slot->quit();
                slot->wait();
                slot.reset();
            }
            return;
        }
    }

private:
    LayerThreads() : mThreads(size_t(std::max(1, QThread::idealThreadCount()))) {}

    // mMutexThreads guards the slots and their station counts; a thread is
    // ended under it, which needs nothing else.
    QMutex mMutexThreads;
    std::vector<std::unique_ptr<LayerThread>> mThreads;
};

// Runs work on thread and waits for it; at once when called there.
template <typename Work> auto runOn(LayerThread *thread, Work work) -> decltype(work())
{
    using Result = decltype(work());
    if (QThread::currentThread() == thread)
        return work();
    std::promise<Result> done;
    std::future<Result> result = done.get_future();
    QMetaObject::invokeMethod(
        thread->anchor(), [&work, &done] { done.set_value(work()); }, Qt::QueuedConnection);
    return result.get();
}

} // namespace

// ---------------------------------------------------------------- Slave

Slave::Slave(int lowPrioQueueSize, int highPrioQueueSize)
{
    (void)highPrioQueueSize; // replies on a connection are never dropped
    mConfig.lowPrioQueueSize = lowPrioQueueSize > 0 ? lowPrioQueueSize : 1;
}

Slave::~Slave()
{
    stop();
}

void Slave::start()
{
    if (mLayer)
        return;
    LayerThread *layer = LayerThreads::instance().acquire();
    const SlaveConfig config = mConfig;
    const bool ok = runOn(layer, [this, &config] {
        auto server = std::make_unique<Server>(*this, config);
        if (!server->listen())
            return false;
        const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
        mServer = server.release();
        // Whatever was handed over before the start goes to the buffer.
        mDrainPosted = true;
        Server *started = mServer;
        QMetaObject::invokeMethod(
            started, [started] { started->drainEnqueued(); }, Qt::QueuedConnection);
        return true;
    });
    if (ok)
        mLayer = layer;
    else
        LayerThreads::instance().release(layer);
    mRunning = ok;
}

void Slave::stop()
{
    if (!mLayer)
        return;
    runOn(mLayer, [this] {
        Server *server = nullptr;
        {
            const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
            server = mServer;
            mServer = nullptr;
            mDrainPosted = false;
        }
        // Its connections, their sockets and timers go with it, and what was
        // still posted to any of them.
        delete server;
        return true;
    });
    LayerThreads::instance().release(mLayer);
    mLayer = nullptr;
    mRunning = false;
    mOpenConnections = 0;
    mQueuedOnServer = 0;
}

int Slave::queuedAsdus()
{
    const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
    return int(mEnqueued.size()) + mQueuedOnServer.load();
}

void Slave::enqueue(const QByteArray &asdu)
{
    const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
    mEnqueued.push_back(asdu);
    if (!mServer) {
        // Not running: keep what a started connection would get, bounded.
        while (int(mEnqueued.size()) > mConfig.lowPrioQueueSize)
            mEnqueued.pop_front();
        return;
    }
    if (!mDrainPosted) {
        mDrainPosted = true;
        Server *server = mServer;
        QMetaObject::invokeMethod(
            server, [server] { server->drainEnqueued(); }, Qt::QueuedConnection);
    }
}

bool Slave::sendTo(uint64_t connectionId, const QByteArray &asdu)
{
    const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
    if (!mServer)
        return false;
    Server *server = mServer;
    // Posted to the server: a Server destroyed before the call drops it.
    QMetaObject::invokeMethod(
        server, [server, connectionId, asdu] { server->sendTo(connectionId, asdu); }, Qt::QueuedConnection);
    return true;
}

std::deque<QByteArray> Slave::takeEnqueued()
{
    const TracedLocker lock(&mMutexEnqueued, "mMutexEnqueued", kTraceLocks);
    std::deque<QByteArray> taken;
    taken.swap(mEnqueued);
    mDrainPosted = false;
    return taken;
}

// ---------------------------------------------------------------- Server

Server::Server(Slave &slave, const SlaveConfig &config) : mSlave(slave), mConfig(config)
{
    mCounting.setInterval(1000);
    connect(&mCounting, &QTimer::timeout, this, &Server::countQueued);
    if (mConfig.maxConnections <= 0 || mConfig.maxConnections > kMaxConnections)
        mConfig.maxConnections = kMaxConnections;
    const bool groups = mConfig.mode == CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS;
    mGroups.resize(groups ? std::max<size_t>(1, mConfig.groups.size()) : 1);
}

int Server::groupFor(const QString &peer) const
{
    if (mConfig.mode != CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS)
        return 0;
    QHostAddress address(peer);
    int first = -1;
    for (size_t g = 0; g < mConfig.groups.size(); ++g) {
        bool listed = false;
        for (const auto &net : mConfig.groups[g])
            listed = listed || address.isInSubnet(net);
        if (!listed)
            continue;
        bool taken = false;
        for (const Connection *c : mConnections)
            taken = taken || (c->group() == int(g) && !c->isClosing());
        if (!taken)
            return int(g);
        if (first < 0)
            first = int(g);
    }
    return first;
}

Server::~Server()
{
    // Close every client; the connections are children and go with us.
    const auto handshakes = mHandshakes;
    for (TlsHandshake *h : handshakes)
        h->abandon();
    const auto connections = mConnections;
    for (Connection *c : connections)
        c->close("stop");
    mSlave.mOpenConnections = 0;
}

bool Server::listen()
{
    if (mConfig.tls)
        mTlsConfiguration = serverConfiguration(*mConfig.tls);
    // A port outside 1-65535 is a setting error, never "any free port".
    if (mConfig.port < 1 || mConfig.port > 65535)
        return false;
    QHostAddress address(QHostAddress::Any);
    if (!mConfig.address.isEmpty() && !address.setAddress(mConfig.address))
        return false; // not an address: the station does not run
    // When the system refuses to accept (no descriptor left), the loop sleeps
    // and tries again a while later; the master waits in the system's queue
    // meanwhile, rather than the station taking no master for good.
    mListener = new AcceptLoop([this](qintptr descriptor) { accepted(descriptor); }, this);
    mListener->setRetryMs(kAcceptRetryMs);
    return mListener->listen(address, quint16(mConfig.port));
}

void Server::accepted(qintptr descriptor)
{
    // With TLS the socket stays unencrypted for now, so that the station can
    // look at the peer before the handshake.
    QTcpSocket *socket = mConfig.tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    // A peer the station does not serve is closed before it can take the
    // place of another connection.
    const QString peer = peerText(socket);
    const bool refused =
        mConfig.connectionRequestHandler &&
        !mConfig.connectionRequestHandler(mConfig.connectionRequestParameter, peer.toUtf8().constData());
    const int group = refused ? -1 : groupFor(peer);
    const bool full = int(mConnections.size() + mHandshakes.size()) >= mConfig.maxConnections;
    if (group < 0 || (full && !makeRoom())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (mConfig.tls) {
        // The APDU layer starts once the master has shown its certificate.
        auto *handshake = new TlsHandshake(*this, static_cast<QSslSocket *>(socket), peer, mTlsConfiguration,
                                           mConfig.apci.tlsHandshakeMs > 0 ? mConfig.apci.tlsHandshakeMs
                                                                           : mConfig.apci.tlsHandshake * 1000);
        handshake->setParent(this);
        mHandshakes.push_back(handshake);
        handshake->begin();
        return;
    }
    serve(socket, peer, group);
}

void Server::serve(QTcpSocket *socket, const QString &peer, int group)
{
    serve(std::make_unique<SocketLink>(socket), peer, group);
}

Connection *Server::serve(std::unique_ptr<LinkIo> io, const QString &peer, int group)
{
    auto *connection = new Connection(*this, std::move(io), peer);
    connection->setGroup(group);
    connection->setParent(this);
    mConnections.push_back(connection);
    mSlave.mOpenConnections = int(mConnections.size());
    return connection;
}

void Server::forgetHandshake(TlsHandshake *handshake)
{
    mHandshakes.erase(std::remove(mHandshakes.begin(), mHandshakes.end(), handshake), mHandshakes.end());
}

void Server::tlsEstablished(TlsHandshake *handshake, QSslSocket *socket, const QString &peer)
{
    forgetHandshake(handshake);
    // The group is chosen now, among the connections being served.
    serve(socket, peer, std::max(0, groupFor(peer)));
}

void Server::tlsRefused(TlsHandshake *handshake, const QString &peer, const QString &reason)
{
    forgetHandshake(handshake);
    if (mConfig.tlsRefusedHandler)
        mConfig.tlsRefusedHandler(mConfig.tlsRefusedParameter, peer.toUtf8().constData(), reason.toUtf8().constData());
}

QString Server::peerText(const QTcpSocket *socket)
{
    QHostAddress peer = socket->peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        peer = QHostAddress(v4);
    return peer.toString();
}

bool Server::makeRoom()
{
    if (!mHandshakes.empty()) {
        TlsHandshake *oldest = mHandshakes.front();
        forgetHandshake(oldest);
        oldest->abandon();
        return true;
    }
    // mConnections is in the order of acceptance: the first match is the oldest.
    for (Connection *c : mConnections) {
        if (!c->wasEverStarted() && !c->isClosing()) {
            c->close("gives way to a new connection");
            return true;
        }
    }
    return false;
}

void Server::sendTo(uint64_t connectionId, const QByteArray &asdu)
{
    for (Connection *c : mConnections) {
        if (c->id() == connectionId) {
            c->send(asdu, false);
            return;
        }
    }
}

void Server::drainEnqueued()
{
    std::deque<QByteArray> taken = mSlave.takeEnqueued();
    if (!taken.empty())
        armCounting();
    for (QByteArray &asdu : taken) {
        if (groupsShareData()) {
            // Every group gets it: its started connection, or its buffer.
            for (Group &group : mGroups) {
                Connection *active = group.active;
                if (active && active->isStarted() && active->send(asdu, true))
                    continue;
                group.buffered.push_back(asdu);
                while (int(group.buffered.size()) > mConfig.lowPrioQueueSize)
                    group.buffered.pop_front(); // oldest dropped
            }
            continue;
        }
        bool delivered = false;
        const auto connections = mConnections; // a send may close one
        for (Connection *c : connections) {
            if (c->isStarted())
                delivered = c->send(asdu, true) || delivered;
        }
        if (!delivered) {
            std::deque<QByteArray> &buffered = mGroups.front().buffered;
            buffered.push_back(std::move(asdu));
            while (int(buffered.size()) > mConfig.lowPrioQueueSize)
                buffered.pop_front(); // oldest dropped
        }
    }
}

void Server::countQueued()
{
    int queued = 0;
    for (const Group &group : mGroups)
        queued += int(group.buffered.size());
    for (const Connection *c : mConnections)
        queued += c->queuedCount();
    mSlave.mQueuedOnServer = queued;
    // Counts only go up through armCounting: with nothing held, the thread
    // need not wake for this.
    if (queued == 0)
        mCounting.stop();
}

void Server::keepBuffered(Group &group, std::deque<QByteArray> front)
{
    // Older entries first, then the buffer; bounded, oldest dropped.
    for (auto &asdu : group.buffered)
        front.push_back(std::move(asdu));
    group.buffered.swap(front);
    while (int(group.buffered.size()) > mConfig.lowPrioQueueSize)
        group.buffered.pop_front();
    if (!group.buffered.empty())
        armCounting();
}

void Server::connectionStarted(Connection *connection)
{
    std::deque<QByteArray> handOver;
    Group &group = mGroups.at(groupsShareData() ? size_t(connection->group()) : 0);
    if (groupsShareData()) {
        if (group.active && group.active != connection) {
            // Takeover within the group: the spontaneous ASDUs the old
            // connection had not got acknowledged go out again on the new
            // one, before the buffer.
            Connection *old = group.active;
            group.active = nullptr;
            handOver = old->takeSpontaneous();
            old->close("another connection started");
        }
        group.active = connection;
    }
    for (auto &asdu : group.buffered)
        handOver.push_back(std::move(asdu));
    group.buffered.clear();
    for (auto &asdu : handOver)
        connection->send(asdu, true);
}

void Server::connectionStopped(Connection *connection, std::deque<QByteArray> retained)
{
    if (groupsShareData()) {
        Group &group = mGroups.at(size_t(connection->group()));
        if (connection != group.active)
            return;
        group.active = nullptr;
        keepBuffered(group, std::move(retained));
    }
}

void Server::connectionClosed(Connection *connection)
{
    if (groupsShareData() && connection == mGroups.at(size_t(connection->group())).active)
        connectionStopped(connection, connection->takeSpontaneous());
    mConnections.erase(std::remove(mConnections.begin(), mConnections.end(), connection), mConnections.end());
    mSlave.mOpenConnections = int(mConnections.size());
}

// ---------------------------------------------------------------- TlsHandshake

TlsHandshake::TlsHandshake(Server &server, QSslSocket *socket, const QString &peer,
                           const QSslConfiguration &configuration, int timeoutMs)
    : mServer(server), mSocket(socket), mPeer(peer), mTimeoutMs(timeoutMs)
{
    mSocket->setParent(this);
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this,
            [this] { refuse(QStringLiteral("handshake not completed within %1 ms").arg(mTimeoutMs)); });
    connect(mSocket, &QSslSocket::encrypted, this, &TlsHandshake::onEncrypted);
    // Errors in the master's certificate are never ignored: the first report
    // closes the connection, with every error found.
    connect(mSocket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError> &errors) {
                QStringList texts;
                for (const QSslError &e : errors)
                    texts.append(e.errorString());
                refuse(texts.join(QStringLiteral(", ")));
            });
    connect(mSocket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        refuse(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the master")
                                                               : mSocket->errorString());
    });
    connect(mSocket, &QAbstractSocket::disconnected, this, [this] { refuse(QStringLiteral("closed by the master")); });
    mSocket->setSslConfiguration(configuration);
}

void TlsHandshake::begin()
{
    mTimeout.start(mTimeoutMs);
    mSocket->startServerEncryption();
}

bool TlsHandshake::end()
{
    if (mEnded)
        return false;
    mEnded = true;
    mTimeout.stop();
    mSocket->disconnect(this);
    deleteLater();
    return true;
}

void TlsHandshake::abandon()
{
    if (end())
        mSocket->abort();
}

void TlsHandshake::refuse(const QString &reason)
{
    if (!end())
        return;
    mSocket->abort();
    mServer.tlsRefused(this, mPeer, reason);
}

void TlsHandshake::onEncrypted()
{
    if (end())
        mServer.tlsEstablished(this, mSocket, mPeer); // the connection takes the socket
}

// ---------------------------------------------------------------- Connection

Connection::Connection(Server &server, std::unique_ptr<LinkIo> io, const QString &peerAddress)
    : mServer(server), mIo(std::move(io)), mApci(server.config().apci), mId(nextConnectionId()),
      mPeerAddress(peerAddress)
{
    mIo->attach(this);
    mIo->startTimer(LinkIo::Timer::T3, timeoutMs(mApci.t3, mApci.t3Ms));
    mIo->startTimer(LinkIo::Timer::StartWait, timeoutMs(mApci.startWait, mApci.startWaitMs));
}

Connection::~Connection() = default;

void Connection::close(const char *reason)
{
    (void)reason;
    if (mClosing)
        return;
    mClosing = true;
    for (const LinkIo::Timer t : {LinkIo::Timer::T1, LinkIo::Timer::T2, LinkIo::Timer::T3, LinkIo::Timer::StartWait})
        mIo->stopTimer(t);
    mServer.connectionClosed(this);
    mQueue.clear();
    mUnacked.clear();
    mIo->abort();
    deleteLater();
}

bool Connection::send(const QByteArray &asdu, bool spontaneous)
{
    if (mClosing || asdu.isEmpty() || asdu.size() > kMaxAsduSize)
        return false;
    if (!spontaneous)
        ++mSentByHandler;
    mQueue.push_back({asdu, spontaneous});
    mServer.armCounting();
    if (int(mQueue.size()) > kMaxBacklog) {
        // A client that does not acknowledge cannot make us hold unbounded data.
        close("backlog");
        return true; // handed over; spontaneous ones went back to the server
    }
    trySend();
    return true;
}

std::deque<QByteArray> Connection::takeSpontaneous()
{
    std::deque<QByteArray> taken;
    for (Sent &s : mUnacked)
        if (s.spontaneous)
            taken.push_back(s.asdu);
    std::deque<Outgoing> rest;
    for (Outgoing &o : mQueue) {
        if (o.spontaneous)
            taken.push_back(std::move(o.asdu));
        else
            rest.push_back(std::move(o));
    }
    mQueue.swap(rest);
    for (Sent &s : mUnacked)
        s.spontaneous = false; // handed over: not handed back twice
    return taken;
}

void Connection::trySend()
{
    bool sent = false;
    while (mStarted && !mStopPending && !mClosing && int(mUnacked.size()) < mApci.k && !mQueue.empty()) {
        Outgoing o = std::move(mQueue.front());
        mQueue.pop_front();
        mIo->write(apci::iFrame(mVs, mVr, o.asdu));
        mUnacked.push_back({std::move(o.asdu), o.spontaneous, mIo->elapsedMs()});
        mVs = (mVs + 1) % apci::kSeqModulo;
        sent = true;
    }
    if (sent) {
        mUnackedRx = 0; // every I-frame carries N(R) = V(R)
        mIo->stopTimer(LinkIo::Timer::T2);
        rearmT1();
    }
}

void Connection::sendS()
{
    mIo->write(apci::sFrame(mVr));
    mUnackedRx = 0;
    mIo->stopTimer(LinkIo::Timer::T2);
}

void Connection::rearmT1()
{
    const qint64 t1 = timeoutMs(mApci.t1, mApci.t1Ms);
    qint64 deadline = std::numeric_limits<qint64>::max();
    if (!mUnacked.empty())
        deadline = mUnacked.front().sentAt + t1;
    if (mTestFrPending)
        deadline = std::min(deadline, mTestFrSentAt + t1);
    if (deadline == std::numeric_limits<qint64>::max()) {
        mIo->stopTimer(LinkIo::Timer::T1);
        return;
    }
    mIo->startTimer(LinkIo::Timer::T1, int(std::max<qint64>(0, deadline - mIo->elapsedMs())));
}

void Connection::onT1()
{
    const qint64 t1 = timeoutMs(mApci.t1, mApci.t1Ms);
    const qint64 now = mIo->elapsedMs();
    if ((!mUnacked.empty() && now - mUnacked.front().sentAt >= t1) || (mTestFrPending && now - mTestFrSentAt >= t1)) {
        close("t1");
        return;
    }
    rearmT1();
}

void Connection::onT2()
{
    if (mUnackedRx > 0 && !mClosing)
        sendS();
}

void Connection::onT3()
{
    if (mClosing)
        return;
    if (!mTestFrPending) {
        mIo->write(apci::uFrame(apci::kTestFrAct));
        mTestFrPending = true;
        mTestFrSentAt = mIo->elapsedMs();
        rearmT1();
    }
    mIo->startTimer(LinkIo::Timer::T3, timeoutMs(mApci.t3, mApci.t3Ms));
}

void Connection::onStartWait()
{
    if (!mEverStarted)
        close("no STARTDT act");
}

void Connection::timerExpired(LinkIo::Timer timer)
{
    switch (timer) {
    case LinkIo::Timer::T1:
        onT1();
        return;
    case LinkIo::Timer::T2:
        onT2();
        return;
    case LinkIo::Timer::T3:
        onT3();
        return;
    case LinkIo::Timer::StartWait:
        onStartWait();
        return;
    }
}

void Connection::received(const QByteArray &bytes)
{
    if (mClosing)
        return;
    mRx.append(bytes);
    int pos = 0;
    while (!mClosing && mRx.size() - pos >= 2) {
        if (uint8_t(mRx.at(pos)) != apci::kStart) {
            close("no start octet");
            return;
        }
        const int length = uint8_t(mRx.at(pos + 1));
        if (length < apci::kMinLength || length > apci::kMaxLength) {
            close("length");
            return;
        }
        if (mRx.size() - pos < 2 + length)
            break;
        const QByteArray frame = mRx.mid(pos + 2, length);
        pos += 2 + length;
        mIo->startTimer(LinkIo::Timer::T3, timeoutMs(mApci.t3, mApci.t3Ms)); // any received frame
        if (!handleFrame(frame)) {
            close("malformed or out of order");
            return;
        }
    }
    if (!mClosing)
        mRx.remove(0, pos);
}

bool Connection::handleFrame(const QByteArray &frame)
{
    const uint8_t c1 = uint8_t(frame.at(0));
    const uint8_t c2 = uint8_t(frame.at(1));
    const uint8_t c3 = uint8_t(frame.at(2));
    const uint8_t c4 = uint8_t(frame.at(3));
    if ((c1 & 0x01) == 0) {
        // I-format
        if ((c3 & 0x01) != 0 || frame.size() <= apci::kControlSize)
            return false;
        if (!mStarted)
            return false; // no I-frame before STARTDT
        const int ns = (c1 >> 1) | (c2 << 7);
        const int nr = (c3 >> 1) | (c4 << 7);
        if (ns != mVr)
            return false;
        if (!acknowledge(nr))
            return false;
        std::optional<Asdu> asdu = Asdu::parse(frame.mid(apci::kControlSize));
        if (!asdu)
            return false;
        mVr = (mVr + 1) % apci::kSeqModulo;
        if (++mUnackedRx >= mApci.w)
            sendS();
        else if (!mIo->isTimerActive(LinkIo::Timer::T2))
            mIo->startTimer(LinkIo::Timer::T2, timeoutMs(mApci.t2, mApci.t2Ms));
        sCS101_ASDU received{std::move(*asdu)};
        dispatch(received);
        return true;
    }
    if ((c1 & 0x03) == 0x01) {
        // S-format
        if (frame.size() != apci::kControlSize || c1 != 0x01 || c2 != 0 || (c3 & 0x01) != 0)
            return false;
        return acknowledge((c3 >> 1) | (c4 << 7));
    }
    // U-format
    if (frame.size() != apci::kControlSize || c2 != 0 || c3 != 0 || c4 != 0)
        return false;
    return handleU(c1);
}

bool Connection::handleU(uint8_t function)
{
    switch (function) {
    case apci::kStartDtAct:
        mIo->write(apci::uFrame(apci::kStartDtCon));
        mStopPending = false;
        mEverStarted = true;
        mIo->stopTimer(LinkIo::Timer::StartWait);
        if (!mStarted) {
            mStarted = true;
            mServer.connectionStarted(this);
        }
        trySend();
        return true;
    case apci::kStopDtAct:
        if (!mStarted) {
            mIo->write(apci::uFrame(apci::kStopDtCon));
            return true;
        }
        mStopPending = true;
        if (mUnacked.empty())
            finishStop();
        return true;
    case apci::kTestFrAct:
        mIo->write(apci::uFrame(apci::kTestFrCon));
        return true;
    case apci::kTestFrCon:
        mTestFrPending = false;
        rearmT1();
        return true;
    case apci::kStartDtCon:
    case apci::kStopDtCon:
        return true; // a confirmation we never asked for: ignored
    default:
        return false;
    }
}

void Connection::finishStop()
{
    if (mUnackedRx > 0)
        sendS();
    mIo->write(apci::uFrame(apci::kStopDtCon));
    mStarted = false;
    mStopPending = false;
    std::deque<QByteArray> retained = takeSpontaneous();
    mServer.connectionStopped(this, std::move(retained));
}

bool Connection::acknowledge(int nr)
{
    const int oldest = seqDiff(mVs, int(mUnacked.size()));
    const int count = seqDiff(nr, oldest);
    if (count > int(mUnacked.size()))
        return false; // acknowledges a frame never sent
    if (count == 0)
        return true;
    mUnacked.erase(mUnacked.begin(), mUnacked.begin() + count);
    rearmT1();
    if (mStopPending && mUnacked.empty()) {
        finishStop();
        return true;
    }
    trySend();
    return true;
}

void Connection::mirror(const Asdu &received, int cause)
{
    Asdu reply = received;
    reply.setCause(cause);
    reply.setNegative(true);
    send(reply.encode(), false);
}

void Connection::dispatch(sCS101_ASDU &received)
{
    const Asdu &asdu = received.asdu;
    const SlaveConfig &cfg = mServer.config();
    const quint64 before = mSentByHandler;
    if (asdu.typeId() == C_IC_NA_1) {
        if (asdu.cause() != CS101_COT_ACTIVATION && asdu.cause() != CS101_COT_DEACTIVATION) {
            mirror(asdu, CS101_COT_UNKNOWN_COT);
            return;
        }
        if (cfg.commonAddress != 0 && asdu.ca() != cfg.commonAddress && asdu.ca() != CS101_CA_BROADCAST) {
            mirror(asdu, CS101_COT_UNKNOWN_CA);
            return;
        }
        const std::optional<InfoObject> qoi = asdu.element(0);
        if (!qoi || qoi->ioa() != 0) {
            mirror(asdu, CS101_COT_UNKNOWN_IOA);
            return;
        }
        bool handled = false;
        if (cfg.interrogationHandler)
            handled =
                cfg.interrogationHandler(cfg.interrogationParameter, this, &received, uint8_t(qoi->element().at(0)));
        if (!handled && mSentByHandler == before && !mClosing)
            mirror(asdu, asdu.cause() == CS101_COT_ACTIVATION ? CS101_COT_ACTIVATION_CON : CS101_COT_DEACTIVATION_CON);
        return;
    }
    const int causeBefore = asdu.cause();
    bool handled = false;
    if (cfg.asduHandler)
        handled = cfg.asduHandler(cfg.asduParameter, this, &received);
    if (!handled && mSentByHandler == before && !mClosing) {
        // Not handled and not answered: mirrored negatively, with the cause
        // the handler set, or unknown type.
        const int cause = received.asdu.cause() != causeBefore ? received.asdu.cause() : int(CS101_COT_UNKNOWN_TYPE_ID);
        mirror(received.asdu, cause);
    }
}

} // namespace cs104
