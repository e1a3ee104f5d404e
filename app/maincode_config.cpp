/*
 * Moves objects and users between the configuration files and memory. At server start the Objects
 * file becomes running BrumoObjects; for the Settings view the same files fill the offline lists,
 * which are compared, written back on apply or reloaded on discard. An apply ends with a check
 * whose problems reach the window through configErrors.
 */
#include "maincode.h"

#include "brumoobject.h"
#include "configcheck.h"
#include "configfiles.h"

bool MainCode::readObjectsFromFile(QList<BrumoObject *> &list)
{
    // Parsed into a local list first, so a file that cannot be opened leaves the caller's objects
    // alive and the list unchanged.
    QList<structConfigObject> configs;
    if (!readObjectConfigsFromFile(configs))
        return false;

    while (!list.isEmpty())
        delete list.takeLast();

    for (const structConfigObject &config : qAsConst(configs)) {
        BrumoObject *object = createObject(config);
        list.append(object);
        for (const structConfigDevice &device : config.devices)
            object->addDevice(device.name, device.modbusAddr);
    }
    return true;
}

bool MainCode::readListObjectsFromFile(BrumoObjList *list)
{
    // The leading :: selects the free function; without it the member would call itself without
    // end.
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
    // Refusals are logged here and also collected, because checkConfigFiles shows the lines it is
    // given but does not log them again.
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
    // Row order counts too: the same rows in a different order are reported as unapplied.
    return objects.items() != mListObjectOffline.items() || users.items() != mListUserOffline.items();
}

void MainCode::qml_discardSettings()
{
    // An unreadable file empties the list, so discarded edits do not stay on screen.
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
    // Emitted even when the text is unchanged, so the same problems are announced again at every
    // apply.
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
