#include "brumouserlist.h"

BrumoUserList::BrumoUserList(QObject *parent) : ItemList(parent) {}

int BrumoUserList::indexOfLogin(const QString &login) const
{
    // The keyed index leaves out rows without a login; an empty login is
    // looked for the long way, as it compares equal to those too.
    if (!login.isEmpty())
        return indexOfKey(KeyLogin, login);
    const QVector<BrumoUserItem> rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).login.isEmpty())
            return i;
    }
    return -1;
}

bool BrumoUserList::setUserState(const QString &login, qint32 state, const QString &nameObj)
{
    // An empty login belongs to no user.
    const int index = login.isEmpty() ? -1 : indexOfLogin(login);
    if (index < 0)
        return false;
    BrumoUserItem row = itemAt(index);
    row.applyState(state, nameObj);
    setItem(index, row);
    return true;
}
