#pragma once
// One row of an object list: an object row or one of its device rows. In a
// list every object row is followed by its device rows.

#include "iec104settings.h"
#include "tagiec104.h"
#include <QMetaType>

#include <QList>
#include <QString>

struct BrumoObjItem
{
    bool isDevice = false;           // false: object row, true: device row
    QString name;                    // object name or device name
    bool rollUp = false;             // object row: device rows unfolded in the Online view
    QString obj_modemIMEI;           // object row: IMEI of the object's modem
    QString obj_portIec104;          // object row: TCP port of its IEC 104 server, as text
    bool dev_show = false;           // device row: shown under its object in the Online view
    QString dev_nameParent;          // device row: name of its object
    QString dev_modbusAddr;          // device row: Modbus RTU address, as text
    qint32 state = 0;                // object row: ObjectState (0 not online, 1 online, 2 online with a user attached)
    QString login;                   // object row: login of the attached user
    QString fio;                     // object row: full name of the attached user
    QList<tagIec104> obj_tagsIec104; // object row: its IEC 104 tags (no role); empty on a device row
    QString obj_pollPeriod;          // object row: poll period in seconds, as text; empty or 0 polls continuously
    structIec104Settings obj_settingsIec104; // object row: its station's IEC 104 settings (no role)

    bool operator==(const BrumoObjItem &other) const;
    bool operator!=(const BrumoObjItem &other) const { return !(*this == other); }
    QString toString() const;
};

Q_DECLARE_METATYPE(BrumoObjItem)
