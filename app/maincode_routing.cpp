#include "maincode.h"

#include "apptexts.h"
#include "brumoobject.h"
#include "bytes.h"
#include "identificationmodem.h"
#include "identificationuser.h"
#include "tracedlocker.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace {
// Peer-chosen text (IMEI, login, object name) in an event-log line.
QString peer(const QString &text)
{
    return EventLog::escapeControlChars(text);
}

constexpr bool kTrace = TraceSwitch::MainCodeMethods;
constexpr bool kLocks = TraceSwitch::MainCodeLocks;
constexpr const char *kAllObject = "mMutexAllObject";
constexpr const char *kLinks = "mMutexLinks";
} // namespace

// --- modem side ---

void MainCode::slot_Modem_TcpServer_newSocket(qintptr socketDesc)
{
    TraceScope trace(kTrace, "MainCode::slot_Modem_TcpServer_newSocket");
    if (mIdentifModem)
        mIdentifModem->create_IdModem(socketDesc);
}

void MainCode::slot_IdentifModem_signal_connected_modem(const QString &IMEI)
{
    if (kTrace)
        writeDebugLog(QStringLiteral("MainCode::slot_IdentifModem_signal_connected_modem - start (") + IMEI +
                      QStringLiteral(")"));
    logToFile(QStringLiteral("Connect Modem. IMEI = ") + peer(IMEI) + QStringLiteral(" (") +
              mListObjectOnline.nameOfModem(IMEI) + QStringLiteral(")"));
    if (!setStateObject(IMEI, ObjectOnline, QString()) && mIdentifModem)
        mIdentifModem->disconnectModem(IMEI);
    if (kTrace)
        writeDebugLog(QStringLiteral("MainCode::slot_IdentifModem_signal_connected_modem - stop (") + IMEI +
                      QStringLiteral(")"));
}

void MainCode::slot_IdentifModem_signal_disconnected_modem(const QString &IMEI)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifModem_signal_disconnected_modem");
    logToFile(QStringLiteral("Disconnect Modem. IMEI = ") + peer(IMEI) + QStringLiteral(" (") +
              mListObjectOnline.nameOfModem(IMEI) + QStringLiteral(")"));
    setStateObject(IMEI, ObjectNotOnline, QString());
}

void MainCode::slot_IdentifModem_signal_reconnect_modem(const QString &IMEI)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifModem_signal_reconnect_modem");
    logToFile(QStringLiteral("Reconnect Modem. IMEI = ") + peer(IMEI) + QStringLiteral(" (") +
              mListObjectOnline.nameOfModem(IMEI) + QStringLiteral(")"));
    setStateObject(IMEI, ObjectNotOnline, QString());
}

// Runs in the modem identification thread, which holds none of its locks
// here.
void MainCode::slot_IdentifModem_signal_received_data_modem(const QString &IMEI, const QByteArray &data,
                                                            quint64 request)
{
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    const QList<BrumoObject *> objects = mObjectIndex.objectsWithIMEI(IMEI);
    for (BrumoObject *object : objects)
        object->receivedDataFromModem(data, request);
}

// --- user side ---

void MainCode::slot_User_WebServer_newSocket(int id)
{
    TraceScope trace(kTrace, "MainCode::slot_User_WebServer_newSocket");
    if (mIdentifUser)
        mIdentifUser->create_IdUser(id);
}

void MainCode::slot_IdentifUser_signal_connected_user(const QString &Login)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_connected_user");
    logToFile(QStringLiteral("Connect User. Login = ") + peer(Login));
    setStateUser(Login, UserLoggedIn, QString());
}

void MainCode::slot_IdentifUser_signal_disconnected_user(const QString &Login)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_disconnected_user");
    // A connection that never logged in was no user: no line, and an empty
    // login matches no object.
    if (Login.isEmpty())
        return;
    logToFile(QStringLiteral("Disconnect User. Login = ") + peer(Login));
    setStateUser(Login, UserNotOnline, QString());

    QString IMEI;
    bool found = false;
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    const QList<BrumoObject *> candidates = mObjectIndex.objectsOfLogin(Login);
    for (BrumoObject *object : candidates) {
        if (object->isUserAttachedOrWaiting(Login)) {
            detachUser(object, Login);
            IMEI = object->imeiText();
            found = true;
            break;
        }
    }
    locker.unlock();

    if (found && onlineRowState(IMEI) != ObjectNotOnline)
        setStateObject(IMEI, ObjectOnline, Login);
}

void MainCode::slot_IdentifUser_signal_received_data_user(const QString &Login, const QByteArray &data)
{
    if (Login.isEmpty())
        return;
    bool refused = false;
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    const QList<BrumoObject *> candidates = mObjectIndex.objectsOfLogin(Login);
    for (BrumoObject *object : candidates) {
        if (object->getUserAllowed() == Login) {
            refused = !object->writeDataFromUser(data);
            break;
        }
    }
    locker.unlock();
    // A user who keeps more requests unanswered than allowed is closed, with
    // the reason, rather than losing requests without a word.
    if (refused && mIdentifUser)
        mIdentifUser->closeUser(Login, IdentificationUser::CloseReasonTooManyRequests);
}

void MainCode::slot_IdentifUser_signal_get_info_objects(const QString &Login)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_get_info_objects");
    QJsonArray array;
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    for (BrumoObject *object : qAsConst(mAllObject))
        array.append(bytesToLatin1(object->getInfoObject()));
    locker.unlock();
    const QByteArray document = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (mIdentifUser)
        mIdentifUser->sendListObjects(-1, Login, document);
}

void MainCode::slot_IdentifUser_signal_connect_to_object(const QString &Login, const QString &nameObj)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_connect_to_object");
    logToFile(QStringLiteral("User try to connect to object. Login = ") + peer(Login) + QStringLiteral("; Object = ") +
              peer(nameObj));

    // Every request gets exactly one answer, decided here at once unless the
    // handover has to be waited for: requests for one object arrive one at a
    // time in this thread, so only the first of several racing ones can find
    // the object free.
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    BrumoObject *target = Login.isEmpty() || nameObj.isEmpty() ? nullptr : mObjectIndex.objectNamed(nameObj);
    if (!target) {
        locker.unlock();
        emit signal_checkUserAllowed_error_connect_to_object(Login, nameObj);
        if (mIdentifUser)
            mIdentifUser->sendConnectedToObject(-1, Login, AppTexts::accessRefused());
        return;
    }
    // Attach only to a free object: no user attached and none waiting for
    // the handover.
    const bool attachedByThisRequest = attachUserIfFree(target, Login);
    const QString IMEI = target->imeiText();
    locker.unlock();

    if (attachedByThisRequest && onlineRowState(IMEI) == ObjectOnline) {
        const int timeout = mCheckUserAllowedTimeoutSec;
        startTask([this, target, Login, timeout]() { checkUserAllowed(target, Login, timeout); });
        return;
    }

    // Refused: the login does not stay attached to an object it was refused.
    if (attachedByThisRequest) {
        locker.relock();
        if (mObjectIndex.contains(target) && target->isUserAttachedOrWaiting(Login))
            detachUser(target, Login);
        locker.unlock();
    }
    logToFile(QStringLiteral("User error connect to object (Object is not online or busy). Login = ") + peer(Login) +
              QStringLiteral("; Object = ") + peer(nameObj));
    if (mIdentifUser)
        mIdentifUser->sendConnectedToObject(-1, Login, AppTexts::objectBusyOrOffline());
}

void MainCode::checkUserAllowed(BrumoObject *object, const QString &login, int timeoutSec)
{
    // The object may be deleted by a server stop meanwhile: it is looked up
    // under the lock each time rather than held across the waits, and the lock
    // is held only for each read, so routing does not stall for the wait.
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    QString attached;
    QString name;
    bool alive = true;
    for (;;) {
        TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
        alive = mObjectIndex.contains(object);
        if (alive) {
            attached = object->getUserAllowed();
            name = object->getName();
        }
        locker.unlock();
        if (!alive || attached == login || QDateTime::currentSecsSinceEpoch() - start > timeoutSec)
            break;
        QThread::msleep(2);
    }

    QString answer;
    if (alive && !attached.isEmpty() && attached == login) {
        emit signal_checkUserAllowed_connect_to_object(login, name);
        answer = QStringLiteral("ok");
    } else {
        // A handover that did not come in time is given up, so that the
        // object is not left waiting for a user who was told no.
        TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
        if (mObjectIndex.contains(object) && object->getUserAllowed().isEmpty() &&
            object->isUserAttachedOrWaiting(login))
            detachUser(object, login);
        locker.unlock();
        emit signal_checkUserAllowed_error_connect_to_object(login, name);
        answer = AppTexts::accessRefused();
    }
    // The user link's send queue is thread-safe; hand the answer over in the
    // GUI thread so that a server stop cannot release it meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, login, answer]() {
            if (mIdentifUser)
                mIdentifUser->sendConnectedToObject(-1, login, answer);
        },
        Qt::QueuedConnection);
}

void MainCode::slot_signal_checkUserAllowed_connect_to_object(const QString &Login, const QString &nameObj)
{
    TraceScope trace(kTrace, "MainCode::slot_signal_checkUserAllowed_connect_to_object");
    logToFile(QStringLiteral("User connected to object. Login = ") + peer(Login) + QStringLiteral("; Object = ") +
              peer(nameObj));
    // The user may have detached or gone since the check saw him attached:
    // then nothing is marked, or the object would stay refused to everyone.
    bool stillAttached = false;
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    if (BrumoObject *object = mObjectIndex.objectNamed(nameObj))
        stillAttached = !Login.isEmpty() && object->getUserAllowed() == Login;
    locker.unlock();
    if (!stillAttached)
        return;
    setStateUser(Login, UserAttachedToObject, nameObj);
    const int index = mListObjectOnline.indexOfObject(nameObj);
    if (index >= 0)
        setStateObject(mListObjectOnline.itemAt(index).obj_modemIMEI, ObjectUserAttached, Login);
}

void MainCode::slot_checkUserAllowed_error_connect_to_object(const QString &Login, const QString &nameObj)
{
    TraceScope trace(kTrace, "MainCode::slot_checkUserAllowed_error_connect_to_object");
    logToFile(QStringLiteral("Error connect user to object. Login = ") + peer(Login) + QStringLiteral("; Object = ") +
              peer(nameObj));
}

void MainCode::slot_IdentifUser_signal_disconnect_from_object(const QString &Login, const QString &nameObj)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_disconnect_from_object");
    logToFile(QStringLiteral("User disconnect from object. Login = ") + peer(Login) + QStringLiteral("; Object = ") +
              peer(nameObj));

    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    BrumoObject *target = Login.isEmpty() ? nullptr : mObjectIndex.objectNamed(nameObj);
    // A user detaches only himself: a request for an object that someone
    // else holds (or is waiting for) is answered and changes nothing.
    const bool own = target && target->isUserAttachedOrWaiting(Login);
    if (own)
        detachUser(target, Login);
    const QString IMEI = own ? target->imeiText() : QString();
    const bool known = target != nullptr;
    locker.unlock();
    if (!known)
        return;
    if (!own) {
        if (mIdentifUser)
            mIdentifUser->sendDisconnectedFromObject(-1, Login);
        return;
    }
    setStateUser(Login, UserLoggedIn, QString());

    const qint32 state = onlineRowState(IMEI) != ObjectNotOnline ? ObjectOnline : ObjectNotOnline;
    setStateObject(IMEI, state, Login);
    if (mIdentifUser)
        mIdentifUser->sendDisconnectedFromObject(-1, Login);
}

// --- objects ---

// These two run in the thread the frame comes from (see createObject); the
// links are looked at under mMutexLinks, so a stop cannot release one
// meanwhile.

void MainCode::slot_BrumoObject_signal_writeToModem(const QString &IMEI, const QByteArray &data, qint32 sizeAnswer,
                                                    quint64 request)
{
    const TracedLocker locker(&mMutexLinks, kLinks, kLocks);
    if (mIdentifModem)
        mIdentifModem->sendDataModem(-1, IMEI, data, sizeAnswer, request);
}

void MainCode::slot_BrumoObject_signal_writeToUser(const QString &UserLogin, const QByteArray &data)
{
    const TracedLocker locker(&mMutexLinks, kLinks, kLocks);
    if (mIdentifUser)
        mIdentifUser->sendDataUser(-1, UserLogin, data);
}
