/*
 * Lets QML views read and edit user rows by role, one field at a time. Reads take the row from the
 * bound list on each call. An edit copies the row, changes one field and stores the copy through
 * setItemAt(), and dataChanged follows only when the list took it.
 */
#include "brumousermodel.h"

#include "brumouserlist.h"

BrumoUserModel::BrumoUserModel(QObject *parent) : ItemListModelBase(OnListDestroyed::Reset, parent) {}

BrumoUserList *BrumoUserModel::list() const
{
    // The downcast holds because setList() accepts nothing but a BrumoUserList.
    return static_cast<BrumoUserList *>(boundList());
}

void BrumoUserModel::setList(BrumoUserList *list)
{
    bindList(list);
}

QVariant BrumoUserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !list())
        return QVariant();
    const QVector<BrumoUserItem> items = list()->items();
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
    if (!list())
        return false;
    // For a row outside the list this is a default item, and setItemAt() below then refuses it.
    BrumoUserItem item = list()->itemAt(index.row());
    switch (role) {
    case LoginRole:
        item.login = value.toString();
        break;
    case FIORole:
        item.FIO = value.toString();
        break;
    case StateRole:
        // Writes the number alone; unlike BrumoUserItem::applyState(), it leaves object as it is.
        item.state = value.toInt();
        break;
    case ObjectRole:
        item.object = value.toString();
        break;
    default:
        return false;
    }
    if (!list()->setItemAt(index.row(), item))
        return false;
    emit dataChanged(index, index, QVector<int>() << role);
    return true;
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
