#pragma once
// The Russian texts the server core shows the operator, writes to the event
// log or sends to users, in one place. Each is used exactly as it stands:
// clients and operators' scripts match them.

#include <QString>

namespace AppTexts {

// --- the window ---
inline QString windowTitle()
{
    return QStringLiteral("БРУМО-СЕРВЕР");
}

// --- answers to a user's attach request ---
inline QString accessRefused()
{
    return QStringLiteral("Доступ не предоставлен");
}
inline QString objectBusyOrOffline()
{
    return QStringLiteral("Объект занят или не в сети");
}

// --- the Settings view's checks ---
inline QString objectNameTaken(const QString &name)
{
    return QStringLiteral("Объект с именем ") + name + QStringLiteral(" уже есть!");
}
inline QString objectModemTaken(const QString &modemIMEI)
{
    return QStringLiteral("Объект с модемом, имеющий IMEI ") + modemIMEI + QStringLiteral(", уже есть!");
}
inline QString deviceNameTaken(const QString &nameObj, const QString &name)
{
    return QStringLiteral("В объекте ") + nameObj + QStringLiteral(" устройство с именем ") + name +
           QStringLiteral(" уже есть!");
}
inline QString deviceAddressTaken(const QString &nameObj, const QString &modbusAddr)
{
    return QStringLiteral("В объекте ") + nameObj + QStringLiteral(" устройство с адресом ") + modbusAddr +
           QStringLiteral(" уже есть!");
}
// Spelt as the operators have always seen it.
inline QString objectNotFound()
{
    return QStringLiteral("Объект с таким имененм не найден!");
}
// The IEC 104 settings dialog: the object it was opened for is gone.
inline QString namedObjectNotFound(const QString &name)
{
    return QStringLiteral("Объект ") + name + QStringLiteral(" не найден");
}
inline QString inputError()
{
    return QStringLiteral("Ошибка ввода данных");
}
inline QString loginTaken(const QString &login)
{
    return QStringLiteral("Логин ") + login + QStringLiteral(" занят");
}

// --- event-log lines of the Settings view's changes ---
inline QString objectAdded(const QString &name, const QString &modemIMEI)
{
    return QStringLiteral("Объект ") + name + QStringLiteral(" (IMEI: ") + modemIMEI + QStringLiteral(") добавлен");
}
inline QString objectRemoved(const QString &name)
{
    return QStringLiteral("Объект ") + name + QStringLiteral(" удален");
}
inline QString deviceAdded(const QString &nameObj, const QString &name)
{
    return QStringLiteral("Устройство ") + name + QStringLiteral(" добавлено в объект ") + nameObj;
}
inline QString deviceRemoved(const QString &nameObj, const QString &name)
{
    return QStringLiteral("Устройство ") + name + QStringLiteral(" удалено из объекта ") + nameObj;
}
// The user lines begin with userLinePrefix(), which is how the controller
// tells them from the object lines.
inline QString userLinePrefix()
{
    return QStringLiteral("Пользователь");
}
inline QString userAdded(const QString &login)
{
    return QStringLiteral("Пользователь с логином ") + login + QStringLiteral(" добавлен");
}
inline QString userRemoved(const QString &login)
{
    return QStringLiteral("Пользователь с логином ") + login + QStringLiteral(" удален");
}

// --- event-log lines of the apply button ---
inline QString objectsWriteFailed()
{
    return QStringLiteral("Ошибка записи настроек объектов в файл");
}
inline QString objectsWritten()
{
    return QStringLiteral("Настройки объектов записаны в файл");
}
inline QString usersWriteFailed()
{
    return QStringLiteral("Ошибка записи настроек пользователь в файл");
}
inline QString usersWritten()
{
    return QStringLiteral("Настройки пользователь записаны в файл");
}

// --- the manuals in "documents": the beginning of each file's name ---
inline QString manualServerPrefix()
{
    return QStringLiteral("БРУМО-СЕРВЕР. Руководство по экс");
}
inline QString manualModemPrefix()
{
    return QStringLiteral("БРУМО-МОДЕМ. Руководство по экс");
}
inline QString manualClientPrefix()
{
    return QStringLiteral("БРУМО-КЛИЕНТ. Руководство по экс");
}
inline QString licencePrefix()
{
    return QStringLiteral("Лицензионное соглашение");
}

} // namespace AppTexts
