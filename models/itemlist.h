#pragma once
// The common part of the row lists behind the QML list views (BrumoObjList,
// BrumoUserList, LogsList, Iec104TagList). Every change is announced with the
// list's own signals so that a bound ItemListModelBase can bracket it. A list
// lives in the GUI thread; a list bound to a model is changed only there.
//
// The signals are declared in the non-template ItemListBase (moc cannot
// handle a class template); ItemList<T> holds the rows and the operations.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

class ItemListBase : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ItemListBase)
public:
    virtual int size() const = 0;
    // Emits pre_item_removed(index), removes the row, emits
    // post_item_removed(); nothing for an index outside the list.
    virtual void removeAt(int index) = 0;

signals:
    void pre_item_pushed_back();
    void post_item_pushed_back();
    void pre_item_removed(int index);
    void post_item_removed();
    void signal_set_item(int index);
    // Around insert_front_items: count rows are put before the first row.
    void pre_items_inserted_front(int count);
    void post_items_inserted_front();

public slots:
    void remove_item(int index);
    // Removes the rows one by one from the last, each announced.
    void remove_all();

protected:
    explicit ItemListBase(QObject *parent = nullptr);
};

template <typename T> class ItemList : public ItemListBase
{
public:
    QVector<T> items() const { return mItems; }

    // The row at index, or itemOutsideList() for an index outside the list.
    T itemAt(int index) const
    {
        if (index < 0 || index >= mItems.size())
            return itemOutsideList();
        return mItems.at(index);
    }

    int size() const final { return mItems.size(); }

    // Stores the item without announcing it; false for an index outside the
    // list or an item that sameItem() finds equal to the stored one.
    bool setItemAt(int index, const T &item)
    {
        if (index < 0 || index >= mItems.size())
            return false;
        if (sameItem(mItems.at(index), item))
            return false;
        if (!mIndexDirty) {
            for (int key = 0; key < keyCount(); ++key) {
                if (keyOf(key, mItems.at(index)) != keyOf(key, item)) {
                    mIndexDirty = true;
                    break;
                }
            }
        }
        mItems[index] = item;
        return true;
    }

    // The index of the first row whose key number `key` (see keyOf) is text,
    // or -1. Looked up in a hash kept in step with the rows: rebuilt on the
    // first lookup after rows were removed, inserted in front or re-keyed,
    // extended as rows are appended, so a lookup takes constant time while
    // the rows only change their other fields.
    int indexOfKey(int key, const QString &text) const
    {
        if (key < 0 || key >= keyCount() || text.isNull())
            return -1;
        if (mIndexDirty)
            rebuildIndex();
        return mIndex.at(key).value(text, -1);
    }

    // setItemAt, then signal_set_item(index) when it stored the item.
    bool setItem(int index, const T &item)
    {
        const bool stored = setItemAt(index, item);
        if (stored)
            emit signal_set_item(index);
        return stored;
    }

    void removeAt(int index) final
    {
        if (index < 0 || index >= mItems.size())
            return;
        emit pre_item_removed(index);
        mItems.removeAt(index);
        mIndexDirty = true;
        emit post_item_removed();
    }

    void push_back_item(const T &item)
    {
        emit pre_item_pushed_back();
        mItems.append(item);
        if (!mIndexDirty)
            indexRow(mItems.size() - 1);
        emit post_item_pushed_back();
    }

    // Puts the items, in their order, before the first row, announced as one
    // insertion of rows 0 to items.size() - 1 (newest-first lists take their
    // new rows this way without replacing the others). Nothing when empty.
    void insert_front_items(const QVector<T> &items)
    {
        if (items.isEmpty())
            return;
        emit pre_items_inserted_front(items.size());
        QVector<T> joined = items;
        joined += mItems;
        mItems = joined;
        mIndexDirty = true;
        emit post_items_inserted_front();
    }

protected:
    explicit ItemList(QObject *parent = nullptr) : ItemListBase(parent) {}

    // The compare of setItemAt: by default the item's operator==.
    virtual bool sameItem(const T &stored, const T &item) const { return stored == item; }
    // What itemAt returns for an index outside the list: by default T().
    virtual T itemOutsideList() const { return T(); }
    // The keys that indexOfKey looks rows up by: keyCount() of them, numbered
    // from 0; keyOf gives a row's text for one of them, a null string for a
    // row that the key does not cover. None by default.
    virtual int keyCount() const { return 0; }
    virtual QString keyOf(int key, const T &item) const
    {
        Q_UNUSED(key)
        Q_UNUSED(item)
        return QString();
    }

private:
    // The first row with each key text wins, as a walk from the top would.
    void indexRow(int row) const
    {
        for (int key = 0; key < mIndex.size(); ++key) {
            const QString text = keyOf(key, mItems.at(row));
            if (!text.isNull() && !mIndex.at(key).contains(text))
                mIndex[key].insert(text, row);
        }
    }
    void rebuildIndex() const
    {
        mIndex = QVector<QHash<QString, int>>(keyCount());
        for (int row = 0; row < mItems.size(); ++row)
            indexRow(row);
        mIndexDirty = false;
    }

    QVector<T> mItems;
    // Per key: text -> first row. Built on the first lookup.
    mutable QVector<QHash<QString, int>> mIndex;
    mutable bool mIndexDirty = true;
};
