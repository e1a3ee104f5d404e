#pragma once
// The tag list shown by the IEC 104 tag editor (`list_IecTagList`) and the
// model that binds a QML view to it. The list owns the tags and announces
// every change with its own signals; the model turns them into model
// notifications. Both live in the GUI thread.

#include "tagiec104.h"

#include "itemlist.h"
#include "itemlistmodel.h"

class Iec104TagList : public ItemList<tagIec104>
{
    Q_OBJECT
    Q_DISABLE_COPY(Iec104TagList)

public:
    explicit Iec104TagList(QObject *parent = nullptr);

    // The operations are those of ItemList (itemlist.h), with two
    // differences: itemAt returns outOfRangeItem() for an index outside the
    // list, and setItemAt (so setItem) stores nothing when the item equals
    // the stored one in its configuration fields (sameTagConfiguration).

    // An index outside the list: empty name and every number zero.
    static tagIec104 outOfRangeItem();

protected:
    bool sameItem(const tagIec104 &stored, const tagIec104 &item) const override;
    tagIec104 itemOutsideList() const override;
};

class Iec104TagModel : public ItemListModelBase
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
        // the Modbus profile
        FunctionModbusRTURole,
        LowWordFirstRole,
        MultiplierRole,
        OffsetRole,
        // IEC 104 options, numbered apart from the roles above so that other
        // additions do not move them.
        TimeTagIec104Role = Qt::UserRole + 40,
        GroupIec104Role,
    };

    explicit Iec104TagModel(QObject *parent = nullptr);

    Iec104TagList *list() const;
    void setList(Iec104TagList *list);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;
};

// Registers the QML module "Iec104Tag" 1.0 (creatable Iec104TagModel,
// uncreatable Iec104TagList) and the tag record as a meta type. Called once by
// the entry point, with the other registrations.
void registerIec104TagTypes();
