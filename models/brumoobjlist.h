#pragma once
// The rows of an object list (objects with their devices). Every change is
// announced with the list's own signals so that a bound BrumoObjModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there.

#include "brumoobjitem.h"

#include <QObject>
#include <QVector>

class BrumoObjList : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoObjList)
public:
    explicit BrumoObjList(QObject *parent = nullptr);

    QVector<BrumoObjItem> items() const;
    BrumoObjItem itemAt(int index) const;
    int size() const;
    // Stores the item without announcing it; false for an index outside the
    // list or an item equal to the stored one.
    bool setItemAt(int index, const BrumoObjItem &item);
    // setItemAt, then signal_set_item(index) when it stored the item.
    bool setItem(int index, const BrumoObjItem &item);
    void removeAt(int index);

signals:
    void pre_item_pushed_back();
    void post_item_pushed_back();
    void pre_item_removed(int index);
    void post_item_removed();
    void signal_set_item(int index);

public slots:
    void push_back_item(const BrumoObjItem &item);
    void remove_item(int index);
    void remove_all();

private:
    QVector<BrumoObjItem> mItems;
};
