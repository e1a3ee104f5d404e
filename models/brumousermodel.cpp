#include "brumousermodel.h"

#include "brumouserlist.h"

BrumoUserModel::BrumoUserModel(QObject *parent) : QAbstractListModel(parent) {}

BrumoUserList *BrumoUserModel::list() const
{
    return mList;
}

void BrumoUserModel::setList(BrumoUserList *list)
{
    beginResetModel();
    if (mList)
        mList->disconnect(this);
    mList = list;
    if (mList) {
        connect(mList, &BrumoUserList::pre_item_pushed_back, this, [this]() {
            const int row = mList->size();
            beginInsertRows(QModelIndex(), row, row);
        });
        connect(mList, &BrumoUserList::post_item_pushed_back, this, [this]() { endInsertRows(); });
        connect(mList, &BrumoUserList::pre_item_removed, this,
                [this](int index) { beginRemoveRows(QModelIndex(), index, index); });
        connect(mList, &BrumoUserList::post_item_removed, this, [this]() { endRemoveRows(); });
        connect(mList, &BrumoUserList::signal_set_item, this, [this](int index) {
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

int BrumoUserModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !mList)
        return 0;
    return mList->size();
}

QVariant BrumoUserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !mList)
        return QVariant();
    const QVector<BrumoUserItem> items = mList->items();
    if (index.row() < 0 || index.row() >= items.size())
        return QVariant();
    const BrumoUserItem &item = items.at(index.row());
    switch (role) {
    case LoginRole:
        return item.login;
    case FIORole:
        return item.FIO;
    case StateRole:
        return item.state;
    case ObjectRole:
        return item.object;
    default:
        return QVariant();
    }
}

bool BrumoUserModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!mList)
        return false;
    BrumoUserItem item = mList->itemAt(index.row());
    switch (role) {
    case LoginRole:
        item.login = value.toString();
        break;
    case FIORole:
        item.FIO = value.toString();
        break;
    case StateRole:
        item.state = value.toInt();
        break;
    case ObjectRole:
        item.object = value.toString();
        break;
    default:
        return false;
    }
    if (!mList->setItemAt(index.row(), item))
        return false;
    emit dataChanged(index, index, QVector<int>() << role);
    return true;
}

Qt::ItemFlags BrumoUserModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEditable;
}

QHash<int, QByteArray> BrumoUserModel::roleNames() const
{
    return {
        {LoginRole, "login"},
        {FIORole, "FIO"},
        {StateRole, "state"},
        {ObjectRole, "object"},
    };
}
