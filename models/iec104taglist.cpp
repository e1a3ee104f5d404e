#include "iec104taglist.h"

#include <QtQml/qqml.h>

// ---------------------------------------------------------------- Iec104TagList

Iec104TagList::Iec104TagList(QObject *parent) : QObject(parent) {}

QVector<tagIec104> Iec104TagList::items() const
{
    return mItems;
}

tagIec104 Iec104TagList::outOfRangeItem()
{
    tagIec104 item;
    item.addrDevModbusRTU = 0;
    item.use = false;
    item.quality = 0;
    return item;
}

tagIec104 Iec104TagList::itemAt(int index) const
{
    if (index < 0 || index >= mItems.size())
        return outOfRangeItem();
    return mItems.at(index);
}

int Iec104TagList::size() const
{
    return mItems.size();
}

bool Iec104TagList::setItemAt(int index, const tagIec104 &item)
{
    if (index < 0 || index >= mItems.size())
        return false;
    if (sameTagConfiguration(mItems.at(index), item))
        return false;
    mItems[index] = item;
    return true;
}

bool Iec104TagList::setItem(int index, const tagIec104 &item)
{
    const bool changed = setItemAt(index, item);
    if (changed)
        emit signal_set_item(index);
    return changed;
}

void Iec104TagList::push_back_item(const tagIec104 &item)
{
    emit pre_item_pushed_back();
    mItems.append(item);
    emit post_item_pushed_back();
}

void Iec104TagList::remove_item(int index)
{
    if (index >= 0 && index < mItems.size())
        removeAt(index);
}

void Iec104TagList::remove_all()
{
    while (!mItems.isEmpty())
        removeAt(mItems.size() - 1);
}

void Iec104TagList::removeAt(int index)
{
    if (index < 0 || index >= mItems.size())
        return;
    emit pre_item_removed(index);
    mItems.removeAt(index);
    emit post_item_removed();
}

// ---------------------------------------------------------------- Iec104TagModel

Iec104TagModel::Iec104TagModel(QObject *parent) : QAbstractListModel(parent) {}

Iec104TagList *Iec104TagModel::list() const
{
    return mList;
}

void Iec104TagModel::setList(Iec104TagList *list)
{
    beginResetModel();
    if (mList)
        mList->disconnect(this);
    mList = list;
    if (mList) {
        connect(mList, &Iec104TagList::pre_item_pushed_back, this, [this]() {
            const int row = mList->size();
            beginInsertRows(QModelIndex(), row, row);
        });
        connect(mList, &Iec104TagList::post_item_pushed_back, this, [this]() { endInsertRows(); });
        connect(mList, &Iec104TagList::pre_item_removed, this,
                [this](int index) { beginRemoveRows(QModelIndex(), index, index); });
        connect(mList, &Iec104TagList::post_item_removed, this, [this]() { endRemoveRows(); });
        connect(mList, &Iec104TagList::signal_set_item, this, [this](int index) {
            const QModelIndex i = this->index(index);
            emit dataChanged(i, i, QVector<int>());
        });
    }
    endResetModel();
}

int Iec104TagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !mList)
        return 0;
    return mList->size();
}

QVariant Iec104TagModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !mList || index.row() < 0 || index.row() >= mList->size())
        return QVariant();
    const QVector<tagIec104> items = mList->items(); // shares the storage, no copy
    const tagIec104 &item = items.at(index.row());
    switch (role) {
    case NameRole:
        return item.name;
    case AddrDevModbusRTURole:
        return item.addrDevModbusRTU;
    case AddrModbusRTURole:
        return item.addrModbusRTU;
    case TypeModbusRTURole:
        return item.typeModbusRTU;
    case FixPointOrBitRole:
        return item.fixPointOrBit;
    case AddrIec104Role:
        return item.addrIec104;
    case TypeIec104Role:
        return item.typeIec104;
    case UseSpontRole:
        return item.useSpont;
    case UseRole:
        return item.use;
    default:
        return QVariant();
    }
}

bool Iec104TagModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!mList || !index.isValid())
        return false;
    tagIec104 item = mList->itemAt(index.row());
    switch (role) {
    case NameRole:
        item.name = value.toString();
        break;
    case AddrDevModbusRTURole:
        item.addrDevModbusRTU = value.toInt();
        break;
    case AddrModbusRTURole:
        item.addrModbusRTU = value.toInt();
        break;
    case TypeModbusRTURole:
        item.typeModbusRTU = value.toInt();
        break;
    case FixPointOrBitRole:
        item.fixPointOrBit = value.toInt();
        break;
    case AddrIec104Role:
        item.addrIec104 = value.toInt();
        break;
    case TypeIec104Role:
        item.typeIec104 = value.toInt();
        break;
    case UseSpontRole:
        item.useSpont = value.toBool();
        break;
    case UseRole:
        item.use = value.toBool();
        break;
    default:
        return false;
    }
    if (!mList->setItemAt(index.row(), item))
        return false;
    emit dataChanged(index, index, QVector<int>{role});
    return true;
}

Qt::ItemFlags Iec104TagModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEditable;
}

QHash<int, QByteArray> Iec104TagModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {AddrDevModbusRTURole, "addrDevModbusRTU"},
        {AddrModbusRTURole, "addrModbusRTU"},
        {TypeModbusRTURole, "typeModbusRTU"},
        {FixPointOrBitRole, "fixPointOrBit"},
        {AddrIec104Role, "addrIec104"},
        {TypeIec104Role, "typeIec104"},
        {UseSpontRole, "useSpont"},
        {UseRole, "use"},
    };
}

void registerIec104TagTypes()
{
    qRegisterMetaType<tagIec104>("tagIec104");
    qmlRegisterType<Iec104TagModel>("Iec104Tag", 1, 0, "Iec104TagModel");
    qmlRegisterUncreatableType<Iec104TagList>("Iec104Tag", 1, 0, "Iec104TagList",
                                              QStringLiteral("Iec104TagList should not be created in QML"));
}
