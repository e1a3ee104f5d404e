/*
 * Reads the Objects, Users and Other files as they are on disk and collects what is wrong in them,
 * without changing anything. Each check fills its own ProblemList in the same order: read the
 * bytes, test the encoding and syntax, then go through the content. The text and syntax tests end
 * a check early, while problems in the content are gathered until the end. checkConfigFiles() runs
 * the three checks and passes the ports from Other to the Objects check. configFileUnreadable()
 * reduces the same results to one answer, which the writers in configfiles.cpp use to decide
 * whether a file may be replaced.
 */
#include "configcheck.h"

#include "configfiles.h"
#include "jsontext.h"
#include "stationsettings.h"
#include "usertls.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSettings>
#include <QTextCodec>

namespace {

// The JSON type a member must have, by name.
struct structMemberType
{
    const char *name;
    QJsonValue::Type type;
};

// Used for the top-level entries and for the entries inside "devices" alike. Port, poll period and
// Modbus address are stored as text, so a bare JSON number there is a wrong type.
const structMemberType kEntryMembers[] = {
    {"isDevice", QJsonValue::Bool},
    {"name", QJsonValue::String},
    {"obj_modemIMEI", QJsonValue::String},
    {"obj_portIec104", QJsonValue::String},
    {"obj_tagsIec104", QJsonValue::Array},
    {"dev_show", QJsonValue::Bool},
    {"dev_nameParent", QJsonValue::String},
    {"dev_modbusAddr", QJsonValue::String},
    {"devices", QJsonValue::Array},
    {"obj_pollPeriod", QJsonValue::String},
    {"obj_settingsIec104", QJsonValue::Object},
};

// Unlike the entry members, the addresses and type codes of a tag are JSON numbers, not text.
const structMemberType kTagMembers[] = {
    {"tags", QJsonValue::String},          {"addrDevModbusRTU", QJsonValue::Double},
    {"addrModbusRTU", QJsonValue::Double}, {"typeValueModbusRTU", QJsonValue::Double},
    {"fixPointOrBit", QJsonValue::Double}, {"addrIec104", QJsonValue::Double},
    {"typeTagIec104", QJsonValue::Double}, {"useSpont", QJsonValue::Bool},
    {"useTag", QJsonValue::Bool},
};

const structMemberType kUserMembers[] = {
    {"login", QJsonValue::String},
    {"password", QJsonValue::String},
    {"FIO", QJsonValue::String},
};

// The names carry their article so that they fit into "is %3, not %4" in checkMembers().
QString typeName(QJsonValue::Type type)
{
    switch (type) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("undefined");
    }
}

// Text the operator typed, quoted for a log line; control characters escaped
// so that one problem stays one line.
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        // The code is written as two hex digits: a tab (9) becomes \x09 and a line feed (10)
        // becomes \x0a.
        if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// Ties every problem to one file, so the helpers that receive the list only supply the text. A
// problem counts as readable unless the caller says otherwise.
class ProblemList
{
public:
    explicit ProblemList(const QString &file) : mFile(file) {}
    void add(const QString &text, bool unreadable = false) { mProblems.append({mFile, text, unreadable}); }
    const QList<structConfigProblem> &problems() const { return mProblems; }

private:
    QString mFile;
    QList<structConfigProblem> mProblems;
};

// False means that the file did not open. The checks then return an empty list, which is how a
// missing file comes out as no problem.
bool readAll(const QString &path, QByteArray *data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    return true;
}

// The decoded text is dropped; only the converter state matters. invalidChars counts malformed
// sequences, and remainingChars is not 0 when the data stops inside a character, as with a last
// byte of 0xD0 that has nothing after it.
bool isUtf8(const QByteArray &data)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The top-level array of a JSON file, or false with the reason added.
bool parseJsonArray(const QByteArray &data, ProblemList &problems, QJsonArray *array)
{
    // Tested before parsing, so that a wrong encoding is reported as such and not as a JSON syntax
    // error.
    if (!isUtf8(data)) {
        problems.add(QStringLiteral("the file is not in UTF-8"), true);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = parseJsonText(data, &error);
    // The offsets must agree: only then did the parse stop at the repeated key itself. Any other
    // error falls through to the general message below.
    if (error.error != QJsonParseError::NoError && jsonRepeatedKeyOffset(data) == error.offset) {
        problems.add(QStringLiteral("not valid JSON (a key named twice in one object at byte %1)").arg(error.offset),
                     true);
        return false;
    }
    if (error.error != QJsonParseError::NoError) {
        problems.add(QStringLiteral("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset), true);
        return false;
    }
    // Valid JSON with an object at the top is still unreadable: readJsonArrayFile() in
    // configfiles.cpp would take it as an empty array, and saving that would drop the content.
    if (!document.isArray()) {
        problems.add(QStringLiteral("the top level is not a JSON array"), true);
        return false;
    }
    *array = document.array();
    return true;
}

// Compares the type of each listed member with the table, whose length N is deduced from the
// array. A missing member is Undefined and passes, but an explicit null is reported. Wrong types
// are marked unreadable because the readers' toString(), toBool() or toArray() would silently give
// a default. For example {"name": 5} as the first entry gives: entry 1 (""): "name" is a number,
// not a string.
template <size_t N>
void checkMembers(const QJsonObject &object, const structMemberType (&members)[N], const QString &where,
                  ProblemList &problems)
{
    for (const structMemberType &member : members) {
        const QJsonValue value = object.value(QLatin1String(member.name));
        if (!value.isUndefined() && value.type() != member.type)
            problems.add(QStringLiteral("%1: \"%2\" is %3, not %4")
                             .arg(where, QLatin1String(member.name), typeName(value.type()), typeName(member.type)),
                         true);
    }
}

void checkTags(const QJsonValue &tags, const QString &where, ProblemList &problems)
{
    // A value that is no array becomes an empty one here, so nothing is added; its wrong type is
    // reported by checkMembers() on the entry.
    const QJsonArray array = tags.toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QString tagWhere = QStringLiteral("%1, tag %2").arg(where).arg(i + 1);
        if (!array.at(i).isObject()) {
            problems.add(tagWhere + QStringLiteral(" is not a JSON object"), true);
            continue;
        }
        checkMembers(array.at(i).toObject(), kTagMembers, tagWhere, problems);
    }
}

// Reports every value that more than one item has, once, naming the items
// (each pair: the value as shown, the item as shown).
void reportRepeats(const QList<QPair<QString, QString>> &valueAndItem, const QString &what, ProblemList &problems)
{
    // The hash groups the items, while the separate list keeps the values in order of first
    // appearance, since a QHash is iterated in no defined order. With port 2404 in entries 1 and 3
    // the result is one line naming both, not one line per pair.
    QHash<QString, QStringList> itemsOfValue;
    QStringList order;
    for (const auto &pair : valueAndItem) {
        // Must be asked before the operator[] below, which creates the missing list.
        if (!itemsOfValue.contains(pair.first))
            order.append(pair.first);
        itemsOfValue[pair.first].append(pair.second);
    }
    for (const QString &value : qAsConst(order)) {
        const QStringList &items = itemsOfValue.value(value);
        if (items.size() > 1)
            problems.add(QStringLiteral("%1 %2 is used by %3").arg(what, value, items.join(QStringLiteral(", "))));
    }
}

// Reads one key and tells apart three cases that toString() alone would blur: absent, text, and a
// list. QSettings turns an unquoted INI value with a comma, such as 1, 2, into a string list,
// which sets present but not isText.
QString otherValue(const QSettings &settings, const QString &key, bool *present, bool *isText)
{
    const QVariant value = settings.value(key);
    *present = value.isValid();
    *isText = value.userType() == QMetaType::QString;
    return value.toString();
}

} // namespace

// Checks each character instead of relying on toInt(), which would accept a sign: "+80" is
// refused, while " 0080 " gives 80. The limit of five digits keeps the number far from overflow.
// *port is written only on success, so a caller that starts with 0 still has 0 after a failure.
bool parsePort(const QString &text, quint16 *port)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const int value = digits.toInt();
    if (value < 1 || value > 65535)
        return false;
    if (port)
        *port = quint16(value);
    return true;
}

// Text of blanks only counts as not set; other text is shown quoted, for instance: Error start
// Server for users. Port = "99999" is not a port 1-65535.
QString listenerPortError(const QString &listener, const QString &text)
{
    const QString head = QStringLiteral("Error start Server for ") + listener;
    if (text.trimmed().isEmpty())
        return head + QStringLiteral(". Port is not set");
    return head + QStringLiteral(". Port = ") + quoted(text) + QStringLiteral(" is not a port 1-65535");
}

// Goes through the entries once, checking types first and values second, and collects names, IMEIs
// and ports on the way. Repeats can be reported only after the loop, when all entries are known.
QList<structConfigProblem> checkObjectsFile(quint16 portModem, quint16 portUser)
{
    ProblemList problems(objectsFilePath());
    QByteArray data;
    QJsonArray array;
    if (!readAll(objectsFilePath(), &data) || !parseJsonArray(data, problems, &array))
        return problems.problems();

    QList<QPair<QString, QString>> names, imeis, ports;
    for (int i = 0; i < array.size(); ++i) {
        QString where = QStringLiteral("entry %1").arg(i + 1);
        if (!array.at(i).isObject()) {
            problems.add(where + QStringLiteral(" is not a JSON object"), true);
            continue;
        }
        const QJsonObject entry = array.at(i).toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        // Kept without the name for the list of repeated names, where the message already states
        // the name: object name "A" is used by entry 1, entry 2.
        const QString entryOnly = where;
        where += QStringLiteral(" (") + quoted(name) + QLatin1Char(')');
        checkMembers(entry, kEntryMembers, where, problems);
        checkTags(entry.value(QStringLiteral("obj_tagsIec104")), where, problems);
        const QJsonArray devices = entry.value(QStringLiteral("devices")).toArray();
        for (int d = 0; d < devices.size(); ++d) {
            const QString deviceWhere = QStringLiteral("%1, device %2").arg(where).arg(d + 1);
            if (!devices.at(d).isObject()) {
                problems.add(deviceWhere + QStringLiteral(" is not a JSON object"), true);
                continue;
            }
            checkMembers(devices.at(d).toObject(), kEntryMembers, deviceWhere, problems);
        }
        // A top-level device entry has its member types checked and nothing more, because
        // readObjectConfigsFromFile() makes no object from it.
        if (entry.value(QStringLiteral("isDevice")).toBool())
            continue;

        // Empty names are compared too, so two objects without a name are reported. An empty IMEI
        // is left out, so several objects may lack one.
        names.append({quoted(name), entryOnly});
        const QString imei = entry.value(QStringLiteral("obj_modemIMEI")).toString();
        if (!imei.isEmpty())
            imeis.append({quoted(imei), where});
        const QString periodText = entry.value(QStringLiteral("obj_pollPeriod")).toString();
        // An empty or missing period gives 0 and passes; only -1 is a problem. It is not marked
        // unreadable, since the list rows keep the text as it stands.
        if (pollPeriodMsFromText(periodText) < 0)
            problems.add(QStringLiteral("object %1: poll period %2 is not a number of seconds 0-%3")
                             .arg(quoted(name), quoted(periodText))
                             .arg(maxPollPeriodSec));
        const QJsonValue station = entry.value(QStringLiteral("obj_settingsIec104"));
        // The check also runs on what fromJson() makes of an absent member, but its result is used
        // only when the member is present.
        const QString stationProblem = StationSettings::check(StationSettings::fromJson(station));
        if (!station.isUndefined() && !stationProblem.isEmpty())
            problems.add(QStringLiteral("object %1: IEC 104 settings: %2").arg(quoted(name), stationProblem));
        // The IEC 104 port matters only to an object that has tags to serve.
        if (entry.value(QStringLiteral("obj_tagsIec104")).toArray().isEmpty())
            continue;
        const QString portText = entry.value(QStringLiteral("obj_portIec104")).toString();
        quint16 port = 0;
        if (!parsePort(portText, &port)) {
            problems.add(
                QStringLiteral("object %1: IEC 104 port %2 is not a port 1-65535").arg(quoted(name), quoted(portText)));
            continue;
        }
        // The parsed number is stored, not the text, so "2404" and " 02404" are recognised as the
        // same port.
        ports.append({QString::number(port), where});
        // port is at least 1 here, so a listener port of 0, meaning unknown, never matches.
        if (port == portModem)
            problems.add(QStringLiteral("object %1: IEC 104 port %2 is the modem port").arg(quoted(name)).arg(port));
        if (port == portUser)
            problems.add(QStringLiteral("object %1: IEC 104 port %2 is the user port").arg(quoted(name)).arg(port));
    }
    reportRepeats(names, QStringLiteral("object name"), problems);
    reportRepeats(imeis, QStringLiteral("modem IMEI"), problems);
    reportRepeats(ports, QStringLiteral("IEC 104 port"), problems);
    return problems.problems();
}

// Follows the steps of checkObjectsFile() for the user entries. The messages give the length of a
// password digest but never its content.
QList<structConfigProblem> checkUsersFile()
{
    ProblemList problems(usersFilePath());
    QByteArray data;
    QJsonArray array;
    if (!readAll(usersFilePath(), &data) || !parseJsonArray(data, problems, &array))
        return problems.problems();

    QList<QPair<QString, QString>> logins;
    for (int i = 0; i < array.size(); ++i) {
        QString where = QStringLiteral("entry %1").arg(i + 1);
        if (!array.at(i).isObject()) {
            problems.add(where + QStringLiteral(" is not a JSON object"), true);
            continue;
        }
        const QJsonObject entry = array.at(i).toObject();
        const QString login = entry.value(QStringLiteral("login")).toString();
        // Taken before the login is added to where, so that the message about a repeated login
        // does not name it again for each entry.
        logins.append({quoted(login), where});
        where += QStringLiteral(" (") + quoted(login) + QLatin1Char(')');
        checkMembers(entry, kUserMembers, where, problems);
        const QString digest = entry.value(QStringLiteral("password")).toString();
        // The digest is stored with one character for each byte. A character above 0xFF fits no
        // byte, so reading would lose it and the file is marked unreadable. A wrong length
        // survives reading and writing, so it is only reported.
        bool wide = false;
        for (QChar c : digest)
            wide = wide || c.unicode() > 0xFF;
        if (wide)
            problems.add(where + QStringLiteral(": the password digest holds characters above 255"), true);
        else if (digest.size() != 64)
            problems.add(where + QStringLiteral(": the password digest is %1 bytes, not 64").arg(digest.size()));
    }
    reportRepeats(logins, QStringLiteral("login"), problems);
    return problems.problems();
}

// Checks the INI file in two passes: each port by itself, then the ports against each other,
// followed by the health address, the log days and the TLS pair. Absent keys are not reported,
// apart from one half of the TLS pair. The "unreadable" mark is set only for a wrong encoding or a
// file that QSettings rejects.
QList<structConfigProblem> checkOtherFile()
{
    ProblemList problems(otherFilePath());
    QByteArray data;
    if (!readAll(otherFilePath(), &data))
        return problems.problems();
    if (!isUtf8(data)) {
        problems.add(QStringLiteral("the file is not in UTF-8"), true);
        return problems.problems();
    }
    const QSettings settings(otherFilePath(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        problems.add(QStringLiteral("not a valid settings file"), true);
        return problems.problems();
    }

    // Holds only ports that were present and valid, so a bad value is reported once and not
    // compared again below.
    QHash<QString, quint16> ports;
    for (const QString &key : {otherKeyPortModem(), otherKeyPortUser(), otherKeyPortHealth()}) {
        bool present = false, isText = false;
        const QString text = otherValue(settings, key, &present, &isText);
        quint16 port = 0;
        if (!present)
            continue;
        if (!isText || !parsePort(text, &port))
            problems.add(QStringLiteral("%1 = %2 is not a port 1-65535")
                             .arg(key, isText ? quoted(text) : QStringLiteral("a list")));
        else
            ports.insert(key, port);
    }
    const QStringList keys = {otherKeyPortModem(), otherKeyPortUser(), otherKeyPortHealth()};
    for (int a = 0; a < keys.size(); ++a) {
        for (int b = a + 1; b < keys.size(); ++b) {
            // contains() is needed because value() gives 0 for a missing key, and two missing
            // ports would look equal. One test is enough: a stored port is at least 1 and cannot
            // equal the 0 of a missing second key.
            if (ports.contains(keys.at(a)) && ports.value(keys.at(a)) == ports.value(keys.at(b)))
                problems.add(QStringLiteral("%1 and %2 are the same port %3")
                                 .arg(keys.at(a), keys.at(b))
                                 .arg(ports.value(keys.at(a))));
        }
    }

    bool present = false, isText = false;
    QString text = otherValue(settings, otherKeyAddressHealth(), &present, &isText);
    // Only a literal address is accepted; a host name such as "localhost" gives a null
    // QHostAddress and is reported.
    if (present && (!isText || QHostAddress(text.trimmed()).isNull()))
        problems.add(QStringLiteral("%1 = %2 is not an IP address").arg(otherKeyAddressHealth(), quoted(text)));
    text = otherValue(settings, otherKeyLogsKeepDays(), &present, &isText);
    // 0 stands for every unusable text, so a present key with an empty value or a written "0" is
    // reported as well.
    if (present && logsKeepDaysFromText(text) == 0)
        problems.add(QStringLiteral("%1 = %2 is not a number of days 1-36500 (all logs are kept)")
                         .arg(otherKeyLogsKeepDays(), quoted(text)));

    // TLS of the user port: both files or neither; the listener stays closed
    // while they cannot be used.
    bool certificatePresent = false, keyPresent = false, certificateText = false, keyText = false;
    const QString certificate =
        otherValue(settings, otherKeyCertificateUser(), &certificatePresent, &certificateText).trimmed();
    const QString key = otherValue(settings, otherKeyPrivateKeyUser(), &keyPresent, &keyText).trimmed();
    if (certificatePresent || keyPresent) {
        // An absent key has its text flag false, so this one condition covers a missing partner, a
        // list and an empty name.
        if (!certificateText || !keyText || certificate.isEmpty() || key.isEmpty()) {
            problems.add(QStringLiteral("%1 and %2 name the user port's TLS files together "
                                        "(the user port stays closed)")
                             .arg(otherKeyCertificateUser(), otherKeyPrivateKeyUser()));
        } else {
            QSslConfiguration tls;
            // Loaded only for the error text; the configuration itself is dropped.
            const QString error = loadUserTlsConfiguration(certificate, key, &tls);
            if (!error.isEmpty())
                problems.add(QStringLiteral("TLS of the user port: %1 (the user port stays closed)").arg(error));
        }
    }
    return problems.problems();
}

QList<structConfigProblem> checkConfigFiles()
{
    QList<structConfigProblem> problems = checkOtherFile();
    quint16 modem = 0, user = 0;
    // The results can be ignored: a port that does not parse stays 0, which switches off its
    // comparison in checkObjectsFile(). The bad value itself was already reported by
    // checkOtherFile().
    parsePort(portModem(), &modem);
    parsePort(portUser(), &user);
    problems += checkObjectsFile(modem, user);
    problems += checkUsersFile();
    return problems;
}

// Runs the full check of the file again on each call, so the answer fits its present content. The
// path is compared as text with the three path functions; another spelling of the same file
// matches none of them and gives false. The Objects check needs no listener ports here, as port
// clashes are never marked unreadable.
bool configFileUnreadable(const QString &path)
{
    QList<structConfigProblem> problems;
    if (path == objectsFilePath())
        problems = checkObjectsFile();
    else if (path == usersFilePath())
        problems = checkUsersFile();
    else if (path == otherFilePath())
        problems = checkOtherFile();
    for (const structConfigProblem &problem : qAsConst(problems)) {
        if (problem.unreadable)
            return true;
    }
    return false;
}
