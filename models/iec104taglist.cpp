/*
 * Holds the tag rows of the editor, gives QML access to them by role and registers the types
 * involved. An edit enters at setData(), which copies the row, converts the value into one field
 * and passes the copy to setItemAt(). There sameItem() decides whether the configuration changed,
 * and setData() emits dataChanged only if the row was stored.
 */
#include "iec104taglist.h"

#include <QtQml/qqml.h>

#include <cmath>

// ---------------------------------------------------------------- Iec104TagList

Iec104TagList::Iec104TagList(QObject *parent) : ItemList(parent) {}

tagIec104 Iec104TagList::outOfRangeItem()
{
    // A default tag has device address 1, use on and quality Invalid, so these three are
    // overridden here; the multiplier keeps its default of 1.0.
    tagIec104 item;
    item.addrDevModbusRTU = 0;
    item.use = false;
    item.quality = 0;
    return item;
}

// Replaces the default operator==, which also compares run-time fields. An item that differs only
// in, say, rawValue therefore counts as equal and setItemAt() does not store it.
bool Iec104TagList::sameItem(const tagIec104 &stored, const tagIec104 &item) const
{
    return sameTagConfiguration(stored, item);
}

tagIec104 Iec104TagList::itemOutsideList() const
{
    return outOfRangeItem();
}

// ---------------------------------------------------------------- Iec104TagModel

// Unlike the other models, a destroyed tag list is not announced with a reset.
Iec104TagModel::Iec104TagModel(QObject *parent) : ItemListModelBase(OnListDestroyed::Nothing, parent) {}

Iec104TagList *Iec104TagModel::list() const
{
    return static_cast<Iec104TagList *>(boundList());
}

void Iec104TagModel::setList(Iec104TagList *list)
{
    bindList(list);
}

QVariant Iec104TagModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !list() || index.row() < 0 || index.row() >= list()->size())
        return QVariant();
    const QVector<tagIec104> items = list()->items(); // shares the storage, no copy
    // The reference points into the local vector above, which keeps the storage alive until the
    // value is returned.
    const tagIec104 &item = items.at(index.row());
    switch (role) {
    case NameRole:
        return item.name;
    case AddrDevModbusRTURole:
        return item.addrDevModbusRTU;
    case AddrModbusRTURole:
        return item.addrModbusRTU;
    case TypeModbusRTURole:
        return item.typeModbusRTU;
    case FixPointOrBitRole:
        return item.fixPointOrBit;
    case AddrIec104Role:
        return item.addrIec104;
    case TypeIec104Role:
        return item.typeIec104;
    case UseSpontRole:
        return item.useSpont;
    case UseRole:
        return item.use;
    case TimeTagIec104Role:
        return item.timeTag;
    case GroupIec104Role:
        return item.group;
    case FunctionModbusRTURole:
        return item.functionModbusRTU;
    case LowWordFirstRole:
        return item.lowWordFirst;
    case MultiplierRole:
        return item.multiplier;
    case OffsetRole:
        return item.offset;
    default:
        return QVariant();
    }
}

bool Iec104TagModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!list() || !index.isValid())
        return false;
    // Works on a copy of the whole row, so the fields not edited, run-time ones included, go back
    // as they were read.
    tagIec104 item = list()->itemAt(index.row());
    switch (role) {
    case NameRole:
        item.name = value.toString();
        break;
    case AddrDevModbusRTURole:
        item.addrDevModbusRTU = value.toInt();
        break;
    case AddrModbusRTURole:
        item.addrModbusRTU = value.toInt();
        break;
    case TypeModbusRTURole:
        item.typeModbusRTU = value.toInt();
        break;
    case FixPointOrBitRole:
        item.fixPointOrBit = value.toInt();
        break;
    case AddrIec104Role:
        item.addrIec104 = value.toInt();
        break;
    case TypeIec104Role:
        item.typeIec104 = value.toInt();
        break;
    case UseSpontRole:
        item.useSpont = value.toBool();
        break;
    case UseRole:
        item.use = value.toBool();
        break;
    case TimeTagIec104Role:
        item.timeTag = value.toBool();
        break;
    case GroupIec104Role: {
        // 1..16; anything else puts the tag in no group.
        const int group = value.toInt();
        // 16 is kept, while 17, -1 or text that is not a number (toInt() gives 0) ends up as 0.
        item.group = group >= 1 && group <= 16 ? group : 0;
        break;
    }
    case FunctionModbusRTURole:
        item.functionModbusRTU = value.toInt();
        break;
    case LowWordFirstRole:
        item.lowWordFirst = value.toBool();
        break;
    case MultiplierRole:
    case OffsetRole: {
        // Text from a field: a comma is taken as the decimal point; text
        // that is not a number changes nothing.
        bool ok = false;
        // " 2,5 " becomes "2.5" and is read as 2.5; "1.234,5" becomes "1.234.5", which fails to
        // parse. Values that are not strings are converted directly.
        const double number = value.type() == QVariant::String
                                  ? value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok)
                                  : value.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return false;
        (role == MultiplierRole ? item.multiplier : item.offset) = number;
        break;
    }
    default:
        return false;
    }
    // Also false when the new value equals the old one, so false does not always mean that the
    // input was bad.
    if (!list()->setItemAt(index.row(), item))
        return false;
    // setItemAt() is silent, so the change is announced here with its exact role. Using setItem()
    // instead would add a second dataChanged through signal_set_item.
    emit dataChanged(index, index, QVector<int>{role});
    return true;
}

QHash<int, QByteArray> Iec104TagModel::roleNames() const
{
    // These names are what QML delegates bind to; the time tag and group names carry an Iec104
    // suffix that the fields of tagIec104 lack.
    return {
        {NameRole, "name"},
        {AddrDevModbusRTURole, "addrDevModbusRTU"},
        {AddrModbusRTURole, "addrModbusRTU"},
        {TypeModbusRTURole, "typeModbusRTU"},
        {FixPointOrBitRole, "fixPointOrBit"},
        {AddrIec104Role, "addrIec104"},
        {TypeIec104Role, "typeIec104"},
        {UseSpontRole, "useSpont"},
        {UseRole, "use"},
        {TimeTagIec104Role, "timeTagIec104"},
        {GroupIec104Role, "groupIec104"},
        {FunctionModbusRTURole, "functionModbusRTU"},
        {LowWordFirstRole, "lowWordFirst"},
        {MultiplierRole, "multiplier"},
        {OffsetRole, "offset"},
    };
}

void registerIec104TagTypes()
{
    qRegisterMetaType<tagIec104>("tagIec104");
    qmlRegisterType<Iec104TagModel>("Iec104Tag", 1, 0, "Iec104TagModel");
    // Registered so that QML knows the type of the model's list property; the instances have to
    // come from C++.
    qmlRegisterUncreatableType<Iec104TagList>("Iec104Tag", 1, 0, "Iec104TagList",
                                              QStringLiteral("Iec104TagList should not be created in QML"));
}
