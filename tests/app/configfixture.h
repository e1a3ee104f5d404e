#pragma once
// Small helpers of the configuration-file tests: hand-written files and
// entries of the Objects file with any JSON value where the server writes
// strings.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

inline void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(text);
}

inline QByteArray readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A full object entry of the Objects file; port and address as given (any JSON value).
inline QJsonObject objectEntry(const QString &name, const QString &imei, const QJsonValue &port,
                               const QJsonArray &devices)
{
    return QJsonObject{{"isDevice", false},
                       {"name", name},
                       {"obj_modemIMEI", imei},
                       {"obj_portIec104", port},
                       {"obj_tagsIec104", QJsonArray()},
                       {"dev_show", false},
                       {"dev_nameParent", ""},
                       {"dev_modbusAddr", ""},
                       {"devices", devices}};
}

inline QJsonObject deviceEntry(const QString &name, const QString &parent, const QJsonValue &addr, bool show = false)
{
    return QJsonObject{{"isDevice", true},
                       {"name", name},
                       {"obj_modemIMEI", ""},
                       {"obj_portIec104", ""},
                       {"obj_tagsIec104", QJsonArray()},
                       {"dev_show", show},
                       {"dev_nameParent", parent},
                       {"dev_modbusAddr", addr}};
}

inline QByteArray doc(const QJsonArray &array)
{
    return QJsonDocument(array).toJson();
}

} // namespace
