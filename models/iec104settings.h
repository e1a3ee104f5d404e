#pragma once
// The IEC 104 settings of one object's station, as stored with the object
// in the Objects file (key "obj_settingsIec104") and edited in the Settings
// view. Every field has a default; an object without the key has them all,
// which is the station as it always was.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct structIec104Settings
{
    qint32 commonAddress = 1; // the station's common address of ASDU, 1..65534
    qint32 k = 12;            // unacknowledged I-frames sent at most
    qint32 w = 8;             // received I-frames acknowledged at the latest after w
    qint32 t1 = 15;           // s: an I-frame or test frame unacknowledged this long closes
    qint32 t2 = 10;           // s: received I-frames acknowledged at the latest after t2
    qint32 t3 = 20;           // s: idle time before a test frame
    // Masters allowed to connect: IP addresses or networks (address/prefix
    // length); empty: anyone.
    QStringList allowedMasters;
    // Redundancy groups, each the addresses or networks of its masters; each
    // group has its own started connection and queue and gets all
    // spontaneous data. Empty: one group of every master.
    QList<QStringList> redundancyGroups;
    // TLS with mutual authentication on the station's port: PEM files of the
    // station's certificate, its private key (not encrypted) and the
    // certificate authorities of the allowed masters. A relative path is
    // taken from the folder "Config". All three or none; none: plain TCP.
    QString tlsCertificate;
    QString tlsPrivateKey;
    QString tlsCaCertificates;

    bool usesTls() const
    {
        return !tlsCertificate.isEmpty() || !tlsPrivateKey.isEmpty() || !tlsCaCertificates.isEmpty();
    }

    bool operator==(const structIec104Settings &o) const
    {
        return commonAddress == o.commonAddress && k == o.k && w == o.w && t1 == o.t1 && t2 == o.t2 && t3 == o.t3 &&
               allowedMasters == o.allowedMasters && redundancyGroups == o.redundancyGroups &&
               tlsCertificate == o.tlsCertificate && tlsPrivateKey == o.tlsPrivateKey &&
               tlsCaCertificates == o.tlsCaCertificates;
    }
    bool operator!=(const structIec104Settings &o) const { return !(*this == o); }
    bool isDefault() const { return *this == structIec104Settings(); }
};
Q_DECLARE_METATYPE(structIec104Settings)
