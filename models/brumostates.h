#pragma once
// The states of an object and of a user. The numbers are those the rows
// hold, the views' "state" role shows and the object list sent to users
// carries, so they stay 0, 1 and 2.

#include <QtGlobal>

enum ObjectState : qint32 {
    ObjectNotOnline = 0,    // no modem
    ObjectOnline = 1,       // its modem has identified
    ObjectUserAttached = 2, // online, with a user attached
};

enum UserState : qint32 {
    UserNotOnline = 0,        // not logged in
    UserLoggedIn = 1,         // logged in, attached to no object
    UserAttachedToObject = 2, // attached to an object
};

// Online with or without a user; any other number counts as not online.
inline bool isObjectOnline(qint32 state)
{
    return state == ObjectOnline || state == ObjectUserAttached;
}
