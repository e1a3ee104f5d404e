/*
 * Gives views the rows of a BrumoObjList, one field per role. data() reads a field; setData()
 * copies the row, changes one field and hands the row back to the list. A new role has to be added
 * to the enum, to both switches and to roleNames().
 */
#include "brumoobjmodel.h"

#include "brumoobjlist.h"

BrumoObjModel::BrumoObjModel(QObject *parent) : ItemListModelBase(OnListDestroyed::Reset, parent) {}

BrumoObjList *BrumoObjModel::list() const
{
    // The unchecked cast relies on setList, which accepts nothing but a BrumoObjList.
    return static_cast<BrumoObjList *>(boundList());
}

void BrumoObjModel::setList(BrumoObjList *list)
{
    bindList(list);
}

QVariant BrumoObjModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !list())
        return QVariant();
    // The local vector keeps the rows alive while item below refers into it.
    const QVector<BrumoObjItem> items = list()->items();
    // An index may be older than the list's present length, and QVector::at() must not be called
    // out of range.
    if (index.row() < 0 || index.row() >= items.size())
        return QVariant();
    const BrumoObjItem &item = items.at(index.row());
    switch (role) {
    case IsDeviceRole:
        return item.isDevice;
    case NameRole:
        return item.name;
    case RollUpRole:
        return item.rollUp;
    case ObjModemIMEIRole:
        return item.obj_modemIMEI;
    case ObjPortIec104Role:
        return item.obj_portIec104;
    case DevShowRole:
        return item.dev_show;
    case DevNameParentRole:
        return item.dev_nameParent;
    case DevModbusAddrRole:
        return item.dev_modbusAddr;
    case StateRole:
        return item.state;
    case LoginRole:
        return item.login;
    case FioRole:
        return item.fio;
    case ObjPollPeriodRole:
        return item.obj_pollPeriod;
    // Qt's own roles, such as Qt::DisplayRole, end here, so a view must ask by the roles of this
    // model.
    default:
        return QVariant();
    }
}

bool BrumoObjModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!list())
        return false;
    // Starting from the whole row keeps the fields that the given role does not cover.
    BrumoObjItem item = list()->itemAt(index.row());
    switch (role) {
    case IsDeviceRole:
        item.isDevice = value.toBool();
        break;
    case NameRole:
        item.name = value.toString();
        break;
    case RollUpRole:
        item.rollUp = value.toBool();
        break;
    case ObjModemIMEIRole:
        item.obj_modemIMEI = value.toString();
        break;
    case ObjPortIec104Role:
        item.obj_portIec104 = value.toString();
        break;
    case DevShowRole:
        item.dev_show = value.toBool();
        break;
    case DevNameParentRole:
        item.dev_nameParent = value.toString();
        break;
    case DevModbusAddrRole:
        item.dev_modbusAddr = value.toString();
        break;
    case StateRole:
        // Text that is not a number converts to 0, which is ObjectNotOnline.
        item.state = value.toInt();
        break;
    case LoginRole:
        item.login = value.toString();
        break;
    case FioRole:
        item.fio = value.toString();
        break;
    case ObjPollPeriodRole:
        item.obj_pollPeriod = value.toString();
        break;
    default:
        // Returns before the list is touched, so an unknown role changes and announces nothing.
        return false;
    }
    if (!list()->setItemAt(index.row(), item))
        return false;
    // Reached only when the list took the row. Naming the single role lets views refresh just that
    // value.
    emit dataChanged(index, index, QVector<int>() << role);
    return true;
}

QHash<int, QByteArray> BrumoObjModel::roleNames() const
{
    // QML delegates refer to these strings, so a renamed one breaks them without a compile error.
    return {
        {IsDeviceRole, "isDevice"},
        {NameRole, "name"},
        {RollUpRole, "rollUp"},
        {ObjModemIMEIRole, "obj_modemIMEI"},
        {ObjPortIec104Role, "obj_portIec104"},
        {DevShowRole, "dev_show"},
        {DevNameParentRole, "dev_nameParent"},
        {DevModbusAddrRole, "dev_modbusAddr"},
        {StateRole, "state"},
        {LoginRole, "login"},
        {FioRole, "fio"},
        {ObjPollPeriodRole, "obj_pollPeriod"},
    };
}
