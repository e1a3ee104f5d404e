/*
 * Implements the removal slots on top of the virtual size() and removeAt(), which does the
 * announcing.
 */
#include "itemlist.h"

ItemListBase::ItemListBase(QObject *parent) : QObject(parent) {}

void ItemListBase::remove_item(int index)
{
    if (index >= 0 && index < size())
        removeAt(index);
}

void ItemListBase::remove_all()
{
    while (size() > 0)
        removeAt(size() - 1);
}
