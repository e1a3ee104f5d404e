#pragma once
// The common part of the list models over an ItemList (BrumoObjModel,
// BrumoUserModel, LogsModel, Iec104TagModel). The model does not own the list
// and keeps no copy: it turns the list's signals into model notifications.
// Every row is editable. Each concrete model adds its roles, data(),
// setData(), roleNames() and its typed `list` property.

#include <QAbstractListModel>
#include <QPointer>

class ItemListBase;

class ItemListModelBase : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ItemListModelBase)
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    // What the model does when its list is destroyed before it.
    enum class OnListDestroyed {
        Reset,  // a model reset that clears the list
        Nothing // no notification
    };

    explicit ItemListModelBase(OnListDestroyed onListDestroyed, QObject *parent = nullptr);

    ItemListBase *boundList() const;
    // Resets the model around replacing the list: drops the connections to
    // the previous list and connects the signals of the new one.
    void bindList(ItemListBase *list);

private:
    // Non-owning; null once the list is destroyed.
    QPointer<ItemListBase> mList;
    const OnListDestroyed mOnListDestroyed;
};
