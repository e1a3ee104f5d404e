/*
 * Serves log rows to QML views as a date and a text role. The rows stay in the bound LogsList, and
 * the base class relays its signals to the views.
 */
#include "logsmodel.h"

#include "logslist.h"

LogsModel::LogsModel(QObject *parent) : ItemListModelBase(OnListDestroyed::Reset, parent) {}

LogsList *LogsModel::list() const
{
    return static_cast<LogsList *>(boundList());
}

void LogsModel::setList(LogsList *list)
{
    bindList(list);
}

QVariant LogsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !list())
        return QVariant();
    // Keeps the rows alive while item below refers to one of them.
    const QVector<LogsItem> items = list()->items();
    if (index.row() < 0 || index.row() >= items.size())
        return QVariant();
    const LogsItem &item = items.at(index.row());
    switch (role) {
    case DateRole:
        return item.date;
    case TextRole:
        return item.text;
    default:
        return QVariant();
    }
}

bool LogsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!list())
        return false;
    LogsItem item = list()->itemAt(index.row());
    switch (role) {
    case DateRole:
        item.date = value.toString();
        break;
    case TextRole:
        item.text = value.toString();
        break;
    default:
        return false;
    }
    // Refuses a row outside the list as well as a value equal to the stored one; neither is
    // announced.
    if (!list()->setItemAt(index.row(), item))
        return false;
    // Needed because setItemAt() emits nothing itself.
    emit dataChanged(index, index, QVector<int>() << role);
    return true;
}

QHash<int, QByteArray> LogsModel::roleNames() const
{
    return {
        {DateRole, "date"},
        {TextRole, "text"},
    };
}
