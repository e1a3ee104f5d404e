/*
 * Sets up an empty log list; the row operations come from ItemList.
 */
#include "logslist.h"

LogsList::LogsList(QObject *parent) : ItemList(parent) {}
