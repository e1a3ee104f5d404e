#include "brumoobjlist.h"

BrumoObjList::BrumoObjList(QObject *parent) : QObject(parent) {}

QVector<BrumoObjItem> BrumoObjList::items() const
{
    return mItems;
}

BrumoObjItem BrumoObjList::itemAt(int index) const
{
    if (index < 0 || index >= mItems.size())
        return BrumoObjItem();
    return mItems.at(index);
}

int BrumoObjList::size() const
{
    return mItems.size();
}

bool BrumoObjList::setItemAt(int index, const BrumoObjItem &item)
{
    if (index < 0 || index >= mItems.size())
        return false;
    if (mItems.at(index) == item)
        return false;
    mItems[index] = item;
    return true;
}

bool BrumoObjList::setItem(int index, const BrumoObjItem &item)
{
    const bool stored = setItemAt(index, item);
    if (stored)
        emit signal_set_item(index);
    return stored;
}

void BrumoObjList::push_back_item(const BrumoObjItem &item)
{
    emit pre_item_pushed_back();
    mItems.append(item);
    emit post_item_pushed_back();
}

void BrumoObjList::remove_item(int index)
{
    if (index >= 0 && index < mItems.size())
        removeAt(index);
}

void BrumoObjList::remove_all()
{
    while (!mItems.isEmpty())
        removeAt(mItems.size() - 1);
}

void BrumoObjList::removeAt(int index)
{
    if (index < 0 || index >= mItems.size())
        return;
    emit pre_item_removed(index);
    mItems.removeAt(index);
    emit post_item_removed();
}
