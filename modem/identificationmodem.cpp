#include "identificationmodem.h"

#include "bytes.h"
#include "debuglog.h"
#include "modemlinkwords.h"
#include "peertext.h"
#include "socketthread.h"
#include "tcpserver.h"
#include "tracedlocker.h"
#include "workerdispatcher.h"
#include "workerloop.h"

#include <QRandomGenerator>

namespace {
constexpr bool kTraceMethods = TraceSwitch::IdentificationModemMethods;
constexpr bool kTraceLocks = TraceSwitch::IdentificationModemLocks;

const QString kReconnect = QStringLiteral(" reconnect");
} // namespace

IdentificationModem::IdentificationModem(TcpServer *server, QObject *parent)
    : QThread(parent), mServer(server), mWorker(this, kTraceLocks)
{
}

IdentificationModem::~IdentificationModem()
{
    stopThread();
    wait();
}

void IdentificationModem::startThread()
{
    TraceScope trace(kTraceMethods, "IdentificationModem::startThread");
    // This thread watches no socket (each connection's socket is on the
    // connection's own thread): posted events, timers and a futex wake-up
    // are all it needs, which saves a system call per wake-up. QThread
    // deletes a dispatcher when its thread ends: one for each start.
    if (!eventDispatcher())
        setEventDispatcher(new WorkerDispatcher);
    mWorker.start();
}

void IdentificationModem::stopThread()
{
    TraceScope trace(kTraceMethods, "IdentificationModem::stopThread");
    mWorker.requestStop();
}

bool IdentificationModem::isRun()
{
    return mWorker.isRun();
}

bool IdentificationModem::isStop()
{
    return mWorker.isStop();
}

void IdentificationModem::setReceiveLimits(int frames, int bytes)
{
    mMaxPendingFrames.storeRelaxed(frames);
    mMaxPendingBytes.storeRelaxed(bytes);
}

int IdentificationModem::pendingReceivedFrames()
{
    const TracedLocker receivedLock(&mMutexReceivedDataModem, "mMutexReceivedDataModem", kTraceLocks);
    return mReceivedDataModem.size();
}

bool IdentificationModem::create_IdModem(qintptr descriptor)
{
    TraceScope trace(kTraceMethods, "IdentificationModem::create_IdModem");
    {
        const TracedLocker createLock(&mMutexSocketForCreate, "mMutexSocketForCreate", kTraceLocks);
        mSocketForCreate.append(descriptor);
    }
    WorkerLoop::wake(this);
    return true;
}

void IdentificationModem::run()
{
    const WorkerLoop::Running running; // wake() reaches this thread from here on
    TraceScope trace(kTraceMethods, "IdentificationModem::run");
    mWorker.setRun(true);
    while (!isStop())
        WorkerLoop::endPass(runPass());
    mWorker.setRun(false);
}

bool IdentificationModem::runPass()
{
    bool work = false;
    work |= addSocket_RUN();
    work |= send_RUN();
    work |= received_RUN();
    return work;
}

structModem *IdentificationModem::findModem(qintptr descriptor, const QString &IMEI, bool authenticatedOnly)
{
    if (descriptor == -1) {
        // The data path: by IMEI, in constant time.
        if (IMEI.isEmpty())
            return nullptr;
        if (authenticatedOnly) {
            const auto it = mAuthenticatedByIMEI.constFind(IMEI);
            return it == mAuthenticatedByIMEI.constEnd() ? nullptr : recordOf(-1, it.value());
        }
        for (auto it = mListModem.begin(); it != mListModem.end(); ++it) {
            if (ModemLink::imeiText(it->IMEI) == IMEI)
                return &it.value();
        }
        return nullptr;
    }
    // By descriptor (or IMEI): not on the data path; the oldest match wins.
    structModem *found = nullptr;
    for (auto it = mListModem.begin(); it != mListModem.end(); ++it) {
        structModem &record = it.value();
        if (authenticatedOnly && !record.authenticated)
            continue;
        if (record.descriptor == descriptor || (!IMEI.isEmpty() && ModemLink::imeiText(record.IMEI) == IMEI)) {
            if (!found || record.connection < found->connection)
                found = &record;
        }
    }
    return found;
}

structModem *IdentificationModem::recordOf(qintptr descriptor, quint64 connection)
{
    const auto it = mListModem.find(connection);
    if (it == mListModem.end() || (descriptor != -1 && it->descriptor != descriptor))
        return nullptr;
    return &it.value();
}

void IdentificationModem::unindexIMEI(const structModem &record)
{
    const auto byIMEI = mIdentifiedByIMEI.find(record.IMEI);
    if (byIMEI != mIdentifiedByIMEI.end()) {
        byIMEI->removeAll(record.connection);
        if (byIMEI->isEmpty())
            mIdentifiedByIMEI.erase(byIMEI);
    }
    const QString text = ModemLink::imeiText(record.IMEI);
    const auto authenticated = mAuthenticatedByIMEI.find(text);
    if (authenticated != mAuthenticatedByIMEI.end() && authenticated.value() == record.connection)
        mAuthenticatedByIMEI.erase(authenticated);
}

QByteArray IdentificationModem::makeIdentifyRequest()
{
    return ModemLink::identifyTag();
}

QByteArray IdentificationModem::makeChallenge()
{
    QByteArray challenge(ModemLink::challengeSize, '\0');
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < challenge.size(); ++i)
        challenge[i] = static_cast<char>(random->bounded(256));
    return challenge;
}

bool IdentificationModem::addSocket_RUN()
{
    const TracedLocker createLock(&mMutexSocketForCreate, "mMutexSocketForCreate", kTraceLocks);
    if (mSocketForCreate.isEmpty())
        return false;
    TraceScope trace(kTraceMethods, "IdentificationModem::addSocket_RUN");
    const qintptr descriptor = mSocketForCreate.takeFirst();

    const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
    structModem record;
    record.descriptor = descriptor;

    bool alive = false;
    bool known = false;
    if (const TcpServer::SocketOnDesc lent(mServer, descriptor); SocketThread *thread = lent.get()) {
        const quint64 connection = thread->serial();
        record.connection = connection;
        // An announcement names a descriptor number, and the number of a
        // connection that ended before its announcement got here may already
        // belong to a newer one: that one is then registered by whichever of
        // the two announcements comes first, and only once.
        known = recordOf(descriptor, connection) != nullptr;
        alive = !thread->isStop();
        if (!known && alive) {
            // Counted in the connection's thread as frames arrive, so that
            // frames waiting for this thread or for the controller's count too.
            const std::shared_ptr<structReceiveLoad> load = record.load;
            const int maxFrames = mMaxPendingFrames.loadRelaxed();
            const int maxBytes = mMaxPendingBytes.loadRelaxed();
            connect(
                thread, &SocketThread::receivedData, this,
                [load, thread, maxFrames, maxBytes](const QByteArray &data) {
                    const int frames = load->frames.fetchAndAddRelaxed(1) + 1;
                    const int bytes = load->bytes.fetchAndAddRelaxed(data.size()) + data.size();
                    if ((frames > maxFrames || bytes > maxBytes) && load->over.testAndSetRelaxed(0, 1)) {
                        if (kTraceMethods)
                            writeDebugLog(QStringLiteral("IdentificationModem::addSocket_RUN - error: connection ") +
                                          QString::number(thread->socketDescriptor()) +
                                          QStringLiteral(" sends faster than it is handled, closed"));
                        thread->setStopAndDel();
                    }
                },
                Qt::DirectConnection);
            connect(
                thread, &SocketThread::imDestructor, this,
                [this, connection](qintptr desc) { slot_socket_imDestructor(desc, connection); }, Qt::QueuedConnection);
            // Taken into the queue in the connection's thread: an answer
            // reaches this thread without a stop in the GUI thread. The
            // listener outlives none of its connections' threads, and this
            // object outlives the listener.
            connect(
                thread, &SocketThread::receivedData, this,
                [this, descriptor, connection](const QByteArray &data, quint64 request) {
                    slot_socket_receivedData(descriptor, connection, data, request);
                },
                Qt::DirectConnection);
        }
        // A connection that ended before the connects above may already be
        // reporting its end without them: treat it as gone.
    }
    if (known || !alive) {
        // Registered already, or its thread is gone: nothing would ever
        // remove the record.
        return true;
    }
    mListModem.insert(record.connection, record);
    // By record, not by descriptor: the record of an ended connection with
    // the same descriptor number may still be listed ahead of this one.
    queueFrame(record, makeIdentifyRequest(), ModemLink::imeiSize);
    return true;
}

void IdentificationModem::sendDataModem(qintptr descriptor, const QString &IMEI, const QByteArray &data, int sizeAnswer,
                                        quint64 request)
{
    {
        const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
        // Addressed by IMEI, only a connection that passed the challenge
        // counts. A numbered request for no connection is simply never
        // answered: its owner learns that from the modem going away.
        const structModem *record = findModem(descriptor, IMEI, descriptor == -1);
        if (!record)
            return;
        queueFrame(*record, data, sizeAnswer, request);
    }
    // Woken with the list let go: every connection's answers go through it.
    WorkerLoop::wake(this);
}

void IdentificationModem::queueFrame(const structModem &record, const QByteArray &data, int sizeAnswer, quint64 request)
{
    structModemData entry;
    entry.request = request;
    entry.descriptor = record.descriptor;
    entry.connection = record.connection;
    entry.IMEI = ModemLink::imeiText(record.IMEI);
    const QByteArray head = data.left(ModemLink::tagSize);
    if (head == ModemLink::identifyTag() || head == ModemLink::challengeTag()) {
        entry.data = data;
        entry.sizeAnswer = ModemLink::tagSize + (sizeAnswer > 0 ? sizeAnswer : 0);
    } else {
        entry.data = ModemLink::dataTag() + xorWithKey(data, record.linkKey);
        entry.sizeAnswer = sizeAnswer > 0 ? sizeAnswer + ModemLink::tagSize : -1;
    }
    const TracedLocker sendLock(&mMutexSendDataModem, "mMutexSendDataModem", kTraceLocks);
    mSendDataModem.append(entry);
}

bool IdentificationModem::send_RUN()
{
    structModemData entry;
    {
        const TracedLocker sendLock(&mMutexSendDataModem, "mMutexSendDataModem", kTraceLocks);
        if (mSendDataModem.isEmpty())
            return false;
        entry = mSendDataModem.takeFirst();
    }
    QThread *connectionThread = nullptr;
    {
        const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
        if (recordOf(entry.descriptor, entry.connection))
            connectionThread = sendData(entry);
    }
    // Woken with no lock held: the connections queue their answers under
    // the list lock, and a wake-up is a system call.
    WorkerLoop::wake(connectionThread);
    return true;
}

QThread *IdentificationModem::sendData(const structModemData &entry)
{
    if (!mServer)
        return nullptr;
    // A full queue or a vanished connection drops the frame.
    QThread *queuedOn = nullptr;
    {
        const TcpServer::SocketOnDesc lent(mServer, entry.descriptor);
        SocketThread *thread = lent.get();
        if (thread && thread->serial() == entry.connection &&
            thread->queueData(entry.data, entry.sizeAnswer, entry.request))
            queuedOn = thread;
    }
    if (!queuedOn && entry.request != 0) {
        // Its owner hears that it ended, after the frames before it.
        structModemData ended = entry;
        ended.data.clear();
        const TracedLocker receivedLock(&mMutexReceivedDataModem, "mMutexReceivedDataModem", kTraceLocks);
        mReceivedDataModem.append(ended);
    }
    return queuedOn;
}

void IdentificationModem::slot_socket_receivedData(qintptr socketDesc, quint64 connection, const QByteArray &data,
                                                   quint64 request)
{
    {
        const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
        const structModem *found = recordOf(socketDesc, connection);
        if (!found)
            return;
        const structModem &record = *found;
        if (record.load->over.loadRelaxed()) {
            // Over its limit and being closed: what it sent is let go.
            record.load->frames.fetchAndSubRelaxed(1);
            record.load->bytes.fetchAndSubRelaxed(data.size());
            return;
        }
        structModemData entry;
        entry.descriptor = socketDesc;
        entry.connection = connection;
        entry.IMEI = ModemLink::imeiText(record.IMEI);
        entry.data = data;
        entry.request = request;
        const TracedLocker receivedLock(&mMutexReceivedDataModem, "mMutexReceivedDataModem", kTraceLocks);
        mReceivedDataModem.append(entry);
    }
    WorkerLoop::wake(this);
}

bool IdentificationModem::received_RUN()
{
    structModemData entry;
    {
        const TracedLocker receivedLock(&mMutexReceivedDataModem, "mMutexReceivedDataModem", kTraceLocks);
        if (mReceivedDataModem.isEmpty())
            return false;
        entry = mReceivedDataModem.takeFirst();
    }
    structDelivery delivery;
    {
        const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
        if (structModem *record = recordOf(entry.descriptor, entry.connection)) {
            const std::shared_ptr<structReceiveLoad> load = record->load;
            if (!load->over.loadRelaxed())
                readReceivedData(entry.data, *record, entry.request, &delivery);
            load->frames.fetchAndSubRelaxed(1);
            load->bytes.fetchAndSubRelaxed(entry.data.size());
        }
    }
    // Handed on with no lock of this side held: the receiver may be routed
    // straight on, under locks taken before this side's.
    if (delivery.due)
        emit signal_received_data_modem(delivery.IMEI, delivery.data, delivery.request);
    return true;
}

namespace {
// Calls what on the connection of a record, if it is still the record's own.
void onConnection(TcpServer *server, const structModem &record, void (SocketThread::*what)())
{
    if (!server)
        return;
    const TcpServer::SocketOnDesc lent(server, record.descriptor);
    SocketThread *thread = lent.get();
    if (thread && thread->serial() == record.connection)
        (thread->*what)();
}

void stopConnection(TcpServer *server, const structModem &record)
{
    onConnection(server, record, &SocketThread::setStopAndDel);
}
} // namespace

void IdentificationModem::readReceivedData(const QByteArray &data, structModem &record, quint64 request,
                                           structDelivery *delivery)
{
    TraceScope trace(kTraceMethods, "IdentificationModem::readReceivedData");
    if (data.isEmpty() && request != 0) {
        // A numbered request ended without an answer.
        if (record.authenticated)
            *delivery = {true, ModemLink::imeiText(record.IMEI), QByteArray(), request};
        return;
    }
    if (data.size() < ModemLink::tagSize) {
        if (kTraceMethods)
            writeDebugLog(QStringLiteral("IdentificationModem::readReceivedData - error: empty received data"));
        return;
    }
    const QByteArray tag = data.left(ModemLink::tagSize);
    const QByteArray body = data.mid(ModemLink::tagSize);

    if (tag == ModemLink::identifyTag()) {
        readIdentifyAnswer(body, record);
        return;
    }

    if (tag == ModemLink::challengeTag()) {
        // Only an answer to a challenge of ours counts: without one the key is
        // empty and the plain words would pass without proving anything.
        if (!record.challenged) {
            stopConnection(mServer, record);
            return;
        }
        record.challenged = false;
        const QByteArray word = xorWithKey(body, record.linkKey);
        if (word == ModemLink::okText()) {
            acceptModem(record);
        } else if (word == ModemLink::noText()) {
            record.linkKey.clear();
            acceptModem(record);
        } else {
            stopConnection(mServer, record);
        }
        return;
    }

    if (tag == ModemLink::dataTag()) {
        if (record.authenticated)
            *delivery = {true, ModemLink::imeiText(record.IMEI), xorWithKey(body, record.linkKey), request};
        return;
    }
    // Any other tag: ignored.
}

void IdentificationModem::readIdentifyAnswer(const QByteArray &body, structModem &record)
{
    // A connection identifies once: an identity that has been claimed, let
    // alone proved, is not exchanged for another one.
    if (!record.IMEI.isEmpty() || record.challenged || record.authenticated || record.replaced) {
        if (kTraceMethods)
            writeDebugLog(QStringLiteral("IdentificationModem::readReceivedData - error: identified already, "
                                         "identify answer ignored"));
        return;
    }
    // An IMEI is 15 ASCII digits, compared byte for byte; anything else is
    // refused (a zero byte and junk behind a real IMEI would read as that IMEI
    // wherever it is taken as text).
    if (!ModemLink::isImei(body)) {
        if (kTraceMethods)
            writeDebugLog(QStringLiteral("IdentificationModem::readReceivedData - error: IMEI refused: ") +
                          PeerText::fromBytes(body, PeerText::maxIdentityChars) + QStringLiteral(" (length ") +
                          QString::number(body.size()) + QLatin1Char(')'));
        stopConnection(mServer, record);
        return;
    }
    // Another connection with this IMEI is replaced only once this one has
    // passed the challenge (see acceptModem): claiming an IMEI proves
    // nothing, and must not take a working modem off the line.
    record.IMEI = body;
    mIdentifiedByIMEI[record.IMEI].append(record.connection);
    const QByteArray challenge = makeChallenge();
    record.linkKey = ModemLink::deriveLinkKey(challenge, record.IMEI);
    record.challenged = true;
    queueFrame(record, ModemLink::challengeTag() + challenge, ModemLink::wordSize);
}

void IdentificationModem::acceptModem(structModem &record)
{
    const QByteArray imei = record.IMEI;
    // Older connections with this IMEI are closed. One that had passed the
    // challenge is reported replaced now, before this one is reported
    // connected, so that the two reports arrive in that order; its record
    // then goes silently.
    const QList<quint64> sameIMEI = mIdentifiedByIMEI.value(imei);
    for (quint64 serial : sameIMEI) {
        structModem *found = recordOf(-1, serial);
        if (!found || serial == record.connection || found->IMEI != imei)
            continue;
        structModem &other = *found;
        unindexIMEI(other);
        stopConnection(mServer, other);
        if (other.authenticated)
            emit signal_reconnect_modem(ModemLink::imeiText(other.IMEI));
        other.IMEI.append(kReconnect.toLatin1());
        other.authenticated = false;
        other.challenged = false; // an answer of its own, still on its way, counts for nothing
        other.replaced = true;
    }
    record.authenticated = true;
    mAuthenticatedByIMEI.insert(ModemLink::imeiText(imei), record.connection);
    // No longer held to the challenge deadline nor counted against the
    // limit of connections that have not passed it.
    onConnection(mServer, record, &SocketThread::setAuthenticated);
    emit signal_connected_modem(ModemLink::imeiText(imei));
}

void IdentificationModem::slot_socket_imDestructor(qintptr socketDesc, quint64 connection)
{
    TraceScope trace(kTraceMethods, "IdentificationModem::slot_socket_imDestructor");
    QString imei;
    {
        const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
        const structModem *found = recordOf(socketDesc, connection);
        if (!found)
            return;
        const structModem record = *found;
        unindexIMEI(record);
        mListModem.remove(connection);
        {
            // Whatever it sent and is still queued goes with it.
            const TracedLocker receivedLock(&mMutexReceivedDataModem, "mMutexReceivedDataModem", kTraceLocks);
            for (int i = mReceivedDataModem.size() - 1; i >= 0; --i) {
                const structModemData &entry = mReceivedDataModem.at(i);
                if (entry.descriptor == socketDesc && entry.connection == connection)
                    mReceivedDataModem.removeAt(i);
            }
        }
        // Only a modem reported connected is reported gone: a connection that
        // never passed the challenge leaves silently, whatever IMEI it
        // claimed, and a replaced one was reported when it was replaced.
        if (!record.authenticated || record.replaced)
            return;
        imei = ModemLink::imeiText(record.IMEI);
    }
    if (imei.isEmpty())
        return;
    const int mark = imei.lastIndexOf(kReconnect);
    if (mark >= 0)
        emit signal_reconnect_modem(imei.left(mark));
    else
        emit signal_disconnected_modem(imei);
}

void IdentificationModem::disconnectModem(const QString &IMEI)
{
    TraceScope trace(kTraceMethods, "IdentificationModem::disconnectModem");
    const TracedLocker listLock(&mMutexList, "mMutexList", kTraceLocks);
    if (const structModem *record = findModem(-1, IMEI, true))
        stopConnection(mServer, *record);
}
