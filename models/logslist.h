#pragma once
// The rows of a Logs view list (days or event lines). Every change is
// announced with the list's own signals so that a bound LogsModel can
// bracket it. Lives in the GUI thread; a list bound to a model is changed
// only there. The operations are those of ItemList (itemlist.h).

#include "itemlist.h"
#include "logsitem.h"

class LogsList : public ItemList<LogsItem>
{
    Q_OBJECT
    Q_DISABLE_COPY(LogsList)
public:
    explicit LogsList(QObject *parent = nullptr);
};
