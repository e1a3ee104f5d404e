#include "brumoobjlist.h"

BrumoObjList::BrumoObjList(QObject *parent) : ItemList(parent) {}
