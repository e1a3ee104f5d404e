#pragma once
// Checks, JSON form and master filter of an object's IEC 104 settings
// (structIec104Settings).

#include "iec104settings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

namespace StationSettings {

// Ranges of the settings (the standard's ranges for the timers).
constexpr int MinCommonAddress = 1;
constexpr int MaxCommonAddress = 65534; // 65535 is the broadcast address
constexpr int MaxWindow = 32767;        // k and w: sequence numbers are 15 bits
constexpr int MaxT1T2 = 255;            // s
constexpr int MaxT3 = 172800;           // s (48 h)

// Empty when the settings can be used; otherwise the first problem, in the
// operator's words (shown in the Settings view, written to the event log).
// With TLS set, this reads its files (see readTls).
QString check(const structIec104Settings &settings);

// The PEM texts of the station's TLS files.
struct structStationTls
{
    QByteArray certificate;    // the station's certificate (then any intermediates)
    QByteArray privateKey;     // its private key, not encrypted
    QByteArray caCertificates; // the certificate authorities of the allowed masters
};
// Where a TLS file is read from: an absolute path as it is, a relative one
// from the folder "Config" of the working directory.
QString tlsFilePath(const QString &path);
// Reads and checks the TLS files: all three or none set, each readable, a
// PEM certificate, a private key that is not encrypted and belongs to it, the
// certificate valid now, at least one authority. Empty when they can be used
// (or none is set: nothing is read, files stays empty); otherwise the problem
// in the operator's words, naming the file as typed, never its contents.
// files may be null (only the check).
QString readTls(const structIec104Settings &settings, structStationTls *files);

// The JSON form stored with the object. Only the members that differ from the
// defaults are written, so an object with default settings writes nothing
// (toJson gives an empty object).
QJsonObject toJson(const structIec104Settings &settings);
// An absent value (undefined) gives the defaults; a member that is missing
// keeps its default; a member of another type reads as a value that check()
// refuses, so a damaged entry never widens access or falls back silently.
structIec104Settings fromJson(const QJsonValue &value);

// One entry of the allowed masters: an address, or a network written as
// address/prefix length. False when it is neither.
bool parseMaster(const QString &text, QPair<QHostAddress, int> *network);
// Whether the peer's address is one of the networks (empty list: anyone).
bool masterAllowed(const QList<QPair<QHostAddress, int>> &networks, const QString &peerAddress);

// The list as the operator types it: entries separated by commas, semicolons
// or white space.
QStringList splitMasters(const QString &text);
// Redundancy groups as the operator types them: groups separated by "|",
// each a list as above; and back.
QList<QStringList> splitGroups(const QString &text);
QString joinGroups(const QList<QStringList> &groups);

// The texts of the Settings view's fields, by the JSON member names
// ("commonAddress", "k", "w", "t1", "t2", "t3", "allowedMasters",
// "redundancyGroups", "tlsCertificate", "tlsPrivateKey",
// "tlsCaCertificates"), and back. A number field that is not a decimal number
// reads as -1, which check() refuses with that field's message.
QVariantMap toTexts(const structIec104Settings &settings);
structIec104Settings fromTexts(const QVariantMap &texts);

} // namespace StationSettings
