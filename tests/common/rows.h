// Rows for tests: an object row, a device row, a user row and an IEC 104 tag
// with the few fields a test names, every other field at its default. A test
// that needs more sets the fields on the returned row.
#pragma once

#include "brumoobjitem.h"
#include "brumouseritem.h"
#include "tagiec104.h"

#include <QByteArray>
#include <QString>

namespace rows {

// An object row: its name, its modem's IMEI and its IEC 104 port as text.
inline BrumoObjItem object(const QString &name, const QString &imei = QString(), const QString &port = QString())
{
    BrumoObjItem row;
    row.name = name;
    row.obj_modemIMEI = imei;
    row.obj_portIec104 = port;
    return row;
}

// A device row under the object `parent`, at Modbus address `addr`.
inline BrumoObjItem device(const QString &name, const QString &parent, const QString &addr = QString(),
                           bool show = false)
{
    BrumoObjItem row;
    row.isDevice = true;
    row.name = name;
    row.dev_nameParent = parent;
    row.dev_modbusAddr = addr;
    row.dev_show = show;
    return row;
}

inline BrumoUserItem user(const QString &login, const QString &fio = QString(),
                          const QByteArray &password = QByteArray())
{
    BrumoUserItem row;
    row.login = login;
    row.FIO = fio;
    row.password = password;
    return row;
}

// A tag named "T<ioa>" on register `reg` of Modbus device `device`.
inline tagIec104 tag(int device, int reg, int typeIec, int ioa, int typeModbus = TypeModbusUint16)
{
    tagIec104 t;
    t.name = QStringLiteral("T%1").arg(ioa);
    t.addrDevModbusRTU = device;
    t.addrModbusRTU = reg;
    t.typeIec104 = typeIec;
    t.addrIec104 = ioa;
    t.typeModbusRTU = typeModbus;
    return t;
}

} // namespace rows
