#include "brumoobjlist.h"

BrumoObjList::BrumoObjList(QObject *parent) : ItemList(parent) {}

QString BrumoObjList::keyOf(int key, const BrumoObjItem &item) const
{
    switch (key) {
    case KeyModemIMEI:
        return item.obj_modemIMEI.isEmpty() ? QString() : item.obj_modemIMEI;
    case KeyObjectName:
        return item.isDevice ? QString() : item.name;
    default:
        return QString();
    }
}
