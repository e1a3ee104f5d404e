// The wiring of the running objects to their modems and users, in one place:
// the connects that carry an object's traffic and reports to the controller,
// the connects of the two link threads to the routing slots, the setting up
// and taking down of the objects with their index, and the bookkeeping when
// a modem identifies or goes, a user logs in or out, attaches or detaches.
// The routing slots (maincode_routing.cpp) decide what happens; the functions
// here are how it is recorded.

#include "maincode.h"

#include "brumoobject.h"
#include "configcheck.h"
#include "configfiles.h"
#include "identificationmodem.h"
#include "identificationuser.h"
#include "stationsettings.h"
#include "tracedlocker.h"

namespace {
constexpr bool kLocks = TraceSwitch::MainCodeLocks;
constexpr const char *kAllObject = "mMutexAllObject";
} // namespace

// --- the link threads to the routing slots ---

void MainCode::wireModemLink()
{
    connect(mIdentifModem, &IdentificationModem::signal_connected_modem, this,
            &MainCode::slot_IdentifModem_signal_connected_modem, Qt::QueuedConnection);
    connect(mIdentifModem, &IdentificationModem::signal_disconnected_modem, this,
            &MainCode::slot_IdentifModem_signal_disconnected_modem, Qt::QueuedConnection);
    connect(mIdentifModem, &IdentificationModem::signal_reconnect_modem, this,
            &MainCode::slot_IdentifModem_signal_reconnect_modem, Qt::QueuedConnection);
    // Routed in the identification thread, under mMutexAllObject: a modem's
    // answers reach their objects and users without the GUI thread.
    connect(mIdentifModem, &IdentificationModem::signal_received_data_modem, this,
            &MainCode::slot_IdentifModem_signal_received_data_modem, Qt::DirectConnection);
}

void MainCode::wireUserLink()
{
    connect(mIdentifUser, &IdentificationUser::signal_connected_user, this,
            &MainCode::slot_IdentifUser_signal_connected_user, Qt::QueuedConnection);
    connect(mIdentifUser, &IdentificationUser::signal_disconnected_user, this,
            &MainCode::slot_IdentifUser_signal_disconnected_user, Qt::QueuedConnection);
    connect(mIdentifUser, &IdentificationUser::signal_received_data_user, this,
            &MainCode::slot_IdentifUser_signal_received_data_user, Qt::QueuedConnection);
    connect(mIdentifUser, &IdentificationUser::signal_get_info_objects, this,
            &MainCode::slot_IdentifUser_signal_get_info_objects, Qt::QueuedConnection);
    connect(mIdentifUser, &IdentificationUser::signal_connect_to_object, this,
            &MainCode::slot_IdentifUser_signal_connect_to_object, Qt::QueuedConnection);
    connect(mIdentifUser, &IdentificationUser::signal_disconnect_from_object, this,
            &MainCode::slot_IdentifUser_signal_disconnect_from_object, Qt::QueuedConnection);
}

// --- one object ---

BrumoObject *MainCode::createObject(const structConfigObject &config)
{
    auto *object = new BrumoObject();
    object->setModemIMEI(config.modemIMEI);
    object->setSettingsIec104(QStringLiteral("0.0.0.0"), config.portIec104, config.tags);
    object->iecServer().setStationSettings(config.settingsIec104);
    object->setName(config.name);
    object->iecServer().setPollPeriodMs(config.pollPeriodMs);
    object->setUserAccessAtOnce(true);
    // Its traffic: requests toward the modem (from the GUI thread for a
    // user, from the object's server thread for a poll), answers toward the
    // user (from the modem identification thread), each handed to the link
    // in the thread it comes from.
    connect(object, &BrumoObject::signal_writeToModem, this, &MainCode::slot_BrumoObject_signal_writeToModem,
            Qt::DirectConnection);
    connect(object, &BrumoObject::signal_writeToUser, this, &MainCode::slot_BrumoObject_signal_writeToUser,
            Qt::DirectConnection);
    // A server that cannot listen is reported in the event log.
    const QString name = config.name;
    const int port = config.portIec104;
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_iecServerErrorStart, this,
        [this, name, port]() {
            logToFile(QStringLiteral("Error start IEC 104 Server. Object = ") + name + QStringLiteral("; Port = ") +
                      QString::number(port));
        },
        Qt::QueuedConnection);
    // So is a start put off for want of file descriptors (it is tried again),
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_iecServerShortOfDescriptors, this,
        [this, name, port]() {
            logToFile(QStringLiteral("Error start IEC 104 Server. Object = ") + name + QStringLiteral("; Port = ") +
                      QString::number(port) + QStringLiteral("; out of file descriptors, tried again"));
        },
        Qt::QueuedConnection);
    // and settings the station cannot use (it does not start),
    const QString settingsProblem = StationSettings::check(config.settingsIec104);
    if (!settingsProblem.isEmpty())
        logToFile(QStringLiteral("Error IEC 104 settings. Object = ") + name + QStringLiteral("; ") + settingsProblem);
    // a master refused for its address, a master whose clock is far off,
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_masterRefused, this,
        [this, name](const QString &address) {
            logToFile(QStringLiteral("IEC 104 connection refused, master not allowed. Object = ") + name +
                      QStringLiteral("; Address = ") + address);
        },
        Qt::QueuedConnection);
    // a master whose TLS handshake failed (the reason is the TLS library's),
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_tlsRefused, this,
        [this, name](const QString &address, const QString &reason) {
            logToFile(QStringLiteral("IEC 104 connection refused, TLS. Object = ") + name +
                      QStringLiteral("; Address = ") + address + QStringLiteral("; Reason = ") + reason);
        },
        Qt::QueuedConnection);
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_clockOffset, this,
        [this, name](const QString &address, qint64 offsetMs) {
            logToFile(QStringLiteral("IEC 104 clock synchronisation: master time differs by ") +
                      QString::number(offsetMs) + QStringLiteral(" ms. Object = ") + name +
                      QStringLiteral("; Address = ") + address);
        },
        Qt::QueuedConnection);
    // and a command that the device did not carry out.
    connect(
        &object->iecServer(), &iec_60870_5_104::signal_commandFailed, this,
        [this, name](qint32 ioa, const QString &reason) {
            logToFile(QStringLiteral("Error IEC 104 command. Object = ") + name + QStringLiteral("; IOA = ") +
                      QString::number(ioa) + QStringLiteral("; Reason = ") + reason);
        },
        Qt::QueuedConnection);
    return object;
}

// --- the running objects as a whole ---

void MainCode::installObjects()
{
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    readObjectsFromFile(mAllObject);
    mObjectIndex.rebuild(mAllObject);
}

void MainCode::removeObjects()
{
    // Each object waits for its IEC 104 server to end as it goes, and a
    // server pauses after stopping its library: all of them are asked first,
    // so that they end together rather than one pause per object (thousands
    // of objects online would hold the window for as many half seconds).
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    const QList<BrumoObject *> objects = mAllObject;
    mAllObject.clear();
    mObjectIndex.clear();
    for (BrumoObject *object : objects)
        object->iecServer().requestStop();
    for (BrumoObject *object : objects)
        delete object;
}

// --- attach and detach (caller holds mMutexAllObject) ---

bool MainCode::attachUserIfFree(BrumoObject *object, const QString &login)
{
    if (!object->attachUserIfFree(login))
        return false;
    mObjectIndex.noteAttached(login, object);
    return true;
}

void MainCode::detachUser(BrumoObject *object, const QString &login)
{
    object->setUserAllowed(QString());
    mObjectIndex.noteDetached(login, object);
}

// --- the states of objects and users ---

qint32 MainCode::onlineRowState(const QString &IMEI) const
{
    // The object row named as the first row with this modem.
    const QString name = mListObjectOnline.nameOfModem(IMEI);
    const int index = name.isEmpty() ? -1 : mListObjectOnline.indexOfObject(name);
    return index < 0 ? ObjectNotOnline : mListObjectOnline.itemAt(index).state;
}

bool MainCode::setStateObject(const QString &IMEI, qint32 state, const QString &login)
{
    TracedLocker locker(&mMutexAllObject, kAllObject, kLocks);
    const QList<BrumoObject *> withIMEI = mObjectIndex.objectsWithIMEI(IMEI);
    if (withIMEI.isEmpty())
        return false;
    withIMEI.first()->setState(state);
    locker.unlock();

    const int i = mListObjectOnline.indexOfModem(IMEI);
    if (i < 0)
        return true;
    BrumoObjItem row = mListObjectOnline.itemAt(i);
    row.state = state;
    row.login.clear();
    row.fio.clear();
    if (state == ObjectUserAttached) {
        const int u = mListUserOnline.indexOfLogin(login);
        if (!login.isEmpty() && u >= 0) {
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
    return mListUserOnline.setUserState(login, state, nameObj);
}
