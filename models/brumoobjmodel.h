/*
 * Declares the roles by which a view reads and writes single fields of a row, and the property
 * that binds the list. Until a list is set, data() gives an invalid QVariant and setData() returns
 * false.
 */
#pragma once
// List model over a BrumoObjList for the QML views; the list wiring is that of
// ItemListModelBase (itemlistmodel.h).

#include "itemlistmodel.h"

class BrumoObjList;

class BrumoObjModel : public ItemListModelBase
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoObjModel)
    Q_PROPERTY(BrumoObjList *list READ list WRITE setList)
public:
    enum Roles {
        // Starting at Qt::UserRole keeps the numbers clear of Qt's predefined roles.
        IsDeviceRole = Qt::UserRole,
        NameRole,
        RollUpRole,
        ObjModemIMEIRole,
        ObjPortIec104Role,
        DevShowRole,
        DevNameParentRole,
        DevModbusAddrRole,
        StateRole,
        LoginRole,
        FioRole,
        ObjPollPeriodRole,
    };

    explicit BrumoObjModel(QObject *parent = nullptr);

    BrumoObjList *list() const;
    void setList(BrumoObjList *list);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;
};
