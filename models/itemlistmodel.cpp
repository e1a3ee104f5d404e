/*
 * Translates the signals of a bound list into the begin and end calls that Qt views rely on. Each
 * pre signal must arrive before the rows change and its post signal after, since a view may read
 * the model in between.
 */
#include "itemlistmodel.h"

#include "itemlist.h"

ItemListModelBase::ItemListModelBase(OnListDestroyed onListDestroyed, QObject *parent)
    : QAbstractListModel(parent), mOnListDestroyed(onListDestroyed)
{
}

ItemListBase *ItemListModelBase::boundList() const
{
    return mList;
}

void ItemListModelBase::bindList(ItemListBase *list)
{
    beginResetModel();
    // Without this the previous list would still drive this model, and binding the same list again
    // would announce each change twice.
    if (mList)
        mList->disconnect(this);
    mList = list;
    if (mList) {
        connect(mList, &ItemListBase::pre_item_pushed_back, this, [this]() {
            // The row is not yet appended, so the old size is its index: 3 for a list of 3 rows.
            const int row = mList->size();
            beginInsertRows(QModelIndex(), row, row);
        });
        connect(mList, &ItemListBase::post_item_pushed_back, this, [this]() { endInsertRows(); });
        connect(mList, &ItemListBase::pre_item_removed, this,
                [this](int index) { beginRemoveRows(QModelIndex(), index, index); });
        connect(mList, &ItemListBase::post_item_removed, this, [this]() { endRemoveRows(); });
        connect(mList, &ItemListBase::pre_items_inserted_front, this,
                [this](int count) { beginInsertRows(QModelIndex(), 0, count - 1); });
        connect(mList, &ItemListBase::post_items_inserted_front, this, [this]() { endInsertRows(); });
        connect(mList, &ItemListBase::signal_set_item, this, [this](int index) {
            const QModelIndex changed = this->index(index);
            // An empty role vector tells views that every role may have changed.
            emit dataChanged(changed, changed, QVector<int>());
        });
        if (mOnListDestroyed == OnListDestroyed::Reset) {
            connect(mList, &QObject::destroyed, this, [this]() {
                beginResetModel();
                mList = nullptr;
                endResetModel();
            });
        }
    }
    endResetModel();
}

int ItemListModelBase::rowCount(const QModelIndex &parent) const
{
    // A flat list has no child rows, so a valid parent gets 0.
    if (parent.isValid() || !mList)
        return 0;
    return mList->size();
}

Qt::ItemFlags ItemListModelBase::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEditable;
}
