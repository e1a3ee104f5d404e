/*
 * Forwards the add and delete calls of the Settings view to mAdministration, which works on the
 * two offline lists it was given at construction. The edits stay in those lists until
 * qml_pushButtonApplySettings writes them to the files. Disconnecting a user is different: it acts
 * at once on the live user link.
 */
#include "maincode.h"

#include "identificationuser.h"

QString MainCode::qml_addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104,
                                const QString &fileTags, int space, const QString &nodeName)
{
    return mAdministration.addObject(name, modemIMEI, tcpPortIec104, fileTags, space, nodeName);
}

void MainCode::qml_delObject(const QString &name)
{
    mAdministration.delObject(name);
}

QString MainCode::qml_addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr)
{
    return mAdministration.addDeviceInObject(nameObj, name, modbusAddr);
}

void MainCode::qml_delDeviceInObject(const QString &nameObj, const QString &name)
{
    mAdministration.delDeviceInObject(nameObj, name);
}

QString MainCode::qml_addUser(const QString &login, const QString &password, const QString &FIO)
{
    return mAdministration.addUser(login, password, FIO);
}

void MainCode::qml_delUser(const QString &login)
{
    mAdministration.delUser(login);
}

void MainCode::qml_disconnectUser(const QString &login)
{
    // Null while no server runs. Only the GUI thread sets or clears the pointer, so this
    // GUI-thread slot reads it without mMutexLinks.
    if (mIdentifUser)
        mIdentifUser->disconnectUser(login);
}

void MainCode::qml_setRollUpForObject(const QString &nameObj, bool rollUp, bool online)
{
    Administration::setRollUpForObject(online ? &mListObjectOnline : &mListObjectOffline, nameObj, rollUp);
}

void MainCode::qml_openFile(int code)
{
    Administration::openManual(code);
}
