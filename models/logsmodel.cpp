#include "logsmodel.h"

#include "logslist.h"

LogsModel::LogsModel(QObject *parent) : QAbstractListModel(parent) {}

LogsList *LogsModel::list() const
{
    return mList;
}

void LogsModel::setList(LogsList *list)
{
    beginResetModel();
    if (mList)
        mList->disconnect(this);
    mList = list;
    if (mList) {
        connect(mList, &LogsList::pre_item_pushed_back, this, [this]() {
            const int row = mList->size();
            beginInsertRows(QModelIndex(), row, row);
        });
        connect(mList, &LogsList::post_item_pushed_back, this, [this]() { endInsertRows(); });
        connect(mList, &LogsList::pre_item_removed, this,
                [this](int index) { beginRemoveRows(QModelIndex(), index, index); });
        connect(mList, &LogsList::post_item_removed, this, [this]() { endRemoveRows(); });
        connect(mList, &LogsList::signal_set_item, this, [this](int index) {
            const QModelIndex changed = this->index(index);
            emit dataChanged(changed, changed, QVector<int>());
        });
        connect(mList, &QObject::destroyed, this, [this]() {
            beginResetModel();
            mList = nullptr;
            endResetModel();
        });
    }
    endResetModel();
}

int LogsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !mList)
        return 0;
    return mList->size();
}

QVariant LogsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !mList)
        return QVariant();
    const QVector<LogsItem> items = mList->items();
    if (index.row() < 0 || index.row() >= items.size())
        return QVariant();
    const LogsItem &item = items.at(index.row());
    switch (role) {
    case DateRole:
        return item.date;
    case TextRole:
        return item.text;
    default:
        return QVariant();
    }
}

bool LogsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!mList)
        return false;
    LogsItem item = mList->itemAt(index.row());
    switch (role) {
    case DateRole:
        item.date = value.toString();
        break;
    case TextRole:
        item.text = value.toString();
        break;
    default:
        return false;
    }
    if (!mList->setItemAt(index.row(), item))
        return false;
    emit dataChanged(index, index, QVector<int>() << role);
    return true;
}

Qt::ItemFlags LogsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEditable;
}

QHash<int, QByteArray> LogsModel::roleNames() const
{
    return {
        {DateRole, "date"},
        {TextRole, "text"},
    };
}
