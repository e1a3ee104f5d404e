#include "maincode.h"

#include "brumoobject.h"
#include "bytes.h"
#include "identificationmodem.h"
#include "identificationuser.h"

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
} // namespace

#define LOCK_ALL_OBJECT() lockMutex(&mMutexAllObject, QStringLiteral("mMutexAllObject"), kLocks)
#define UNLOCK_ALL_OBJECT() unlockMutex(&mMutexAllObject, QStringLiteral("mMutexAllObject"), kLocks)

// --- helpers ---

QString MainCode::getNameObjectByIMEI(const QString &IMEI, BrumoObjList *list)
{
    if (IMEI.isEmpty())
        return QString();
    const int index = list->indexOfKey(BrumoObjList::KeyModemIMEI, IMEI);
    return index < 0 ? QString() : list->itemAt(index).name;
}

int MainCode::getIndexObjectInList(const QString &name, BrumoObjList *list)
{
    return list->indexOfKey(BrumoObjList::KeyObjectName, name);
}

bool MainCode::setStateObject(const QString &IMEI, qint32 state, const QString &login)
{
    LOCK_ALL_OBJECT();
    const QList<BrumoObject *> withIMEI = mObjectIndex.objectsWithIMEI(IMEI);
    BrumoObject *found = withIMEI.isEmpty() ? nullptr : withIMEI.first();
    if (!found) {
        UNLOCK_ALL_OBJECT();
        return false;
    }
    found->setState(state);
    UNLOCK_ALL_OBJECT();

    const int i = IMEI.isEmpty() ? -1 : mListObjectOnline.indexOfKey(BrumoObjList::KeyModemIMEI, IMEI);
    if (i < 0)
        return true;
    BrumoObjItem row = mListObjectOnline.itemAt(i);
    row.state = state;
    row.login.clear();
    row.fio.clear();
    if (state == 2) {
        const int u = mListUserOnline.indexOfKey(BrumoUserList::KeyLogin, login);
        if (u >= 0) {
            const BrumoUserItem user = mListUserOnline.itemAt(u);
            row.login = user.login;
            row.fio = user.FIO;
        }
    }
    mListObjectOnline.setItem(i, row);
    return true;
}

bool MainCode::setStateUser(const QString &login, qint32 state, const QString &nameObj)
{
    const int i = mListUserOnline.indexOfKey(BrumoUserList::KeyLogin, login);
    if (i < 0)
        return false;
    BrumoUserItem row = mListUserOnline.itemAt(i);
    if (state == 2) {
        row.state = 2;
        row.object = nameObj;
    } else if (state == 1) {
        row.state = 1;
        row.object.clear();
    } else {
        row.state = 0;
        row.object.clear();
    }
    mListUserOnline.setItem(i, row);
    return true;
}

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
              getNameObjectByIMEI(IMEI, &mListObjectOnline) + QStringLiteral(")"));
    if (!setStateObject(IMEI, 1, QString()) && mIdentifModem)
        mIdentifModem->disconnectModem(IMEI);
    if (kTrace)
        writeDebugLog(QStringLiteral("MainCode::slot_IdentifModem_signal_connected_modem - stop (") + IMEI +
                      QStringLiteral(")"));
}

void MainCode::slot_IdentifModem_signal_disconnected_modem(const QString &IMEI)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifModem_signal_disconnected_modem");
    logToFile(QStringLiteral("Disconnect Modem. IMEI = ") + peer(IMEI) + QStringLiteral(" (") +
              getNameObjectByIMEI(IMEI, &mListObjectOnline) + QStringLiteral(")"));
    setStateObject(IMEI, 0, QString());
}

void MainCode::slot_IdentifModem_signal_reconnect_modem(const QString &IMEI)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifModem_signal_reconnect_modem");
    logToFile(QStringLiteral("Reconnect Modem. IMEI = ") + peer(IMEI) + QStringLiteral(" (") +
              getNameObjectByIMEI(IMEI, &mListObjectOnline) + QStringLiteral(")"));
    setStateObject(IMEI, 0, QString());
}

void MainCode::slot_IdentifModem_signal_received_data_modem(const QString &IMEI, const QByteArray &data,
                                                            quint64 request)
{
    LOCK_ALL_OBJECT();
    const QList<BrumoObject *> objects = mObjectIndex.objectsWithIMEI(IMEI);
    for (BrumoObject *object : objects)
        object->receivedDataFromModem(data, request);
    UNLOCK_ALL_OBJECT();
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
    setStateUser(Login, 1, QString());
}

void MainCode::slot_IdentifUser_signal_disconnected_user(const QString &Login)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_disconnected_user");
    // A connection that never logged in was no user: no line, and an empty
    // login matches no object.
    if (Login.isEmpty())
        return;
    logToFile(QStringLiteral("Disconnect User. Login = ") + peer(Login));
    setStateUser(Login, 0, QString());

    QString IMEI;
    bool found = false;
    LOCK_ALL_OBJECT();
    const QList<BrumoObject *> candidates = mObjectIndex.objectsOfLogin(Login);
    for (BrumoObject *object : candidates) {
        if (object->isUserAttachedOrWaiting(Login)) {
            object->setUserAllowed(QString());
            mObjectIndex.noteDetached(Login, object);
            IMEI = object->imeiText();
            found = true;
            break;
        }
    }
    UNLOCK_ALL_OBJECT();

    if (!found)
        return;
    const QString name = getNameObjectByIMEI(IMEI, &mListObjectOnline);
    const int index = name.isEmpty() ? -1 : getIndexObjectInList(name, &mListObjectOnline);
    if (index >= 0 && mListObjectOnline.itemAt(index).state != 0)
        setStateObject(IMEI, 1, Login);
}

void MainCode::slot_IdentifUser_signal_received_data_user(const QString &Login, const QByteArray &data)
{
    if (Login.isEmpty())
        return;
    bool refused = false;
    LOCK_ALL_OBJECT();
    const QList<BrumoObject *> candidates = mObjectIndex.objectsOfLogin(Login);
    for (BrumoObject *object : candidates) {
        if (object->getUserAllowed() == Login) {
            refused = !object->writeDataFromUser(data);
            break;
        }
    }
    UNLOCK_ALL_OBJECT();
    // A user who keeps more requests unanswered than allowed is closed, with
    // the reason, rather than losing requests without a word.
    if (refused && mIdentifUser)
        mIdentifUser->closeUser(Login, IdentificationUser::CloseReasonTooManyRequests);
}

void MainCode::slot_IdentifUser_signal_get_info_objects(const QString &Login)
{
    TraceScope trace(kTrace, "MainCode::slot_IdentifUser_signal_get_info_objects");
    QJsonArray array;
    LOCK_ALL_OBJECT();
    for (BrumoObject *object : qAsConst(mAllObject))
        array.append(bytesToLatin1(object->getInfoObject()));
    UNLOCK_ALL_OBJECT();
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
    LOCK_ALL_OBJECT();
    BrumoObject *target = Login.isEmpty() || nameObj.isEmpty() ? nullptr : mObjectIndex.objectNamed(nameObj);
    if (!target) {
        UNLOCK_ALL_OBJECT();
        emit signal_checkUserAllowed_error_connect_to_object(Login, nameObj);
        if (mIdentifUser)
            mIdentifUser->sendConnectedToObject(-1, Login, QStringLiteral("Доступ не предоставлен"));
        return;
    }
    // Attach only to a free object: no user attached and none waiting for
    // the handover.
    const bool attachedByThisRequest = target->attachUserIfFree(Login);
    if (attachedByThisRequest)
        mObjectIndex.noteAttached(Login, target);
    const QString IMEI = target->imeiText();
    UNLOCK_ALL_OBJECT();

    const QString name = getNameObjectByIMEI(IMEI, &mListObjectOnline);
    const int index = name.isEmpty() ? -1 : getIndexObjectInList(name, &mListObjectOnline);
    if (attachedByThisRequest && index >= 0 && mListObjectOnline.itemAt(index).state == 1) {
        const int timeout = mCheckUserAllowedTimeoutSec;
        startTask([this, target, Login, timeout]() { checkUserAllowed(target, Login, timeout); });
        return;
    }

    // Refused: the login does not stay attached to an object it was refused.
    if (attachedByThisRequest) {
        LOCK_ALL_OBJECT();
        if (mObjectIndex.contains(target) && target->isUserAttachedOrWaiting(Login)) {
            target->setUserAllowed(QString());
            mObjectIndex.noteDetached(Login, target);
        }
        UNLOCK_ALL_OBJECT();
    }
    logToFile(QStringLiteral("User error connect to object (Object is not online or busy). Login = ") + peer(Login) +
              QStringLiteral("; Object = ") + peer(nameObj));
    if (mIdentifUser)
        mIdentifUser->sendConnectedToObject(-1, Login, QStringLiteral("Объект занят или не в сети"));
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
        LOCK_ALL_OBJECT();
        alive = mObjectIndex.contains(object);
        if (alive) {
            attached = object->getUserAllowed();
            name = object->getName();
        }
        UNLOCK_ALL_OBJECT();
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
        LOCK_ALL_OBJECT();
        if (mObjectIndex.contains(object) && object->getUserAllowed().isEmpty() &&
            object->isUserAttachedOrWaiting(login)) {
            object->setUserAllowed(QString());
            mObjectIndex.noteDetached(login, object);
        }
        UNLOCK_ALL_OBJECT();
        emit signal_checkUserAllowed_error_connect_to_object(login, name);
        answer = QStringLiteral("Доступ не предоставлен");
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
    LOCK_ALL_OBJECT();
    if (BrumoObject *object = mObjectIndex.objectNamed(nameObj))
        stillAttached = !Login.isEmpty() && object->getUserAllowed() == Login;
    UNLOCK_ALL_OBJECT();
    if (!stillAttached)
        return;
    setStateUser(Login, 2, nameObj);
    const int index = mListObjectOnline.indexOfKey(BrumoObjList::KeyObjectName, nameObj);
    if (index >= 0)
        setStateObject(mListObjectOnline.itemAt(index).obj_modemIMEI, 2, Login);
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

    LOCK_ALL_OBJECT();
    BrumoObject *target = Login.isEmpty() ? nullptr : mObjectIndex.objectNamed(nameObj);
    // A user detaches only himself: a request for an object that someone
    // else holds (or is waiting for) is answered and changes nothing.
    const bool own = target && target->isUserAttachedOrWaiting(Login);
    if (own) {
        target->setUserAllowed(QString());
        mObjectIndex.noteDetached(Login, target);
    }
    const QString IMEI = own ? target->imeiText() : QString();
    const bool known = target != nullptr;
    UNLOCK_ALL_OBJECT();
    if (!known)
        return;
    if (!own) {
        if (mIdentifUser)
            mIdentifUser->sendDisconnectedFromObject(-1, Login);
        return;
    }
    setStateUser(Login, 1, QString());

    const QString name = getNameObjectByIMEI(IMEI, &mListObjectOnline);
    const int index = name.isEmpty() ? -1 : getIndexObjectInList(name, &mListObjectOnline);
    const qint32 state = (index >= 0 && mListObjectOnline.itemAt(index).state != 0) ? 1 : 0;
    setStateObject(IMEI, state, Login);
    if (mIdentifUser)
        mIdentifUser->sendDisconnectedFromObject(-1, Login);
}

// --- objects ---

void MainCode::slot_BrumoObject_signal_writeToModem(const QString &IMEI, const QByteArray &data, qint32 sizeAnswer,
                                                    quint64 request)
{
    if (mIdentifModem)
        mIdentifModem->sendDataModem(-1, IMEI, data, sizeAnswer, request);
}

void MainCode::slot_BrumoObject_signal_writeToUser(const QString &UserLogin, const QByteArray &data)
{
    if (mIdentifUser)
        mIdentifUser->sendDataUser(-1, UserLogin, data);
}
