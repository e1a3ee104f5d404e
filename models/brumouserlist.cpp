#include "brumouserlist.h"

BrumoUserList::BrumoUserList(QObject *parent) : ItemList(parent) {}
