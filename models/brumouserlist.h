#pragma once
// The rows of a user-account list. Every change is
// announced with the list's own signals so that a bound BrumoUserModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there. The operations are those of ItemList (itemlist.h).

#include "brumouseritem.h"
#include "itemlist.h"

class BrumoUserList : public ItemList<BrumoUserItem>
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoUserList)
public:
    explicit BrumoUserList(QObject *parent = nullptr);
};
