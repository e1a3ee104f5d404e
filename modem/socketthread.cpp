#include "socketthread.h"

#include "debuglog.h"
#include "modemlinkwords.h"
#include "tcpserver.h"
#include "tracedlocker.h"
#include "trafficcounters.h"
#include "workerloop.h"

#include <QAtomicInt>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
QAtomicInt gCheckIntervalMs(SocketThread::defaultCheckIntervalMs);
QAtomicInt gAnswerWaitMs(SocketThread::defaultAnswerWaitMs);
QAtomicInt gChunkWaitMs(SocketThread::defaultChunkWaitMs);
QAtomicInt gChallengeDeadlineMs(SocketThread::defaultChallengeDeadlineMs);

QAtomicInteger<quint64> gNextSerial(1);

constexpr bool kTraceLocks = TraceSwitch::TcpServerLocks;
} // namespace

void SocketThread::setTimings(int checkIntervalMs, int answerWaitMs, int chunkWaitMs)
{
    gCheckIntervalMs.storeRelaxed(checkIntervalMs);
    gAnswerWaitMs.storeRelaxed(answerWaitMs);
    gChunkWaitMs.storeRelaxed(chunkWaitMs);
}

int SocketThread::checkIntervalMs()
{
    return gCheckIntervalMs.loadRelaxed();
}

int SocketThread::answerWaitMs()
{
    return gAnswerWaitMs.loadRelaxed();
}

int SocketThread::chunkWaitMs()
{
    return gChunkWaitMs.loadRelaxed();
}

void SocketThread::setChallengeDeadlineMs(int ms)
{
    gChallengeDeadlineMs.storeRelaxed(ms);
}

int SocketThread::challengeDeadlineMs()
{
    return gChallengeDeadlineMs.loadRelaxed();
}

SocketThread::SocketThread(qintptr descriptor, TcpServer *server)
    : QThread(server), mServer(server), mDescriptor(descriptor), mSerial(gNextSerial.fetchAndAddRelaxed(1)),
      mWorker(this, kTraceLocks)
{
    setStackSize(WorkerLoop::perLinkStackSize);
}

SocketThread::~SocketThread()
{
    trace(QStringLiteral(" -> Socket::destructor - start"));
    // The owner deletes a thread only after it has finished; wait() covers the
    // last instructions of QThread's own exit path.
    wait();
    emit imDestructor(mDescriptor);
    trace(QStringLiteral(" -> Socket::destructor - stop"));
}

QString SocketThread::tracePrefix() const
{
    return (mServer ? mServer->name() : QString()) + QStringLiteral(" -> SocketThread: ") +
           QString::number(mDescriptor);
}

bool SocketThread::tracing()
{
    return TraceSwitch::TcpServerMethods && DebugLog::enabled();
}

void SocketThread::trace(const QString &text) const
{
    if (tracing())
        writeDebugLog(tracePrefix() + text);
}

void SocketThread::traceIf(bool traced, const QString &text) const
{
    // writeDebugLog looks at the file again: a trace switched off since
    // the start of the call writes nothing.
    if (traced)
        writeDebugLog(tracePrefix() + text);
}

bool SocketThread::writeData(const QByteArray &data, int sizeAnswer, quint64 request)
{
    if (!queueData(data, sizeAnswer, request))
        return false;
    WorkerLoop::wake(this);
    return true;
}

bool SocketThread::queueData(const QByteArray &data, int sizeAnswer, quint64 request)
{
    const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
    int dataFrames = 0;
    for (const structWriteData &entry : qAsConst(mWriteQueue))
        if (!entry.isCheck)
            ++dataFrames;
    if (dataFrames >= maxQueuedFrames)
        return false;
    structWriteData entry;
    entry.isCheck = false;
    entry.sent = false;
    entry.data = QByteArray(1, ModemLink::markerData) + data;
    entry.waitAnswer = sizeAnswer > 0;
    entry.expectedSize = sizeAnswer + 1;
    entry.request = request;
    mWriteQueue.append(entry);
    return true;
}

bool SocketThread::isRun()
{
    return mWorker.isRun();
}

bool SocketThread::isStop()
{
    return mWorker.isStop();
}

void SocketThread::setStop()
{
    mWorker.requestStop();
}

bool SocketThread::isStopAndDel()
{
    const TracedLocker locker(&mMutexStopAndDel, "mMutexStopAndDel", kTraceLocks);
    return mStopAndDel;
}

void SocketThread::setStopAndDel()
{
    {
        const TracedLocker locker(&mMutexStopAndDel, "mMutexStopAndDel", kTraceLocks);
        mStopAndDel = true;
    }
    WorkerLoop::wake(this);
}

bool SocketThread::isAuthenticated()
{
    const TracedLocker locker(&mMutexAuthenticated, "mMutexAuthenticated", kTraceLocks);
    return mAuthenticated;
}

void SocketThread::setAuthenticated()
{
    const TracedLocker locker(&mMutexAuthenticated, "mMutexAuthenticated", kTraceLocks);
    mAuthenticated = true;
}

namespace {
// The connection's own transport: its socket and its timers, made, used and
// deleted in the connection thread, so that the timers' slots and the
// socket's signals run there too.
class SocketTransport : public ModemTransport
{
public:
    explicit SocketTransport(SocketThread *link) : mLink(link)
    {
        mWaitTimer.setSingleShot(true);
        mDeadlineTimer.setSingleShot(true);
        QObject::connect(&mWaitTimer, &QTimer::timeout, link, &SocketThread::timeoutWaitAnswer, Qt::DirectConnection);
        QObject::connect(&mCheckTimer, &QTimer::timeout, link, &SocketThread::timeoutCheckConnected,
                         Qt::DirectConnection);
        QObject::connect(&mDeadlineTimer, &QTimer::timeout, link, &SocketThread::timeoutChallengeDeadline,
                         Qt::DirectConnection);
    }
    ~SocketTransport() override = default;
    SocketTransport(const SocketTransport &) = delete;
    SocketTransport &operator=(const SocketTransport &) = delete;

    // Takes the accepted connection; false (with error set) if the socket
    // would not take the descriptor.
    bool open(qintptr descriptor)
    {
        mSocket = std::make_unique<QTcpSocket>();
        if (!mSocket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            mError = mSocket->error();
            mSocket.reset();
            return false;
        }
        // Requests and answers are small and go one at a time: each is sent at
        // once rather than held back to be joined with the next.
        mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QTcpSocket *socket = mSocket.get();
        SocketThread *link = mLink;
        QObject::connect(
            socket, &QTcpSocket::readyRead, link, [socket, link] { link->bytesReceived(socket->readAll()); },
            Qt::DirectConnection);
        QObject::connect(socket, &QTcpSocket::disconnected, link, &SocketThread::disconnected, Qt::DirectConnection);
        return true;
    }
    QAbstractSocket::SocketError error() const { return mError; }

    void write(const QByteArray &frame) override
    {
        mSocket->write(frame);
        mSocket->flush();
    }
    void abort() override { mSocket->abort(); } // emits disconnected while connected
    void startAnswerTimer(int ms) override { mWaitTimer.start(ms); }
    void stopAnswerTimer() override { mWaitTimer.stop(); }
    void startCheckTimer(int ms) override { mCheckTimer.start(ms); }
    void startDeadlineTimer(int ms) override { mDeadlineTimer.start(ms); }

private:
    SocketThread *const mLink;
    // Deleted in reverse order: the socket first, then the timers.
    QTimer mWaitTimer;
    QTimer mCheckTimer;
    QTimer mDeadlineTimer;
    std::unique_ptr<QTcpSocket> mSocket;
    QAbstractSocket::SocketError mError = QAbstractSocket::UnknownSocketError;
};
} // namespace

void SocketThread::run()
{
    const WorkerLoop::Running running; // wake() reaches this thread from here on
    trace(QStringLiteral(" -> SocketThread::run - start"));
    mWorker.setRun(true);
    {
        SocketTransport transport(this);
        if (!transport.open(mDescriptor)) {
            const QAbstractSocket::SocketError socketError = transport.error();
            emit error(socketError);
            trace(QStringLiteral(" -> SocketThread::run - socket error: ") + QString::number(int(socketError)));
            // Nobody else owns the descriptor now: close it rather than leak it.
            QTcpSocket closer;
            if (closer.setSocketDescriptor(mDescriptor))
                closer.abort();
            mWorker.setStop(true); // ended: never handed out by the server's lookup again
            mWorker.setRun(false);
            return;
        }
        startServing(&transport);
        trace(QStringLiteral(" -> SocketThread::run cycle - start"));
        while (!isStop())
            WorkerLoop::endPass(runPass());
        trace(QStringLiteral(" -> SocketThread::run cycle - stop"));
        stopServing();
    }
    mWorker.setRun(false);
    trace(QStringLiteral(" -> SocketThread::run - stop"));
}

void SocketThread::startServing(ModemTransport *transport)
{
    mTransport = transport;
    mCheckIntervalMs = checkIntervalMs();
    mTransport->startCheckTimer(mCheckIntervalMs);
    // Counted from the moment the connection is served: a peer that never
    // gets through the challenge does not keep its thread and descriptors.
    mTransport->startDeadlineTimer(challengeDeadlineMs());
    if (!isStop())
        emit socketReady(mDescriptor);
}

bool SocketThread::runPass()
{
    bool work = false;
    work |= abortSocket_RUN();
    work |= writeHead_RUN();
    return work;
}

void SocketThread::stopServing()
{
    mTransport = nullptr;
}

bool SocketThread::abortSocket_RUN()
{
    if (!isStopAndDel())
        return false;
    if (mTransport)
        mTransport->abort(); // reports disconnected while connected
    // An aborted socket ends the loop even if it was already closed.
    mWorker.setStop(true);
    return true;
}

bool SocketThread::writeHead_RUN()
{
    if (!mTransport)
        return false;
    QByteArray frame;
    bool isData = false;
    quint64 request = 0;
    bool awaitAnswer = false;
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
        if (!mWriteQueue.isEmpty() && !mWriteQueue.first().sent && !isStopAndDel()) {
            structWriteData &head = mWriteQueue.first();
            frame = head.data;
            isData = !head.isCheck;
            request = head.request;
            if (head.waitAnswer)
                head.sent = true;
            else
                mWriteQueue.removeFirst();
            // Only this thread reads the buffer and starts the timers, so they can
            // be set after the queue lock is released and before the write.
        }
        awaitAnswer = !frame.isEmpty() && !mWriteQueue.isEmpty() && mWriteQueue.first().sent;
    }
    if (frame.isEmpty())
        return false;

    // The two lines of one frame: whether the trace is on is looked at once.
    const bool traced = tracing();
    traceIf(traced, QStringLiteral(" -> SocketThread::run writeData - start"));
    mTransport->startCheckTimer(mCheckIntervalMs);
    mReceiveBuffer.clear();
    mTransport->write(frame);
    TrafficCounters::modemBytesOut += quint64(frame.size());
    if (awaitAnswer)
        mTransport->startAnswerTimer(answerWaitMs());
    if (isData) {
        // Whatever comes now belongs to this request: an earlier one that is
        // still owed a frame can no longer be told apart and owns nothing.
        mOwedRequest = 0;
        if (!awaitAnswer && request != 0) {
            // Nothing is awaited: its answer, if any, comes unasked.
            mOwedRequest = request;
            emit receivedData(QByteArray(), request);
        }
    }
    traceIf(traced, QStringLiteral(" -> SocketThread::run writeData - stop"));
    return true;
}

void SocketThread::bytesReceived(const QByteArray &bytes)
{
    const bool traced = tracing();
    traceIf(traced, QStringLiteral(" -> SocketThread::readyRead - start"));
    if (!mTransport)
        return;
    TrafficCounters::modemBytesIn += quint64(bytes.size());
    mTransport->startCheckTimer(mCheckIntervalMs);
    mTransport->stopAnswerTimer();
    mReceiveBuffer.append(bytes);

    bool awaiting = false;
    structWriteData head;
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
        awaiting = !mWriteQueue.isEmpty() && mWriteQueue.first().sent && mWriteQueue.first().waitAnswer;
        if (awaiting)
            head = mWriteQueue.first();
    }

    if (awaiting) {
        if (mReceiveBuffer.size() < head.expectedSize) {
            // The rest must follow within chunkWait of each chunk.
            mTransport->startAnswerTimer(chunkWaitMs());
            traceIf(traced, QStringLiteral(" -> SocketThread::readyRead - stop"));
            return;
        }
        const char marker = mReceiveBuffer.at(0);
        const QByteArray rest = mReceiveBuffer.mid(1);
        if (head.isCheck && marker == ModemLink::markerCheck)
            countLinkCheck(rest == ModemLink::checkText());
        else if (marker == ModemLink::markerData && !head.isCheck)
            emit receivedData(rest, head.request);
        else if (marker == ModemLink::markerData)
            emitUnasked(rest); // a late answer meeting a link check
        else if (!head.isCheck && head.request != 0)
            emit receivedData(QByteArray(), head.request);
        {
            const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
            if (!mWriteQueue.isEmpty())
                mWriteQueue.removeFirst();
        }
        mReceiveBuffer.clear();
    } else if (!mReceiveBuffer.isEmpty()) {
        // Unsolicited: one TCP chunk is one frame.
        if (mReceiveBuffer.at(0) == ModemLink::markerData)
            emitUnasked(mReceiveBuffer.mid(1));
        mReceiveBuffer.clear();
    }
    traceIf(traced, QStringLiteral(" -> SocketThread::readyRead - stop"));
}

void SocketThread::emitUnasked(const QByteArray &data)
{
    const quint64 owner = mOwedRequest;
    mOwedRequest = 0;
    emit receivedData(data, owner);
}

void SocketThread::disconnected()
{
    trace(QStringLiteral(" -> SocketThread::disconnected - start"));
    // The socket is deleted when the loop ends, outside its own signal.
    setStop();
    trace(QStringLiteral(" -> SocketThread::disconnected - stop"));
}

void SocketThread::timeoutWaitAnswer()
{
    trace(QStringLiteral(" -> SocketThread::timeoutWaitAnswer - start"));
    bool removed = false;
    bool wasCheck = false;
    quint64 request = 0;
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
        if (!mWriteQueue.isEmpty() && mWriteQueue.first().sent) {
            wasCheck = mWriteQueue.first().isCheck;
            request = mWriteQueue.first().request;
            mWriteQueue.removeFirst();
            removed = true;
        }
    }

    if (removed) {
        if (mReceiveBuffer.isEmpty()) {
            if (wasCheck) {
                countLinkCheck(false);
            } else if (request != 0) {
                // Ended without an answer; a late one is still its own.
                mOwedRequest = request;
                emit receivedData(QByteArray(), request);
            }
        } else {
            const char marker = mReceiveBuffer.at(0);
            const QByteArray rest = mReceiveBuffer.mid(1);
            if (wasCheck)
                countLinkCheck(marker == ModemLink::markerCheck && rest == ModemLink::checkText());
            else if (marker == ModemLink::markerData)
                emit receivedData(rest, request); // whatever arrived, short as it may be
            else if (request != 0)
                emit receivedData(QByteArray(), request);
        }
    }
    mReceiveBuffer.clear();
    trace(QStringLiteral(" -> SocketThread::timeoutWaitAnswer - stop"));
}

void SocketThread::timeoutCheckConnected()
{
    trace(QStringLiteral(" -> SocketThread::timeoutCheckConnected - start"));
    {
        const TracedLocker locker(&mMutexWriteData, "mMutexWriteData", kTraceLocks);
        if (mWriteQueue.isEmpty() || !mWriteQueue.first().sent) {
            structWriteData check;
            check.isCheck = true;
            check.data = QByteArray(1, ModemLink::markerCheck) + ModemLink::checkText();
            check.waitAnswer = true;
            check.expectedSize = 1; // the first chunk of the echo completes it
            mWriteQueue.append(check);
        }
    }
    trace(QStringLiteral(" -> SocketThread::timeoutCheckConnected - stop"));
}

void SocketThread::timeoutChallengeDeadline()
{
    if (isAuthenticated())
        return;
    trace(QStringLiteral(" -> SocketThread::timeoutChallengeDeadline - not through the challenge: closed"));
    setStopAndDel();
}

void SocketThread::countLinkCheck(bool echoed)
{
    if (echoed) {
        mFailedChecks = 0;
        return;
    }
    ++mFailedChecks;
    trace(QStringLiteral(" -> SocketThread::countLinkCheck - failed: ") + QString::number(mFailedChecks));
    if (mFailedChecks >= maxFailedChecks)
        setStopAndDel();
}
