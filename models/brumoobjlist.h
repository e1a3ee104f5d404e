#pragma once
// The rows of an object list (objects with their devices). Every change is
// announced with the list's own signals so that a bound BrumoObjModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there. The operations are those of ItemList (itemlist.h).

#include "brumoobjitem.h"
#include "itemlist.h"

class BrumoObjList : public ItemList<BrumoObjItem>
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoObjList)
public:
    explicit BrumoObjList(QObject *parent = nullptr);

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
