#pragma once
// One user account row.

#include <QByteArray>
#include <QMetaType>
#include <QString>

struct BrumoUserItem
{
    QString login;       // the account's login
    QByteArray password; // the account's password digest (no role: never shown)
    QString FIO;         // full name
    qint32 state = 0;    // UserState: 0 not online, 1 online, 2 attached to an object
    QString object;      // name of the attached object (state 2), else empty

    // 1: online, no object; 2: attached to nameObj; anything else: not online.
    void applyState(qint32 newState, const QString &nameObj);

    bool operator==(const BrumoUserItem &other) const;
    bool operator!=(const BrumoUserItem &other) const { return !(*this == other); }
    // The digest is left out on purpose.
    QString toString() const;
};

Q_DECLARE_METATYPE(BrumoUserItem)
