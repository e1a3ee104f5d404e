#pragma once
// Look-ups into the running objects (MainCode::mAllObject) by modem IMEI, by
// name and by the login attached to (or waiting for) an object, in constant
// time. The index is rebuilt whenever the list of objects is, and told of
// every attach and detach; the caller holds mMutexAllObject for every call.
// Where several objects match, they come in the order of the object list,
// so "the first object with ..." stays what a walk of the list would find.

#include <QHash>
#include <QList>
#include <QString>

class BrumoObject;

class ObjectIndex
{
public:
    // Forgets everything and indexes objects (the whole list, in its order).
    void rebuild(const QList<BrumoObject *> &objects);
    void clear();

    bool contains(BrumoObject *object) const { return mOrder.contains(object); }
    // The objects whose modem IMEI (as text) is IMEI, in list order.
    QList<BrumoObject *> objectsWithIMEI(const QString &IMEI) const { return mByIMEI.value(IMEI); }
    // The first object with this name, or null.
    BrumoObject *objectNamed(const QString &name) const { return mByName.value(name, nullptr); }

    // Logins given to objects (attached, or waiting for the handover):
    // noteAttached when a login was given to an object, noteDetached when the
    // object let it go. objectsOfLogin lists the objects the login was given
    // to and not taken back, in list order; the caller checks each object's
    // own state, which is what counts.
    void noteAttached(const QString &login, BrumoObject *object);
    void noteDetached(const QString &login, BrumoObject *object);
    QList<BrumoObject *> objectsOfLogin(const QString &login) const { return mByLogin.value(login); }

private:
    void insertInOrder(QList<BrumoObject *> &list, BrumoObject *object) const;

    QHash<BrumoObject *, int> mOrder; // position in the object list
    QHash<QString, QList<BrumoObject *>> mByIMEI;
    QHash<QString, BrumoObject *> mByName;
    QHash<QString, QList<BrumoObject *>> mByLogin;
};
