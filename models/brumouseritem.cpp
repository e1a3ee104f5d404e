#include "brumouseritem.h"

void BrumoUserItem::applyState(qint32 newState, const QString &nameObj)
{
    if (newState == 1) {
        state = 1;
        object.clear();
    } else if (newState == 2) {
        state = 2;
        object = nameObj;
    } else {
        state = 0;
        object.clear();
    }
}

bool BrumoUserItem::operator==(const BrumoUserItem &other) const
{
    return login == other.login && password == other.password && FIO == other.FIO && state == other.state &&
           object == other.object;
}

QString BrumoUserItem::toString() const
{
    return QStringLiteral("BrumoUserItem(login=%1 FIO=%2 state=%3 object=%4)").arg(login, FIO).arg(state).arg(object);
}
