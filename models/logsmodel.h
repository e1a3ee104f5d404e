#pragma once
// List model over a LogsList for the QML views; the list wiring is that of
// ItemListModelBase (itemlistmodel.h).

#include "itemlistmodel.h"

class LogsList;

class LogsModel : public ItemListModelBase
{
    Q_OBJECT
    Q_DISABLE_COPY(LogsModel)
    Q_PROPERTY(LogsList *list READ list WRITE setList)
public:
    enum Roles {
        DateRole = Qt::UserRole,
        TextRole,
    };

    explicit LogsModel(QObject *parent = nullptr);

    LogsList *list() const;
    void setList(LogsList *list);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;
};
