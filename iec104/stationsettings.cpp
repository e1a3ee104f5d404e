/*
 * Converts IEC 104 settings between the struct, stored JSON and the operator's texts, validates
 * them, and tests peers against the allowed masters. fromJson() and fromTexts() report no error
 * themselves: input they cannot read becomes a value such as -1 or an empty entry, so check() has
 * to run on their result before the settings are used. check() takes the numbers first, then the
 * address lists through parseMaster(), and last the TLS files through readTls(). masterAllowed()
 * expects networks in the form parseMaster() produces.
 */
#include "stationsettings.h"

#include "cs104_tls.h"
#include "paths.h"
#include "stationsettingstexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSslCertificate>

#include <cmath>

namespace StationSettings {

namespace {
// These names are the JSON members and also the map keys of toTexts() and fromTexts(); a renamed
// one is no longer found in stored JSON.
const QString kCommonAddress = QStringLiteral("commonAddress");
const QString kK = QStringLiteral("k");
const QString kW = QStringLiteral("w");
const QString kT1 = QStringLiteral("t1");
const QString kT2 = QStringLiteral("t2");
const QString kT3 = QStringLiteral("t3");
const QString kAllowedMasters = QStringLiteral("allowedMasters");
const QString kRedundancyGroups = QStringLiteral("redundancyGroups");
const QString kTlsCertificate = QStringLiteral("tlsCertificate");
const QString kTlsPrivateKey = QStringLiteral("tlsPrivateKey");
const QString kTlsCaCertificates = QStringLiteral("tlsCaCertificates");

// A path member: missing gives empty; a member of another type reads as a
// path no file can have, which readTls refuses.
QString pathMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return QString();
    // The one-character NUL string is not empty, so it cannot pass for a path that was left out.
    // JSON null ends here too.
    return v.isString() ? v.toString() : QString(QChar(0));
}

QString quotedPath(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

bool readFile(const QString &path, QByteArray *data)
{
    QFile file(tlsFilePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    return true;
}

QString utcText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
}

// A missing member keeps its default; an integral number is taken; anything
// else gives -1, which every range check refuses.
qint32 integerMember(const QJsonObject &o, const QString &key, qint32 fallback)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble())
        return -1;
    const double d = v.toDouble();
    // The range is tested before the cast, since converting a double that qint32 cannot hold is
    // undefined. 12.5 and 2147483648 give -1, 12.0 gives 12.
    if (std::floor(d) != d || d < -1.0 || d > 2147483647.0)
        return -1;
    return qint32(d);
}

QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
} // namespace

QString check(const structIec104Settings &s)
{
    if (s.commonAddress < MinCommonAddress || s.commonAddress > MaxCommonAddress)
        return StationSettingsTexts::badCommonAddress();
    if (s.k < 1 || s.k > MaxWindow)
        return StationSettingsTexts::badK();
    if (s.w < 1 || s.w > MaxWindow)
        return StationSettingsTexts::badW();
    // Whole-number form of w > 2/3 k, so nothing is rounded. With k = 12, w = 8 passes (24 > 24 is
    // false) and w = 9 is refused (27 > 24). With k = 1 no w passes.
    if (3 * qint64(s.w) > 2 * qint64(s.k))
        return StationSettingsTexts::wAboveTwoThirdsOfK();
    if (s.t1 < 1 || s.t1 > MaxT1T2)
        return StationSettingsTexts::badT1();
    if (s.t2 < 1 || s.t2 > MaxT1T2)
        return StationSettingsTexts::badT2();
    if (s.t2 >= s.t1)
        return StationSettingsTexts::t2NotBelowT1();
    if (s.t3 < 1 || s.t3 > MaxT3)
        return StationSettingsTexts::badT3();
    for (const QString &master : s.allowedMasters) {
        if (!parseMaster(master, nullptr))
            return StationSettingsTexts::notAddressOrNetwork(master);
    }
    for (int g = 0; g < s.redundancyGroups.size(); ++g) {
        // The loop below would find nothing to refuse in an empty group, so it is caught here.
        if (s.redundancyGroups.at(g).isEmpty())
            return StationSettingsTexts::emptyRedundancyGroup(g + 1);
        for (const QString &master : s.redundancyGroups.at(g)) {
            if (!parseMaster(master, nullptr))
                return StationSettingsTexts::notAddressOrNetwork(master);
        }
    }
    // Comes last because it opens files: a wrong number or address is refused without touching the
    // disk.
    return readTls(s, nullptr);
}

QString tlsFilePath(const QString &path)
{
    // An empty path stays empty and does not turn into the name of the folder.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return configDirPath() + path;
}

QString readTls(const structIec104Settings &s, structStationTls *files)
{
    if (!s.usesTls())
        return QString();
    if (s.tlsCertificate.isEmpty() || s.tlsPrivateKey.isEmpty() || s.tlsCaCertificates.isEmpty())
        return StationSettingsTexts::tlsNeedsAllThree();
    // A NUL is the mark pathMember() leaves for a member that is not a string. Looking for it
    // before opening files makes the message name the wrong type, not an unreadable file.
    for (const QString *path : {&s.tlsCertificate, &s.tlsPrivateKey, &s.tlsCaCertificates}) {
        if (path->contains(QChar(0)))
            return StationSettingsTexts::tlsPathNotText();
    }
    // Filled locally first, so a failure halfway leaves the caller no partial set.
    structStationTls read;
    if (!readFile(s.tlsCertificate, &read.certificate))
        return StationSettingsTexts::cannotReadFile(quotedPath(s.tlsCertificate));
    if (!readFile(s.tlsPrivateKey, &read.privateKey))
        return StationSettingsTexts::cannotReadFile(quotedPath(s.tlsPrivateKey));
    if (!readFile(s.tlsCaCertificates, &read.caCertificates)) {
        // The private key has been read by now, so this early return overwrites it too.
        read.privateKey.fill('\0');
        return StationSettingsTexts::cannotReadFile(quotedPath(s.tlsCaCertificates));
    }
    cs104::TlsCredentials credentials;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CS104_TlsResult result =
        cs104::readTlsCredentials(read.certificate, read.privateKey, read.caCertificates, now, &credentials);
    // The cases set a text instead of returning, so each outcome reaches the overwriting of the
    // key at the end.
    QString problem;
    switch (result) {
    case CS104_TLS_OK:
        break;
    case CS104_TLS_UNAVAILABLE:
        problem = StationSettingsTexts::tlsUnavailable();
        break;
    case CS104_TLS_NO_CERTIFICATE:
        problem = StationSettingsTexts::noPemCertificate(quotedPath(s.tlsCertificate));
        break;
    case CS104_TLS_NO_PRIVATE_KEY:
        problem = StationSettingsTexts::noPemPrivateKey(quotedPath(s.tlsPrivateKey));
        break;
    case CS104_TLS_ENCRYPTED_PRIVATE_KEY:
        problem = StationSettingsTexts::encryptedPrivateKey(quotedPath(s.tlsPrivateKey));
        break;
    case CS104_TLS_KEY_MISMATCH:
        problem = StationSettingsTexts::keyNotOfCertificate();
        break;
    // The result code carries no date, so the certificate is parsed once more for the message.
    case CS104_TLS_NOT_YET_VALID:
        problem = StationSettingsTexts::certificateNotYetValid(
            utcText(QSslCertificate(read.certificate, QSsl::Pem).effectiveDate()));
        break;
    case CS104_TLS_EXPIRED:
        problem = StationSettingsTexts::certificateExpired(
            utcText(QSslCertificate(read.certificate, QSsl::Pem).expiryDate()));
        break;
    case CS104_TLS_NO_CA_CERTIFICATES:
        problem = StationSettingsTexts::noPemCaCertificates(quotedPath(s.tlsCaCertificates));
        break;
    }
    if (problem.isEmpty() && files)
        *files = read;
    // Only the local copy is zeroed: QByteArray shares its data until one side writes, so fill()
    // detaches first and the key in files stays intact.
    read.privateKey.fill('\0');
    return problem;
}

QJsonObject toJson(const structIec104Settings &s)
{
    // A default-constructed struct decides what is left out. A left-out number takes the default
    // in force when it is read, so changing a default also changes objects already stored with the
    // old one.
    const structIec104Settings d;
    QJsonObject o;
    if (s.commonAddress != d.commonAddress)
        o.insert(kCommonAddress, s.commonAddress);
    if (s.k != d.k)
        o.insert(kK, s.k);
    if (s.w != d.w)
        o.insert(kW, s.w);
    if (s.t1 != d.t1)
        o.insert(kT1, s.t1);
    if (s.t2 != d.t2)
        o.insert(kT2, s.t2);
    if (s.t3 != d.t3)
        o.insert(kT3, s.t3);
    if (!s.allowedMasters.isEmpty())
        o.insert(kAllowedMasters, QJsonArray::fromStringList(s.allowedMasters));
    if (!s.redundancyGroups.isEmpty()) {
        QJsonArray groups;
        for (const QStringList &group : s.redundancyGroups)
            groups.append(QJsonArray::fromStringList(group));
        o.insert(kRedundancyGroups, groups);
    }
    if (!s.tlsCertificate.isEmpty())
        o.insert(kTlsCertificate, s.tlsCertificate);
    if (!s.tlsPrivateKey.isEmpty())
        o.insert(kTlsPrivateKey, s.tlsPrivateKey);
    if (!s.tlsCaCertificates.isEmpty())
        o.insert(kTlsCaCertificates, s.tlsCaCertificates);
    return o;
}

structIec104Settings fromJson(const QJsonValue &value)
{
    structIec104Settings s;
    if (value.isUndefined())
        return s;
    if (!value.isObject()) {
        s.commonAddress = -1; // refused by check()
        return s;
    }
    const QJsonObject o = value.toObject();
    s.commonAddress = integerMember(o, kCommonAddress, s.commonAddress);
    s.k = integerMember(o, kK, s.k);
    s.w = integerMember(o, kW, s.w);
    s.t1 = integerMember(o, kT1, s.t1);
    s.t2 = integerMember(o, kT2, s.t2);
    s.t3 = integerMember(o, kT3, s.t3);
    const QJsonValue masters = o.value(kAllowedMasters);
    // Bad entries become empty strings and are not dropped: an empty list lets any peer in, so
    // dropping them could open the station to everyone.
    if (masters.isArray()) {
        for (const QJsonValue m : masters.toArray())
            s.allowedMasters.append(m.isString() ? m.toString() : QString()); // "" is refused by check()
    } else if (!masters.isUndefined()) {
        s.allowedMasters.append(QString());
    }
    const QJsonValue groups = o.value(kRedundancyGroups);
    if (groups.isArray()) {
        for (const QJsonValue g : groups.toArray()) {
            QStringList group;
            for (const QJsonValue m : g.toArray())
                group.append(m.isString() ? m.toString() : QString());
            // For another type toArray() is empty and the loop above adds nothing; this entry
            // makes check() report a bad address, not an empty group.
            if (!g.isArray())
                group.append(QString()); // refused by check()
            s.redundancyGroups.append(group);
        }
    } else if (!groups.isUndefined()) {
        s.redundancyGroups.append(QStringList{QString()});
    }
    s.tlsCertificate = pathMember(o, kTlsCertificate);
    s.tlsPrivateKey = pathMember(o, kTlsPrivateKey);
    s.tlsCaCertificates = pathMember(o, kTlsCaCertificates);
    return s;
}

bool parseMaster(const QString &text, QPair<QHostAddress, int> *network)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    QPair<QHostAddress, int> net;
    if (t.contains(QLatin1Char('/'))) {
        net = QHostAddress::parseSubnet(t);
        if (net.first.isNull() || net.second < 0)
            return false;
    } else {
        QHostAddress address;
        if (!address.setAddress(t))
            return false;
        address = plain(address);
        net = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    if (network)
        *network = net;
    return true;
}

bool masterAllowed(const QList<QPair<QHostAddress, int>> &networks, const QString &peerAddress)
{
    if (networks.isEmpty())
        return true;
    QHostAddress peer;
    if (!peer.setAddress(peerAddress))
        return false;
    peer = plain(peer);
    for (const auto &net : networks) {
        if (peer.isInSubnet(net))
            return true;
    }
    return false;
}

QVariantMap toTexts(const structIec104Settings &s)
{
    return {{kCommonAddress, QString::number(s.commonAddress)},
            {kK, QString::number(s.k)},
            {kW, QString::number(s.w)},
            {kT1, QString::number(s.t1)},
            {kT2, QString::number(s.t2)},
            {kT3, QString::number(s.t3)},
            {kAllowedMasters, s.allowedMasters.join(QStringLiteral(", "))},
            {kRedundancyGroups, joinGroups(s.redundancyGroups)},
            {kTlsCertificate, s.tlsCertificate},
            {kTlsPrivateKey, s.tlsPrivateKey},
            {kTlsCaCertificates, s.tlsCaCertificates}};
}

structIec104Settings fromTexts(const QVariantMap &texts)
{
    // Unlike in fromJson(), a missing field does not keep its default: toInt() fails on empty text
    // and -1 results. Base 10 is fixed, so 010 reads as 10 and 0x10 gives -1.
    const auto number = [&texts](const QString &key) {
        bool ok = false;
        const qint32 n = texts.value(key).toString().trimmed().toInt(&ok, 10);
        return ok ? n : -1;
    };
    structIec104Settings s;
    s.commonAddress = number(kCommonAddress);
    s.k = number(kK);
    s.w = number(kW);
    s.t1 = number(kT1);
    s.t2 = number(kT2);
    s.t3 = number(kT3);
    s.allowedMasters = splitMasters(texts.value(kAllowedMasters).toString());
    s.redundancyGroups = splitGroups(texts.value(kRedundancyGroups).toString());
    s.tlsCertificate = texts.value(kTlsCertificate).toString().trimmed();
    s.tlsPrivateKey = texts.value(kTlsPrivateKey).toString().trimmed();
    s.tlsCaCertificates = texts.value(kTlsCaCertificates).toString().trimmed();
    return s;
}

QStringList splitMasters(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
}

QList<QStringList> splitGroups(const QString &text)
{
    QList<QStringList> groups;
    // Splitting empty text would give one empty group, which check() refuses; no text has to mean
    // no groups.
    if (text.trimmed().isEmpty())
        return groups;
    for (const QString &part : text.split(QLatin1Char('|')))
        groups.append(splitMasters(part)); // an empty group is refused by check()
    return groups;
}

QString joinGroups(const QList<QStringList> &groups)
{
    QStringList parts;
    for (const QStringList &group : groups)
        parts.append(group.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" | "));
}

} // namespace StationSettings
