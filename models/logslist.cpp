#include "logslist.h"

LogsList::LogsList(QObject *parent) : QObject(parent) {}

QVector<LogsItem> LogsList::items() const
{
    return mItems;
}

LogsItem LogsList::itemAt(int index) const
{
    if (index < 0 || index >= mItems.size())
        return LogsItem();
    return mItems.at(index);
}

int LogsList::size() const
{
    return mItems.size();
}

bool LogsList::setItemAt(int index, const LogsItem &item)
{
    if (index < 0 || index >= mItems.size())
        return false;
    if (mItems.at(index) == item)
        return false;
    mItems[index] = item;
    return true;
}

bool LogsList::setItem(int index, const LogsItem &item)
{
    const bool stored = setItemAt(index, item);
    if (stored)
        emit signal_set_item(index);
    return stored;
}

void LogsList::push_back_item(const LogsItem &item)
{
    emit pre_item_pushed_back();
    mItems.append(item);
    emit post_item_pushed_back();
}

void LogsList::remove_item(int index)
{
    if (index >= 0 && index < mItems.size())
        removeAt(index);
}

void LogsList::remove_all()
{
    while (!mItems.isEmpty())
        removeAt(mItems.size() - 1);
}

void LogsList::removeAt(int index)
{
    if (index < 0 || index >= mItems.size())
        return;
    emit pre_item_removed(index);
    mItems.removeAt(index);
    emit post_item_removed();
}
