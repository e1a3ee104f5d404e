/*
 * State changes, comparison and text form of one user row. Through applyState() the object name is
 * kept only for UserAttachedToObject and cleared otherwise.
 */
#include "brumouseritem.h"

#include "brumostates.h"

void BrumoUserItem::applyState(qint32 newState, const QString &nameObj)
{
    if (newState == UserLoggedIn) {
        state = UserLoggedIn;
        object.clear();
    } else if (newState == UserAttachedToObject) {
        state = UserAttachedToObject;
        object = nameObj;
    } else {
        state = UserNotOnline;
        object.clear();
    }
}

bool BrumoUserItem::operator==(const BrumoUserItem &other) const
{
    // The password digest counts too, so ItemList::setItemAt() still stores a row in which nothing
    // else changed.
    return login == other.login && password == other.password && FIO == other.FIO && state == other.state &&
           object == other.object;
}

QString BrumoUserItem::toString() const
{
    return QStringLiteral("BrumoUserItem(login=%1 FIO=%2 state=%3 object=%4)").arg(login, FIO).arg(state).arg(object);
}
