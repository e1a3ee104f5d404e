#include "tcpserver.h"

#include "debuglog.h"
#include "modemtexts.h"
#include "socketthread.h"
#include "tracedlocker.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpSocket>

#include <memory>

namespace {
constexpr bool kTraceLocks = TraceSwitch::TcpServerLocks;

// A connection nobody will serve: closed at once.
void closeUnserved(qintptr descriptor)
{
    QTcpSocket socket;
    if (socket.setSocketDescriptor(descriptor))
        socket.abort();
}
} // namespace

TcpServer::TcpServer(const QString &name, QObject *parent)
    : QTcpServer(parent), mName(name), mAcceptLoop([this](qintptr descriptor) { incomingConnection(descriptor); })
{
    mAcceptLoop.setRetryMs(defaultAcceptRetryMs);
    // The loop has stopped accepting for a while; the connections wait in
    // the system's queue until it tries again.
    connect(&mAcceptLoop, &AcceptLoop::acceptFailed, this, &TcpServer::reportAcceptFailure);
}

void TcpServer::setMaxUnauthenticated(int count)
{
    mMaxUnauthenticated = count;
}

void TcpServer::setAcceptRetryMs(int ms)
{
    mAcceptLoop.setRetryMs(ms);
}

TcpServer::~TcpServer()
{
    trace(QStringLiteral(": TcpServer::destructor - start"));
    mDestroying = true;
    close();

    QList<SocketThread *> threads;
    {
        const TracedLocker locker(&mMutexAllSocketThread, "mMutexAllSocketThread", kTraceLocks);
        threads = mAllSocketThread;
        for (SocketThread *thread : qAsConst(threads))
            thread->setStopAndDel();
    }

    // Every listed thread is alive: deletions happen only in this thread and
    // remove the thread from the list (imDestructor). Wait for each to end,
    // then delete it here; a deletion already scheduled for it is dropped
    // with the object.
    for (SocketThread *thread : qAsConst(threads))
        thread->wait();
    for (SocketThread *thread : qAsConst(threads))
        delete thread;
    trace(QStringLiteral(": TcpServer::destructor - stop"));
}

void TcpServer::trace(const QString &text) const
{
    if (TraceSwitch::TcpServerMethods && DebugLog::enabled())
        writeDebugLog(mName + text);
}

void TcpServer::setTcpPort(int port)
{
    mPort = port;
}

bool TcpServer::StartServer()
{
    trace(QStringLiteral(": TcpServer::StartServer - start"));
    const bool ok = mAcceptLoop.listen(QHostAddress::Any, static_cast<quint16>(mPort), backlog);
    if (ok)
        trace(QStringLiteral(": Listening... \n\tTcpPort = ") + QString::number(serverPort()));
    else
        trace(QStringLiteral(": Error start Server: ") + errorString());
    trace(QStringLiteral(": TcpServer::StartServer - stop"));
    return ok;
}

void TcpServer::incomingConnection(qintptr socketDescriptor)
{
    if (mDestroying) {
        trace(QStringLiteral(": TcpServer::incomingConnection - Stop!!! Use Destructor"));
        closeUnserved(socketDescriptor);
        return;
    }
    trace(QStringLiteral(": Connecting: ") + QString::number(socketDescriptor));
    const int unauthenticated = countUnauthenticated();
    if (unauthenticated >= mMaxUnauthenticated) {
        trace(QStringLiteral(": TcpServer::incomingConnection - too many connections not through the challenge, "
                             "closed: ") +
              QString::number(socketDescriptor));
        closeUnserved(socketDescriptor);
        return;
    }
    // A thread that cannot get its wake-up descriptor ends the process, and a
    // modem that identifies starts threads for its object too: the
    // connection goes instead while descriptors are short.
    if (!FileLimits::haveSpareDescriptors(descriptorsToServe(unauthenticated))) {
        closeUnserved(socketDescriptor);
        reportAcceptFailure(ModemTexts::outOfDescriptors());
        return;
    }

    SocketThread *thread = addConnection(socketDescriptor);
    mStartingThreads.ref();
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        mStartingThreads.deref();
        // The system has no thread for it: it goes, the server stays.
        {
            const TracedLocker locker(&mMutexAllSocketThread, "mMutexAllSocketThread", kTraceLocks);
            mAllSocketThread.removeOne(thread);
            mSocketThreadByDesc.remove(socketDescriptor, thread);
            mMaybeUnauthenticated.remove(thread);
        }
        delete thread;
        closeUnserved(socketDescriptor);
        reportAcceptFailure(ModemTexts::noThread());
        return;
    }
    // The threads still starting count as holding their descriptors in the
    // check above; wait only when too many of them are starting at once.
    while (mStartingThreads.loadAcquire() >= maxStartingThreads) {
        if (!mThreadStarted.tryAcquire(1, startWaitMs))
            break;
    }
    // One connection let through by a descriptor freed for a moment does not
    // end a shortage: it ends once there is room for more than this one.
    if (mAcceptFailing && FileLimits::haveSpareDescriptors(spareDescriptors + descriptorsToServe(unauthenticated + 1)))
        mAcceptFailing = false;
}

SocketThread *TcpServer::addConnection(qintptr descriptor)
{
    auto *thread = new SocketThread(descriptor, this);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &SocketThread::imDestructor, this, [this, thread](qintptr) {
        // By identity: a newer connection may carry the same descriptor.
        const TracedLocker locker(&mMutexAllSocketThread, "mMutexAllSocketThread", kTraceLocks);
        for (int i = 0; i < mAllSocketThread.size(); ++i) {
            if (mAllSocketThread.at(i) == thread) {
                mAllSocketThread.removeAt(i);
                break;
            }
        }
        mSocketThreadByDesc.remove(thread->socketDescriptor(), thread);
        mMaybeUnauthenticated.remove(thread);
    });
    connect(thread, &SocketThread::socketReady, this, &TcpServer::newSocket, Qt::QueuedConnection);
    // Emitted in the new thread once its event dispatcher, and so its
    // wake-up descriptor, exists.
    connect(
        thread, &QThread::started, this,
        [this] {
            mStartingThreads.deref();
            mThreadStarted.release();
        },
        Qt::DirectConnection);

    // Listed before it starts, so that a fast socketReady always finds it.
    {
        const TracedLocker locker(&mMutexAllSocketThread, "mMutexAllSocketThread", kTraceLocks);
        mAllSocketThread.append(thread);
        mSocketThreadByDesc.insert(descriptor, thread);
        mMaybeUnauthenticated.insert(thread);
    }
    return thread;
}

int TcpServer::descriptorsToServe(int unauthenticated) const
{
    // The new connection's thread, its object's once it identifies, and the
    // objects of the connections still before the challenge.
    return spareDescriptors + mStartingThreads.loadAcquire() + objectDescriptors * (unauthenticated + 1);
}

int TcpServer::countUnauthenticated()
{
    int count = 0;
    {
        const TracedLocker locker(&mMutexAllSocketThread, "mMutexAllSocketThread", kTraceLocks);
        // A thread that has passed the challenge or ended never counts again.
        for (auto it = mMaybeUnauthenticated.begin(); it != mMaybeUnauthenticated.end();) {
            SocketThread *thread = *it;
            if (!thread->isAuthenticated() && !thread->isStopAndDel() && !thread->isStop()) {
                ++count;
                ++it;
            } else {
                it = mMaybeUnauthenticated.erase(it);
            }
        }
    }
    return count;
}

void TcpServer::reportAcceptFailure(const QString &reason)
{
    // Writing the line takes a descriptor too: the reserve lends its own.
    mReserve.release();
    trace(QStringLiteral(": TcpServer::incomingConnection - error: ") + reason);
    if (!mAcceptFailing)
        emit signal_acceptFailed(reason);
    mAcceptFailing = true;
    mReserve.retake();
}

SocketThread *TcpServer::LockMutexAndGetSocketOnDesc(qintptr descriptor)
{
    lockMutex(&mMutexAllSocketThread, QStringLiteral("mMutexAllSocketThread"), kTraceLocks);
    // A connection that has ended keeps its descriptor number until its
    // object is deleted, while the system may already have given the number
    // to a new connection: skip ended ones. Of the live ones (at most one,
    // as the system gives a number to one open socket at a time) the oldest
    // wins, as in a walk of the list.
    SocketThread *found = nullptr;
    for (auto it = mSocketThreadByDesc.constFind(descriptor);
         it != mSocketThreadByDesc.constEnd() && it.key() == descriptor; ++it) {
        SocketThread *thread = it.value();
        if (!thread->isStopAndDel() && !thread->isStop() && (!found || thread->serial() < found->serial()))
            found = thread;
    }
    return found;
}

void TcpServer::UnlockMutex()
{
    unlockMutex(&mMutexAllSocketThread, QStringLiteral("mMutexAllSocketThread"), kTraceLocks);
}

void TcpServer::StopAndDelSocket(qintptr descriptor)
{
    const SocketOnDesc lent(this, descriptor);
    if (SocketThread *thread = lent.get())
        thread->setStopAndDel();
}
