/*
 * Keeps hash tables over objects it does not own. A rebuild numbers the objects by list position,
 * and later attaches use those numbers to keep each login's objects in that order. It also drops
 * the logins noted so far.
 */
#include "objectindex.h"

#include "brumoobject.h"

void ObjectIndex::rebuild(const QList<BrumoObject *> &objects)
{
    clear();
    mOrder.reserve(objects.size());
    mByIMEI.reserve(objects.size());
    mByName.reserve(objects.size());
    for (int i = 0; i < objects.size(); ++i) {
        BrumoObject *object = objects.at(i);
        mOrder.insert(object, i);
        mByIMEI[object->imeiText()].append(object);
        const QString name = object->getName();
        if (!mByName.contains(name))
            mByName.insert(name, object);
    }
}

void ObjectIndex::clear()
{
    mOrder.clear();
    mByIMEI.clear();
    mByName.clear();
    mByLogin.clear();
}

void ObjectIndex::insertInOrder(QList<BrumoObject *> &list, BrumoObject *object) const
{
    if (list.contains(object))
        return;
    const int order = mOrder.value(object, -1);
    int at = list.size();
    // Walks back from the end: with positions 0 and 4 listed, an object at 2 passes 4 and goes in
    // between.
    while (at > 0 && mOrder.value(list.at(at - 1), -1) > order)
        --at;
    list.insert(at, object);
}

void ObjectIndex::noteAttached(const QString &login, BrumoObject *object)
{
    if (login.isEmpty() || !contains(object))
        return;
    insertInOrder(mByLogin[login], object);
}

void ObjectIndex::noteDetached(const QString &login, BrumoObject *object)
{
    auto it = mByLogin.find(login);
    if (it == mByLogin.end())
        return;
    it->removeAll(object);
    // Dropping an emptied entry keeps mByLogin from growing with logins that hold nothing.
    if (it->isEmpty())
        mByLogin.erase(it);
}
