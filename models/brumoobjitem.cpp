/*
 * Compares two rows field by field and renders a row as one line of text.
 */
#include "brumoobjitem.h"

bool BrumoObjItem::operator==(const BrumoObjItem &other) const
{
    // Tag lists are compared through sameTagConfiguration, not with ==. obj_settingsIec104 takes
    // no part, so rows that differ only there compare equal.
    return isDevice == other.isDevice && name == other.name && rollUp == other.rollUp &&
           obj_modemIMEI == other.obj_modemIMEI && obj_portIec104 == other.obj_portIec104 &&
           dev_show == other.dev_show && dev_nameParent == other.dev_nameParent &&
           dev_modbusAddr == other.dev_modbusAddr && state == other.state && login == other.login && fio == other.fio &&
           sameTagConfiguration(obj_tagsIec104, other.obj_tagsIec104) && obj_pollPeriod == other.obj_pollPeriod;
}

QString BrumoObjItem::toString() const
{
    // Tags appear only as their number. QString::arg reads up to two digits after the percent
    // sign, so %10 is not mistaken for %1 and a zero.
    return QStringLiteral("BrumoObjItem(isDevice=%1 name=%2 rollUp=%3 imei=%4 port=%5 show=%6 parent=%7 addr=%8 "
                          "state=%9 login=%10 fio=%11 tags=%12 pollPeriod=%13)")
        .arg(isDevice)
        .arg(name)
        .arg(rollUp)
        .arg(obj_modemIMEI, obj_portIec104)
        .arg(dev_show)
        .arg(dev_nameParent, dev_modbusAddr)
        .arg(state)
        .arg(login, fio)
        .arg(obj_tagsIec104.size())
        .arg(obj_pollPeriod);
}
