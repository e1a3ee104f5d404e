#pragma once
// List model over a BrumoUserList for the QML views; the list wiring is that of
// ItemListModelBase (itemlistmodel.h).

#include "itemlistmodel.h"

class BrumoUserList;

class BrumoUserModel : public ItemListModelBase
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoUserModel)
    Q_PROPERTY(BrumoUserList *list READ list WRITE setList)
public:
    enum Roles {
        LoginRole = Qt::UserRole,
        FIORole,
        StateRole,
        ObjectRole,
    };

    explicit BrumoUserModel(QObject *parent = nullptr);

    BrumoUserList *list() const;
    void setList(BrumoUserList *list);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;
};
