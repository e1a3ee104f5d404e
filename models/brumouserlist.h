#pragma once
// The rows of a user-account list. Every change is
// announced with the list's own signals so that a bound BrumoUserModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there. The operations are those of ItemList (itemlist.h).

#include "brumostates.h"
#include "brumouseritem.h"
#include "itemlist.h"

class BrumoUserList : public ItemList<BrumoUserItem>
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoUserList)
public:
    explicit BrumoUserList(QObject *parent = nullptr);

    // Index of the first row with this login, or -1.
    int indexOfLogin(const QString &login) const;
    // Gives the row of login the state (UserState; the object's name with
    // UserAttachedToObject) and announces the change. False when no row has
    // that login or login is empty.
    bool setUserState(const QString &login, qint32 state, const QString &nameObj);

    // Keys for indexOfKey.
    enum Key {
        KeyLogin = 0, // login of every row
        KeyCountUser
    };

protected:
    int keyCount() const override { return KeyCountUser; }
    QString keyOf(int key, const BrumoUserItem &item) const override
    {
        return key == KeyLogin ? item.login : QString();
    }
};
