/*
 * Finds rows by modem, object name or device name. Lookups by IMEI and by a non-empty object name
 * use the keyed index, which keyOf supplies with each row's key; the others scan the rows from the
 * start.
 */
#include "brumoobjlist.h"

BrumoObjList::BrumoObjList(QObject *parent) : ItemList(parent) {}

QString BrumoObjList::keyOf(int key, const BrumoObjItem &item) const
{
    // An empty key keeps a row out of the index, so what is returned here decides which rows
    // indexOfObject and indexOfModem can find.
    switch (key) {
    case KeyModemIMEI:
        return item.obj_modemIMEI.isEmpty() ? QString() : item.obj_modemIMEI;
    case KeyObjectName:
        // Without this test a device named like an object could be returned as that object.
        return item.isDevice ? QString() : item.name;
    default:
        return QString();
    }
}

int BrumoObjList::indexOfObject(const QString &name) const
{
    // The keyed index leaves out rows without a name; an empty name is
    // looked for the long way, as it compares equal to those too.
    if (!name.isEmpty())
        return indexOfKey(KeyObjectName, name);
    const QVector<BrumoObjItem> rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isDevice && rows.at(i).name.isEmpty())
            return i;
    }
    return -1;
}

int BrumoObjList::indexOfModem(const QString &IMEI) const
{
    return IMEI.isEmpty() ? -1 : indexOfKey(KeyModemIMEI, IMEI);
}

QString BrumoObjList::nameOfModem(const QString &IMEI) const
{
    const int index = indexOfModem(IMEI);
    return index < 0 ? QString() : itemAt(index).name;
}

int BrumoObjList::indexOfRowNamed(const QString &name) const
{
    const QVector<BrumoObjItem> rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        // When an object and a device share the name, the one nearer the start is returned.
        if (rows.at(i).name == name)
            return i;
    }
    return -1;
}

int BrumoObjList::indexOfDevice(const QString &nameObj, const QString &name) const
{
    const QVector<BrumoObjItem> rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        const BrumoObjItem &row = rows.at(i);
        // The parent is compared too, because devices of different objects may bear the same name.
        if (row.isDevice && row.name == name && row.dev_nameParent == nameObj)
            return i;
    }
    return -1;
}
