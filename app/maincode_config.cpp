#include "maincode.h"

#include "brumoobject.h"
#include "configcheck.h"
#include "configfiles.h"
#include "stationsettings.h"

bool MainCode::readObjectsFromFile(QList<BrumoObject *> &list)
{
    QList<structConfigObject> configs;
    if (!readObjectConfigsFromFile(configs))
        return false;

    while (!list.isEmpty())
        delete list.takeLast();

    for (const structConfigObject &config : qAsConst(configs)) {
        auto *object = new BrumoObject();
        object->setModemIMEI(config.modemIMEI);
        object->setSettingsIec104(QStringLiteral("0.0.0.0"), config.portIec104, config.tags);
        object->iecServer().setStationSettings(config.settingsIec104);
        object->setName(config.name);
        object->iecServer().setPollPeriodMs(config.pollPeriodMs);
        object->setUserAccessAtOnce(true);
        connect(object, &BrumoObject::signal_writeToModem, this, &MainCode::slot_BrumoObject_signal_writeToModem);
        connect(object, &BrumoObject::signal_writeToUser, this, &MainCode::slot_BrumoObject_signal_writeToUser);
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
        // So are settings the station cannot use (it does not start),
        const QString settingsProblem = StationSettings::check(config.settingsIec104);
        if (!settingsProblem.isEmpty())
            logToFile(QStringLiteral("Error IEC 104 settings. Object = ") + name + QStringLiteral("; ") +
                      settingsProblem);
        // a master refused for its address, a master whose clock is far off,
        connect(
            &object->iecServer(), &iec_60870_5_104::signal_masterRefused, this,
            [this, name](const QString &address) {
                logToFile(QStringLiteral("IEC 104 connection refused, master not allowed. Object = ") + name +
                          QStringLiteral("; Address = ") + address);
            },
            Qt::QueuedConnection);
        // a master whose TLS handshake failed (the reason is the TLS
        // library's),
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
        list.append(object);
        for (const structConfigDevice &device : config.devices)
            object->addDevice(device.name, device.modbusAddr);
    }
    return true;
}

bool MainCode::readListObjectsFromFile(BrumoObjList *list)
{
    return ::readListObjectsFromFile(list);
}

bool MainCode::readListUsersFromFile(BrumoUserList *list)
{
    return ::readListUsersFromFile(list);
}

bool MainCode::writeListObjectsToFile(BrumoObjList *list)
{
    return ::writeListObjectsToFile(list, [this](const QString &text) { logToFile(text); });
}

bool MainCode::writeListUsersToFile(BrumoUserList *list)
{
    return ::writeListUsersToFile(list, [this](const QString &text) { logToFile(text); });
}

void MainCode::qml_pushButtonApplySettings()
{
    // A file the writers refuse to replace is one more problem to show.
    QStringList refusals;
    const EventLogWriter log = [this, &refusals](const QString &text) {
        if (text.startsWith(QLatin1String("Error config ")))
            refusals.append(text);
        logToFile(text);
    };
    for (const QString &line : qAsConst(mPendingObjectLog))
        logToFile(line);
    for (const QString &line : qAsConst(mPendingUserLog))
        logToFile(line);
    mPendingObjectLog.clear();
    mPendingUserLog.clear();
    ::writeListObjectsToFile(&mListObjectOffline, log);
    ::writeListUsersToFile(&mListUserOffline, log);
    checkConfigFiles(refusals);
}

bool MainCode::qml_settingsUnapplied()
{
    BrumoObjList objects;
    BrumoUserList users;
    readListObjectsFromFile(&objects);
    readListUsersFromFile(&users);
    return objects.items() != mListObjectOffline.items() || users.items() != mListUserOffline.items();
}

void MainCode::qml_discardSettings()
{
    if (!readListObjectsFromFile(&mListObjectOffline))
        mListObjectOffline.remove_all();
    if (!readListUsersFromFile(&mListUserOffline))
        mListUserOffline.remove_all();
    mPendingObjectLog.clear();
    mPendingUserLog.clear();
}

void MainCode::checkConfigFiles(const QStringList &first)
{
    QStringList lines = first;
    const QList<structConfigProblem> problems = ::checkConfigFiles();
    for (const structConfigProblem &problem : problems) {
        logToFile(problem.logLine());
        lines.append(problem.logLine());
    }
    mConfigErrors = lines.join(QLatin1Char('\n'));
    emit configErrorsChanged();
}

void MainCode::qml_setPortModem(const QString &port)
{
    setPortModem(port);
}

void MainCode::qml_setPortUser(const QString &port)
{
    setPortUser(port);
}

QString MainCode::qml_getPortModem()
{
    return portModem();
}

QString MainCode::qml_getPortUser()
{
    return portUser();
}
