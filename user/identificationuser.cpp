#include "identificationuser.h"

#include "bytes.h"
#include "debuglog.h"
#include "keyexchange.h"
#include "tracedlocker.h"
#include "trafficcounters.h"
#include "usermessages.h"
#include "userprotocolwords.h"
#include "usertexts.h"
#include "webserver.h"
#include "workerloop.h"

#include <QJsonObject>
#include <QWebSocket>
#include <algorithm>

namespace {
constexpr bool kMethods = TraceSwitch::IdentificationUserMethods;
constexpr bool kLocks = TraceSwitch::IdentificationUserLocks;

// True when some record, the caller's own included, carries login.
bool loginOnline(const QList<structUserSocket> &records, const QString &login)
{
    for (const structUserSocket &record : records) {
        if (record.login == login)
            return true;
    }
    return false;
}
} // namespace

IdentificationUser::IdentificationUser(WebServer *webServer, QObject *parent)
    : QThread(parent), mWebServer(webServer), mTransport(webServer), mWorker(this, kLocks)
{
    TraceScope trace(kMethods, "IdentificationUser::IdentificationUser");
    // Queued into the thread that owns this object, after the socket's own
    // message notices.
    if (mWebServer) {
        connect(mWebServer, &WebServer::signal_socketDisconnected, this, &IdentificationUser::connectionGone,
                Qt::QueuedConnection);
    }
}

IdentificationUser::IdentificationUser(UserLinkTransport *transport, UserLinkClock *clock, QObject *parent)
    : QThread(parent), mTransport(transport), mTime(clock ? clock : &mWallClock), mWorker(this, kLocks)
{
}

IdentificationUser::~IdentificationUser()
{
    TraceScope trace(kMethods, "IdentificationUser::~IdentificationUser");
    // The owner stops the thread first; this only guards against deleting a
    // running thread.
    stopIdUser();
    wait();
}

void IdentificationUser::startIdUser()
{
    // The stop flag is cleared before the thread starts, so a thread started
    // again after a stop cannot see the old request and end at once.
    mWorker.start();
}

void IdentificationUser::stopIdUser()
{
    mWorker.requestStop();
}

bool IdentificationUser::isRun()
{
    return mWorker.isRun();
}

bool IdentificationUser::isStop()
{
    return mWorker.isStop();
}

bool IdentificationUser::create_IdUser(int id)
{
    TraceScope trace(kMethods, "IdentificationUser::create_IdUser");
    {
        const TracedLocker createLock(&mMutexSocketForCreate, "mMutexSocketForCreate", kLocks);
        mListSocketForCreate.enqueue(id);
    }
    WorkerLoop::wake(this);
    return true;
}

void IdentificationUser::run()
{
    const WorkerLoop::Running running; // wake() reaches this thread from here on
    mWorker.setRun(true);
    {
        TraceScope trace(kMethods, "IdentificationUser::run");
        while (!isStop()) {
            bool work = false;
            work |= addSocket_RUN();
            work |= send_RUN();
            WorkerLoop::endPass(work);
        }
    }
    mWorker.setRun(false);
}

// Registers at most one announced socket: a record, the socket's message
// notices, and the key offer.
bool IdentificationUser::addSocket_RUN()
{
    const TracedLocker createLock(&mMutexSocketForCreate, "mMutexSocketForCreate", kLocks);
    if (mListSocketForCreate.isEmpty())
        return false;
    TraceScope trace(kMethods, "IdentificationUser::addSocket_RUN");
    const int id = mListSocketForCreate.dequeue();
    if (const WebServer::SocketOnId lent(mWebServer, id); QWebSocket *socket = lent.get()) {
        // An id announced twice (a socket that closed before its registration
        // left its id to a newer one) registers the open socket only once.
        // The offer is sent by this thread's send step, after the notices
        // below are connected.
        if (addConnection(id, socket->peerAddress().toString())) {
            // The socket id is bound here: the socket itself may already be
            // released by WebServer when a queued notice arrives.
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, id](const QString &text) { receiveText(id, text); });
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [this, id](const QByteArray &binary) { receiveBinary(id, binary); });
        }
    }
    return true;
}

bool IdentificationUser::addConnection(int id, const QString &peerAddress)
{
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    if (findUser(id, QString()) >= 0)
        return false;
    structUserSocket record;
    record.id = id;
    record.serial = ++mLastSerial;
    record.peerAddress = peerAddress;
    mListUsers.append(record);
    const QByteArray offer = getDataGetXor(mListUsers.last());
    queueRawForUser(id, QString(), offer);
    return true;
}

// Hands at most one queued message to WebServer.
bool IdentificationUser::send_RUN()
{
    structSendDataUser item;
    {
        const TracedLocker sendLock(&mMutexSendDataUser, "mMutexSendDataUser", kLocks);
        if (mListSendDataUser.isEmpty())
            return false;
        item = mListSendDataUser.dequeue();
        if (--mQueuedPerConnection[item.id] <= 0)
            mQueuedPerConnection.remove(item.id);
    }

    TraceScope trace(kMethods, "IdentificationUser::send_RUN");
    // The record is copied and the users list released before the hand-over:
    // WebServer's locks are taken under the users list only by registration
    // (addSocket_RUN, inside mMutexListWebSockets), so holding it here would
    // close a cycle of the lock order that only the two steps' sharing of one
    // thread kept from deadlocking.
    TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(item.id, item.login);
    const structUserSocket record = i >= 0 ? mListUsers.at(i) : structUserSocket();
    listLock.unlock();
    if (i >= 0)
        sendData(record, item);
    return true;
}

void IdentificationUser::sendData(const structUserSocket &record, const structSendDataUser &item)
{
    TraceScope trace(kMethods, "IdentificationUser::sendData");
    if (!mTransport)
        return;
    structWriteData write;
    write.id = record.id;
    write.data = item.data;
    mTransport->writeData(write);
}

int IdentificationUser::findUser(int id, const QString &login) const
{
    for (int i = 0; i < mListUsers.size(); ++i) {
        const structUserSocket &record = mListUsers.at(i);
        if (record.id == id || (!login.isEmpty() && record.login == login))
            return i;
    }
    return -1;
}

void IdentificationUser::queueRawForUser(int id, const QString &login, const QByteArray &message)
{
    const int i = findUser(id, login);
    if (i < 0)
        return;
    structSendDataUser item;
    item.id = mListUsers.at(i).id;
    item.login = mListUsers.at(i).login;
    item.data = message;
    const int limit = mTransport ? mTransport->outgoingMessageLimit() : WebServer::MaxOutgoingMessages;
    bool overCap = false;
    bool closeIt = false;
    {
        const TracedLocker sendLock(&mMutexSendDataUser, "mMutexSendDataUser", kLocks);
        int &queued = mQueuedPerConnection[item.id];
        overCap = queued >= limit;
        if (!overCap) {
            ++queued;
            mListSendDataUser.enqueue(item);
        } else if (!mClosingConnections.contains(item.id)) {
            mClosingConnections.insert(item.id);
            closeIt = true;
        }
    }
    if (overCap) {
        // The client does not read what it asks for: closed once, and its
        // further messages dropped until the closing is reported.
        if (closeIt && mTransport)
            mTransport->deleteSocket(item.id);
        return;
    }
    WorkerLoop::wake(this);
}

QByteArray IdentificationUser::getDataGetXor(structUserSocket &record)
{
    TraceScope trace(kMethods, "IdentificationUser::getDataGetXor");
    generateKeysWithSeed(record, mTime->keySeed());
    QJsonObject message;
    message.insert(QStringLiteral("op"), QString::fromLatin1(UserProtocol::OpGetPassword));
    message.insert(QStringLiteral("public_a"), QString::number(record.publicA));
    message.insert(QStringLiteral("public_b"), QString::number(record.publicB));
    return UserMessage::toWire(message);
}

QByteArray IdentificationUser::getDataGetLogin() const
{
    TraceScope trace(kMethods, "IdentificationUser::getDataGetLogin");
    return UserMessage::bareMessage(QString::fromLatin1(UserProtocol::OpGetLogin));
}

QByteArray IdentificationUser::getDataError(const QString &op, const QByteArray &key, const QString &text) const
{
    TraceScope trace(kMethods, "IdentificationUser::getDataError");
    return UserMessage::textMessage(op + QLatin1String(UserProtocol::AnswerSuffix), text, key);
}

void IdentificationUser::receiveText(int id, const QString &text)
{
    TrafficCounters::userBytesIn += quint64(text.toUtf8().size());
    readReceivedData(id, UserMessage::fromText(text));
}

void IdentificationUser::receiveBinary(int id, const QByteArray &binary)
{
    TrafficCounters::userBytesIn += quint64(binary.size());
    readReceivedData(id, binary);
}

void IdentificationUser::connectionGone(int id)
{
    writeDebugLog(QStringLiteral("IdentificationUser::connectionGone - start (%1)").arg(id));
    QString login;
    {
        const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
        const int i = findUser(id, QString());
        if (i >= 0)
            login = mListUsers.takeAt(i).login;
        // What was queued for this connection goes with it; a later
        // connection that is given the same id must not receive it.
        const TracedLocker sendLock(&mMutexSendDataUser, "mMutexSendDataUser", kLocks);
        mClosingConnections.remove(id);
        if (mQueuedPerConnection.remove(id) > 0) {
            mListSendDataUser.erase(std::remove_if(mListSendDataUser.begin(), mListSendDataUser.end(),
                                                   [id](const structSendDataUser &item) { return item.id == id; }),
                                    mListSendDataUser.end());
        }
    }
    writeDebugLog(QStringLiteral("IdentificationUser::connectionGone - stop (%1)").arg(id));
    emit signal_disconnected_user(login);
}

void IdentificationUser::readReceivedData(int id, const QByteArray &bytes)
{
    TraceScope trace(kMethods, "IdentificationUser::readReceivedData");
    const QJsonObject message = UserMessage::parse(bytes);
    const QString op = UserMessage::op(message);
    QByteArray raw = UserMessage::dataBytes(message);
    // A character above 255 is no byte: such data is not the confirmation
    // word, even if its low bytes spell it.
    if (op == QLatin1String(UserProtocol::OpGetListObj) && !UserMessage::isByteString(message))
        raw.clear();

    if (op == QLatin1String(UserProtocol::OpGetPassword))
        readGetPassword(id, raw);
    else if (op == QLatin1String(UserProtocol::OpGetLogin))
        readGetLogin(id, op, raw);
    else if (op == QLatin1String(UserProtocol::OpGetListObj))
        readGetListObj(id, op, raw);
    else if (op == QLatin1String(UserProtocol::OpConnectToObj) ||
             op == QLatin1String(UserProtocol::OpDisconnectFromObj))
        readObjectRequest(id, op, raw);
    else if (op == QLatin1String(UserProtocol::OpTransfer))
        readTransfer(id, raw);
}

void IdentificationUser::readGetPassword(int id, const QByteArray &raw)
{
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, QString());
    if (i >= 0) {
        structUserSocket &record = mListUsers[i];
        record.key = decodeSessionKey(raw, record.privateExp, record.privateMod);
        queueRawForUser(id, QString(), getDataGetLogin());
    }
}

void IdentificationUser::readGetLogin(int id, const QString &op, const QByteArray &raw)
{
    // The throttle: an address with too many failed logins in a row waits
    // before each answer; the data waits in its connection's record.
    TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, QString());
    if (i < 0 || mListUsers.at(i).closing)
        return;
    structUserSocket &record = mListUsers[i];
    const auto failures = mLoginFailures.constFind(record.peerAddress);
    const bool throttled = failures != mLoginFailures.constEnd() && failures->consecutive >= mThrottle.freeAttempts;
    if (!throttled && record.delayedLogins.isEmpty()) {
        listLock.unlock();
        checkLogin(id, op, raw);
        return;
    }
    if (record.delayedLogins.size() >= mThrottle.maxDelayedLogins) {
        listLock.unlock();
        if (kMethods)
            writeDebugLog(
                QStringLiteral("IdentificationUser::readGetLogin - error: too many logins waiting, dropped (%1)")
                    .arg(id));
        return;
    }
    record.delayedLogins.append(raw);
    const bool first = record.delayedLogins.size() == 1;
    const quint64 serial = record.serial;
    // Later ones take their slot when their turn comes.
    const int delay = first ? loginDelayMs(record.peerAddress) : 0;
    const quint64 successes = loginSuccessesOf(record.peerAddress);
    listLock.unlock();
    if (first)
        scheduleDelayedLogin(id, serial, delay, successes);
}

quint64 IdentificationUser::loginSuccessesOf(const QString &address) const
{
    const auto it = mLoginFailures.constFind(address);
    return it == mLoginFailures.constEnd() ? 0 : it->successes;
}

void IdentificationUser::scheduleDelayedLogin(int id, quint64 serial, int delayMs, quint64 successes)
{
    mTime->singleShot(delayMs, this, [this, id, serial, successes]() {
        TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
        int i = findUser(id, QString());
        const bool same = i >= 0 && mListUsers.at(i).serial == serial && !mListUsers.at(i).delayedLogins.isEmpty();
        if (!same)
            return;
        // A success from the address since this slot was taken started the
        // count afresh, and the failures since may have used up the free
        // attempts again: the slot was set by a count that no longer holds,
        // so the login takes a slot by the present one.
        const QString address = mListUsers.at(i).peerAddress;
        const quint64 present = loginSuccessesOf(address);
        if (present != successes) {
            const int delay = loginDelayMs(address);
            if (delay > 0) {
                listLock.unlock();
                scheduleDelayedLogin(id, serial, delay, present);
                return;
            }
        }
        const QByteArray raw = mListUsers[i].delayedLogins.takeFirst();
        listLock.unlock();
        checkLogin(id, QString::fromLatin1(UserProtocol::OpGetLogin), raw);
        int next = -1;
        quint64 nextSuccesses = 0;
        listLock.relock();
        i = findUser(id, QString());
        if (i >= 0 && mListUsers.at(i).serial == serial && !mListUsers.at(i).delayedLogins.isEmpty()) {
            next = loginDelayMs(mListUsers.at(i).peerAddress);
            nextSuccesses = loginSuccessesOf(mListUsers.at(i).peerAddress);
        }
        listLock.unlock();
        if (next >= 0)
            scheduleDelayedLogin(id, serial, next, nextSuccesses);
    });
}

int IdentificationUser::loginDelayMs(const QString &address)
{
    auto it = mLoginFailures.find(address);
    if (it == mLoginFailures.end() || it->consecutive < mThrottle.freeAttempts)
        return 0;
    const int doublings = qMin(it->consecutive - mThrottle.freeAttempts, 20);
    const qint64 delay = qMin<qint64>(qint64(mThrottle.firstDelayMs) << doublings, mThrottle.maxDelayMs);
    // Answers to one address come one delay apart, however many connections
    // it opens: each waiting login takes the next free slot.
    const qint64 now = mTime->elapsedMs();
    it->nextAnswerMs = qMax(now, it->nextAnswerMs) + delay;
    return int(it->nextAnswerMs - now);
}

void IdentificationUser::noteLoginResult(const QString &address, const QString &login, bool ok)
{
    const qint64 now = mTime->elapsedMs();
    if (ok) {
        auto it = mLoginFailures.find(address);
        if (it != mLoginFailures.end()) {
            it->consecutive = 0;
            ++it->successes;
        }
        return;
    }
    // Addresses that have been quiet for a long while are forgotten, so that
    // many addresses cannot grow the table without end.
    if (mLoginFailures.size() > 4096) {
        const qint64 quiet = qMax<qint64>(mThrottle.reportIntervalMs, mThrottle.maxDelayMs) * 10;
        for (auto it = mLoginFailures.begin(); it != mLoginFailures.end();) {
            if (now - it->lastFailureMs > quiet)
                it = mLoginFailures.erase(it);
            else
                ++it;
        }
    }
    structLoginFailures &failures = mLoginFailures[address];
    ++failures.consecutive;
    failures.lastFailureMs = now;
    if (failures.lastReportMs < 0 || now - failures.lastReportMs >= mThrottle.reportIntervalMs) {
        emit signal_login_failed(login, address, failures.notReported);
        failures.lastReportMs = now;
        failures.notReported = 0;
    } else {
        ++failures.notReported;
    }
}

void IdentificationUser::checkLogin(int id, const QString &op, const QByteArray &raw)
{
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, QString());
    if (i < 0)
        return;
    const QJsonObject loginData = UserMessage::parse(xorWithKey(raw, mListUsers.at(i).key));
    const QString login = loginData.value(QStringLiteral("login")).toString();
    const QString password = loginData.value(QStringLiteral("password")).toString();

    QString text;
    // An empty login is no account, whatever the accounts hold.
    if (login.isEmpty() || !checkLoginAndPassword(login, password)) {
        text = UserTexts::wrongLogin();
        noteLoginResult(mListUsers.at(i).peerAddress, login, false);
    } else if (loginOnline(mListUsers, login)) {
        text = UserTexts::alreadyConnected(login);
    } else {
        text = QString::fromLatin1(UserProtocol::AnswerOk);
        noteLoginResult(mListUsers.at(i).peerAddress, login, true);
        const QString previous = mListUsers.at(i).login;
        mListUsers[i].login = login;
        // A connection that logs in again under another account gives up
        // the previous login: report it gone first, so that its user row and
        // any object it held are released.
        if (!previous.isEmpty())
            emit signal_disconnected_user(previous);
        emit signal_connected_user(login);
    }
    queueRawForUser(id, QString(), getDataError(op, mListUsers.at(i).key, text));
}

bool IdentificationUser::loginAndKeyOf(int id, QString *login, QByteArray *key)
{
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, QString());
    if (i < 0 || mListUsers.at(i).closing)
        return false;
    *login = mListUsers.at(i).login;
    *key = mListUsers.at(i).key;
    return true;
}

void IdentificationUser::readGetListObj(int id, const QString &op, const QByteArray &raw)
{
    QString login;
    QByteArray key;
    if (!loginAndKeyOf(id, &login, &key))
        return;

    const QByteArray word = xorWithKey(raw, key);
    if (!login.isEmpty() && word == UserProtocol::listObjConfirmationWord()) {
        emit signal_get_info_objects(login);
        return;
    }
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    queueRawForUser(id, QString(), getDataError(op, key, UserTexts::listObjectsError()));
}

void IdentificationUser::readObjectRequest(int id, const QString &op, const QByteArray &raw)
{
    QString login;
    QByteArray key;
    if (!loginAndKeyOf(id, &login, &key) || login.isEmpty())
        return;
    const QString name = UserMessage::unscrambleText(raw, key);
    if (op == QLatin1String(UserProtocol::OpConnectToObj))
        emit signal_connect_to_object(login, name);
    else
        emit signal_disconnect_from_object(login, name);
}

void IdentificationUser::readTransfer(int id, const QByteArray &raw)
{
    QString login;
    QByteArray data;
    {
        const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
        const int i = findUser(id, QString());
        if (i >= 0 && !mListUsers.at(i).closing) {
            data = xorWithKey(raw, mListUsers.at(i).key);
            login = mListUsers.at(i).login;
        }
    }
    if (login.isEmpty())
        return;
    emit signal_received_data_user(login, data);
}

void IdentificationUser::sendDataUser(int id, const QString &login, const QByteArray &data)
{
    TraceScope trace(kMethods, "IdentificationUser::sendDataUser");
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, login);
    if (i >= 0) {
        const QByteArray message =
            UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpTransfer), data, mListUsers.at(i).key);
        queueRawForUser(mListUsers.at(i).id, QString(), message);
    }
}

void IdentificationUser::sendListObjects(int id, const QString &login, const QByteArray &list)
{
    TraceScope trace(kMethods, "IdentificationUser::sendListObjects");
    const int nul = list.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? list : list.left(nul));
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, login);
    if (i >= 0) {
        queueRawForUser(mListUsers.at(i).id, QString(),
                        getDataError(QString::fromLatin1(UserProtocol::OpGetListObj), mListUsers.at(i).key, text));
    }
}

void IdentificationUser::sendConnectedToObject(int id, const QString &login, const QString &text)
{
    TraceScope trace(kMethods, "IdentificationUser::sendConnectedToObject");
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, login);
    if (i >= 0) {
        queueRawForUser(mListUsers.at(i).id, QString(),
                        getDataError(QString::fromLatin1(UserProtocol::OpConnectToObj), mListUsers.at(i).key, text));
    }
}

void IdentificationUser::sendDisconnectedFromObject(int id, const QString &login)
{
    TraceScope trace(kMethods, "IdentificationUser::sendDisconnectedFromObject");
    const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
    const int i = findUser(id, login);
    if (i >= 0) {
        queueRawForUser(mListUsers.at(i).id, QString(),
                        UserMessage::bareMessage(QString::fromLatin1(UserProtocol::OpDisconnectFromObj)));
    }
}

void IdentificationUser::closeUser(const QString &login, const char *reason)
{
    TraceScope trace(kMethods, "IdentificationUser::closeUser");
    if (login.isEmpty())
        return;
    int id = -1;
    quint64 serial = 0;
    {
        const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
        const int i = findUser(-1, login);
        if (i >= 0 && !mListUsers.at(i).closing) {
            mListUsers[i].closing = true;
            id = mListUsers.at(i).id;
            serial = mListUsers.at(i).serial;
        }
    }
    if (id < 0 || !mTransport)
        return;
    mTransport->closeSocket(id, QString::fromLatin1(reason));
    // A peer that does not answer the close is cut.
    mTime->singleShot(mThrottle.closeGraceMs, this, [this, id, serial]() {
        bool still = false;
        {
            const TracedLocker listLock(&mMutexListUsers, "mMutexListUsers", kLocks);
            const int k = findUser(id, QString());
            still = k >= 0 && mListUsers.at(k).serial == serial;
        }
        if (still && mTransport)
            mTransport->deleteSocket(id);
    });
}
