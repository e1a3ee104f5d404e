#pragma once
// The tag list shown by the IEC 104 tag editor (`list_IecTagList`) and the
// model that binds a QML view to it. The list owns the tags and announces
// every change with its own signals; the model turns them into model
// notifications. Both live in the GUI thread.

#include "tagiec104.h"

#include <QAbstractListModel>
#include <QObject>
#include <QVector>

class Iec104TagList : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Iec104TagList)

public:
    explicit Iec104TagList(QObject *parent = nullptr);

    QVector<tagIec104> items() const;
    // The tag at index, or a default tag (empty name, all numbers zero) for an
    // index outside the list.
    tagIec104 itemAt(int index) const;
    int size() const;
    // Stores item at index and returns true, unless the index is outside the
    // list or the item equals the stored one in its configuration fields.
    // Emits nothing.
    bool setItemAt(int index, const tagIec104 &item);
    // setItemAt, then signal_set_item(index) when it reported a change.
    bool setItem(int index, const tagIec104 &item);
    void removeAt(int index);

    // An index outside the list: empty name and every number zero.
    static tagIec104 outOfRangeItem();

signals:
    void pre_item_pushed_back();
    void post_item_pushed_back();
    void pre_item_removed(int index);
    void post_item_removed();
    void signal_set_item(int index);

public slots:
    void push_back_item(const tagIec104 &item);
    void remove_item(int index);
    void remove_all();

private:
    QVector<tagIec104> mItems;
};

class Iec104TagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY(Iec104TagModel)
    Q_PROPERTY(Iec104TagList *list READ list WRITE setList)

public:
    enum Roles {
        NameRole = Qt::UserRole,
        AddrDevModbusRTURole,
        AddrModbusRTURole,
        TypeModbusRTURole,
        FixPointOrBitRole,
        AddrIec104Role,
        TypeIec104Role,
        UseSpontRole,
        UseRole,
    };

    explicit Iec104TagModel(QObject *parent = nullptr);

    Iec104TagList *list() const;
    void setList(Iec104TagList *list);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    Iec104TagList *mList = nullptr;
};

// Registers the QML module "Iec104Tag" 1.0 (creatable Iec104TagModel,
// uncreatable Iec104TagList) and the tag record as a meta type. Called once by
// the entry point, with the other registrations.
void registerIec104TagTypes();
