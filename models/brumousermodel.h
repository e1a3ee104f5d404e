#pragma once
// List model over a BrumoUserList for the QML views. It does not own the list
// and keeps no copy: it turns the list's signals into model notifications.

#include <QAbstractListModel>
#include <QPointer>

class BrumoUserList;

class BrumoUserModel : public QAbstractListModel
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

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Non-owning; cleared (with a reset) if the list is destroyed first, as
    // happens when the controller goes before the views at exit.
    QPointer<BrumoUserList> mList;
};
