#include "brumouserlist.h"

BrumoUserList::BrumoUserList(QObject *parent) : QObject(parent) {}

QVector<BrumoUserItem> BrumoUserList::items() const
{
    return mItems;
}

BrumoUserItem BrumoUserList::itemAt(int index) const
{
    if (index < 0 || index >= mItems.size())
        return BrumoUserItem();
    return mItems.at(index);
}

int BrumoUserList::size() const
{
    return mItems.size();
}

bool BrumoUserList::setItemAt(int index, const BrumoUserItem &item)
{
    if (index < 0 || index >= mItems.size())
        return false;
    if (mItems.at(index) == item)
        return false;
    mItems[index] = item;
    return true;
}

bool BrumoUserList::setItem(int index, const BrumoUserItem &item)
{
    const bool stored = setItemAt(index, item);
    if (stored)
        emit signal_set_item(index);
    return stored;
}

void BrumoUserList::push_back_item(const BrumoUserItem &item)
{
    emit pre_item_pushed_back();
    mItems.append(item);
    emit post_item_pushed_back();
}

void BrumoUserList::remove_item(int index)
{
    if (index >= 0 && index < mItems.size())
        removeAt(index);
}

void BrumoUserList::remove_all()
{
    while (!mItems.isEmpty())
        removeAt(mItems.size() - 1);
}

void BrumoUserList::removeAt(int index)
{
    if (index < 0 || index >= mItems.size())
        return;
    emit pre_item_removed(index);
    mItems.removeAt(index);
    emit post_item_removed();
}
