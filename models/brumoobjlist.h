#pragma once
// The rows of an object list (objects with their devices). Every change is
// announced with the list's own signals so that a bound BrumoObjModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there. The operations are those of ItemList (itemlist.h).

#include "brumoobjitem.h"
#include "brumostates.h"
#include "itemlist.h"

class BrumoObjList : public ItemList<BrumoObjItem>
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoObjList)
public:
    explicit BrumoObjList(QObject *parent = nullptr);

    // Index of the first object row (device rows skipped) named name, or -1.
    int indexOfObject(const QString &name) const;
    // Index of the first row whose modem IMEI is IMEI, or -1 (also for an
    // empty IMEI).
    int indexOfModem(const QString &IMEI) const;
    // The name of the first row whose modem IMEI is IMEI; empty when none or
    // when IMEI is empty.
    QString nameOfModem(const QString &IMEI) const;
    // Index of the first row named name, device rows included, or -1.
    int indexOfRowNamed(const QString &name) const;
    // Index of the device row name under the object nameObj, or -1.
    int indexOfDevice(const QString &nameObj, const QString &name) const;

    // Keys for indexOfKey.
    enum Key {
        KeyModemIMEI = 0, // obj_modemIMEI of any row that has one
        KeyObjectName,    // name of an object row (device rows not covered)
        KeyCountObj
    };

protected:
    int keyCount() const override { return KeyCountObj; }
    QString keyOf(int key, const BrumoObjItem &item) const override;
};
