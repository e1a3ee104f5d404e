/*
 * Loads and saves the configuration in "Config". Objects is read in two shapes: as nested objects
 * with devices for the server, and as a flat list of rows for the window, where device rows follow
 * their object; writing folds the rows back into nested entries. The list readers note in a shared
 * set whether the file was damaged when they read it, and the writers consult that set and the
 * file itself before replacing anything. Values in Other are read and written one key at a time.
 * Ports, periods and day counts are kept there and in the rows as text and converted by small
 * parsers.
 */
#include "configfiles.h"

#include <algorithm>

#include "apptexts.h"
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "bytes.h"
#include "configcheck.h"
#include "jsontext.h"
#include "paths.h"
#include "stationsettings.h"
#include "tagfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>

namespace {

// These are the names on disk, and configcheck.cpp spells the same names in its type tables.
// Changing one here alone would make stored values read as missing and leave the check looking at
// the old name.
const QString kKeyIsDevice = QStringLiteral("isDevice");
const QString kKeyName = QStringLiteral("name");
const QString kKeyModemIMEI = QStringLiteral("obj_modemIMEI");
const QString kKeyPortIec104 = QStringLiteral("obj_portIec104");
const QString kKeyTagsIec104 = QStringLiteral("obj_tagsIec104");
const QString kKeyPollPeriod = QStringLiteral("obj_pollPeriod");
const QString kKeySettingsIec104 = QStringLiteral("obj_settingsIec104"); // optional
const QString kKeyShow = QStringLiteral("dev_show");
const QString kKeyNameParent = QStringLiteral("dev_nameParent");
const QString kKeyModbusAddr = QStringLiteral("dev_modbusAddr");
const QString kKeyDevices = QStringLiteral("devices");

const QString kKeyLogin = QStringLiteral("login");
const QString kKeyPassword = QStringLiteral("password");
const QString kKeyFIO = QStringLiteral("FIO");

const QString kKeyPortModem = QStringLiteral("portModem");
const QString kKeyPortUser = QStringLiteral("portUser");
const QString kKeyPortHealth = QStringLiteral("portHealth");
const QString kKeyAddressHealth = QStringLiteral("addressHealth");
const QString kKeyLogsKeepDays = QStringLiteral("logsKeepDays");
const QString kKeyCertificateUser = QStringLiteral("certificateUser");
const QString kKeyPrivateKeyUser = QStringLiteral("privateKeyUser");

// Files whose row list was last filled from an unreadable version, by
// absolute path. Only the GUI thread reads and writes the row lists.
QSet<QString> &filledFromUnreadable()
{
    // Created on first use and kept until the program ends, so the marks outlive the single read
    // or write.
    static QSet<QString> paths;
    return paths;
}

void rememberRead(const QString &path, bool unreadable)
{
    // The absolute path ties the mark to the real file even if a relative path is given. A later
    // read that loses nothing removes the mark and allows writing again.
    const QString key = QFileInfo(path).absoluteFilePath();
    if (unreadable)
        filledFromUnreadable().insert(key);
    else
        filledFromUnreadable().remove(key);
}

// Empty when the file may be written; otherwise the "Error config" line that
// says why not.
QString refusalToWrite(const QString &path)
{
    // The order matters. A missing file has nothing to lose and may always be created, even after
    // a damaged read. Next the file as it is now is tested, and last the origin of the rows: if
    // the operator has corrected the file since the list was filled, the rows still lack what was
    // lost, and saving them would undo the correction.
    if (!QFileInfo::exists(path))
        return QString();
    if (configFileUnreadable(path))
        return QStringLiteral("Error config ") + path +
               QStringLiteral(": not overwritten, the server cannot read the file; correct it or move it away");
    if (filledFromUnreadable().contains(QFileInfo(path).absoluteFilePath()))
        return QStringLiteral("Error config ") + path +
               QStringLiteral(": not overwritten, the list was read from a damaged version of the file; "
                              "stop and start the server to read it again");
    return QString();
}

// Opens, reads and closes the file; ok tells whether it opened. Text that is
// not JSON, or whose top level is not an array, gives an empty array.
QJsonArray readJsonArrayFile(const QString &path, bool *ok)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *ok = false;
        return QJsonArray();
    }
    const QByteArray data = file.readAll();
    file.close();
    *ok = true;
    return parseJsonText(data).array();
}

// Replaces the file with the indented document only when every byte of it has
// been written; on any failure the old file stays as it was.
bool writeJsonArrayFile(const QString &path, const QJsonArray &array)
{
    // QSaveFile writes to a temporary file and puts it in place of the old one only in commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size()) {
        // After cancelWriting(), commit() discards the temporary file instead of renaming it.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

// Base-10 integer of a decimal text; anything else gives 0.
qint32 decimalToInt(const QString &text)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

void writeLog(const EventLogWriter &log, const QString &text)
{
    // The writer may be empty, and calling an empty std::function would throw, so it is tested
    // first.
    if (log)
        log(text);
}

// One entry of the Objects file as a row; fields that are not stored keep
// their defaults (rollUp false, state 0, no login or full name).
BrumoObjItem rowFromEntry(const QJsonObject &entry)
{
    BrumoObjItem row;
    row.isDevice = entry.value(kKeyIsDevice).toBool();
    row.name = entry.value(kKeyName).toString();
    row.obj_modemIMEI = entry.value(kKeyModemIMEI).toString();
    row.obj_portIec104 = entry.value(kKeyPortIec104).toString();
    row.obj_tagsIec104 = TagFiles::tagsFromJsonArray(entry.value(kKeyTagsIec104).toArray());
    // Kept as text, even when it is no valid period, so that saving the list does not change what
    // the operator typed.
    row.obj_pollPeriod = entry.value(kKeyPollPeriod).toString();
    row.obj_settingsIec104 = StationSettings::fromJson(entry.value(kKeySettingsIec104));
    row.dev_show = entry.value(kKeyShow).toBool();
    row.dev_nameParent = entry.value(kKeyNameParent).toString();
    row.dev_modbusAddr = entry.value(kKeyModbusAddr).toString();
    return row;
}

// The counterpart of rowFromEntry(): a stored field has to be handled in both, or it is lost when
// the list is saved. The "devices" array is not made here; writeListObjectsToFile() adds it to
// object entries only.
QJsonObject entryFromRow(const BrumoObjItem &row)
{
    QJsonObject entry;
    entry.insert(kKeyIsDevice, row.isDevice);
    entry.insert(kKeyName, row.name);
    entry.insert(kKeyModemIMEI, row.obj_modemIMEI);
    entry.insert(kKeyPortIec104, row.obj_portIec104);
    entry.insert(kKeyTagsIec104, TagFiles::tagsToJsonArray(row.obj_tagsIec104));
    // Written only when set: an object without it polls continuously.
    if (!row.isDevice && !row.obj_pollPeriod.isEmpty())
        entry.insert(kKeyPollPeriod, row.obj_pollPeriod);
    // Written only when the object has settings of its own.
    if (!row.isDevice && !row.obj_settingsIec104.isDefault())
        entry.insert(kKeySettingsIec104, StationSettings::toJson(row.obj_settingsIec104));
    entry.insert(kKeyShow, row.dev_show);
    entry.insert(kKeyNameParent, row.dev_nameParent);
    entry.insert(kKeyModbusAddr, row.dev_modbusAddr);
    return entry;
}

QString otherSettingsValue(const QString &key)
{
    QSettings settings(otherFilePath(), QSettings::IniFormat);
    // A missing key gives an empty string, the same as a key stored empty.
    return settings.value(key).toString();
}

void setOtherSettingsValue(const QString &key, const QString &value)
{
    QSettings settings(otherFilePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    // Brings the change to the file before returning, so the next read through another QSettings
    // finds it.
    settings.sync();
}

} // namespace

// Converts seconds with up to three decimals, after a point or a comma, into milliseconds using
// integers only. Empty text gives 0 and anything invalid gives -1, so callers must treat the two
// apart. "1,5" gives 1500, while ".5", "5." and "-1" give -1.
qint32 pollPeriodMsFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    // Splits at the first separator. A second one, as in "1.2.3", stays in the fraction and fails
    // the digit test.
    const int point = trimmed.indexOf(QRegularExpression(QStringLiteral("[.,]")));
    const QString whole = point < 0 ? trimmed : trimmed.left(point);
    const QString fraction = point < 0 ? QString() : trimmed.mid(point + 1);
    const auto digitsOnly = [](const QString &part) {
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        return true;
    };
    if (whole.isEmpty() || whole.size() > 5 || fraction.size() > 3 || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (point >= 0 && fraction.isEmpty()))
        return -1;
    // Padding on the right gives each decimal its place: "5" becomes "500", and "05" becomes
    // "0500", cut to "050", which is 50 ms. Without a fraction, "00" adds 0.
    const qint64 ms = whole.toLongLong() * 1000 + (fraction + QStringLiteral("00")).left(3).toInt();
    // The limit itself is allowed; one millisecond more is refused.
    if (ms > qint64(maxPollPeriodSec) * 1000)
        return -1;
    return qint32(ms);
}

// The name is simply appended, so configDirPath() has to end with its separator.
// configFileUnreadable() compares paths with the exact result of these three functions.
QString objectsFilePath()
{
    return configDirPath() + QStringLiteral("Objects");
}

QString usersFilePath()
{
    return configDirPath() + QStringLiteral("Users");
}

QString otherFilePath()
{
    return configDirPath() + QStringLiteral("Other");
}

// Builds the nested form for the server. The caller's list is cleared only after the file has
// opened, so on false it still holds its old content. Invalid values do not stop the reading; they
// fall back to defaults.
bool readObjectConfigsFromFile(QList<structConfigObject> &objects)
{
    bool ok = false;
    const QJsonArray array = readJsonArrayFile(objectsFilePath(), &ok);
    if (!ok)
        return false;

    objects.clear();
    for (const QJsonValue &value : array) {
        const QJsonObject entry = value.toObject();
        if (entry.value(kKeyIsDevice).toBool())
            continue; // a device entry outside any object makes no object

        structConfigObject object;
        object.modemIMEI = latin1ToBytes(entry.value(kKeyModemIMEI).toString());
        // Text that is not a number gives 0 here; checkObjectsFile() is what reports it to the
        // operator.
        object.portIec104 = decimalToInt(entry.value(kKeyPortIec104).toString());
        object.tags = TagFiles::tagsFromJsonArray(entry.value(kKeyTagsIec104).toArray());
        // Turns the -1 of an invalid period into 0, the same as no period at all.
        object.pollPeriodMs = qMax(0, pollPeriodMsFromText(entry.value(kKeyPollPeriod).toString()));
        object.settingsIec104 = StationSettings::fromJson(entry.value(kKeySettingsIec104));
        object.name = entry.value(kKeyName).toString();

        const QJsonArray devices = entry.value(kKeyDevices).toArray();
        for (const QJsonValue &deviceValue : devices) {
            const QJsonObject deviceEntry = deviceValue.toObject();
            structConfigDevice device;
            device.name = deviceEntry.value(kKeyName).toString();
            device.modbusAddr = decimalToInt(deviceEntry.value(kKeyModbusAddr).toString());
            bool repeated = false;
            for (const structConfigDevice &added : qAsConst(object.devices)) {
                // A device is dropped if either its name or its address is already taken, so the
                // first one wins. Of A at 1, B at 1 and A at 2 only A at 1 remains. An address
                // that is not a number counts as 0 in this comparison.
                if (added.name == device.name || added.modbusAddr == device.modbusAddr) {
                    repeated = true;
                    break;
                }
            }
            if (!repeated)
                object.devices.append(device);
        }
        objects.append(object);
    }
    return true;
}

// Flattens the file into rows: each object, then its devices. All rows are finished in a local
// vector before the list is touched, so a file that does not open leaves the shown list as it was.
bool readListObjectsFromFile(BrumoObjList *list)
{
    if (!list)
        return false;
    bool ok = false;
    const QJsonArray array = readJsonArrayFile(objectsFilePath(), &ok);
    if (!ok)
        return false;
    // Must be noted at every filling of the list, because refusalToWrite() later judges the rows
    // by it. The check reads the file again by itself.
    rememberRead(objectsFilePath(), configFileUnreadable(objectsFilePath()));

    QVector<BrumoObjItem> rows;
    for (const QJsonValue &value : array) {
        const QJsonObject entry = value.toObject();
        const BrumoObjItem row = rowFromEntry(entry);
        rows.append(row);
        if (row.isDevice)
            continue; // shown where it stands, under the object before it
        const QJsonArray devices = entry.value(kKeyDevices).toArray();
        for (const QJsonValue &deviceValue : devices) {
            // An entry of an object's devices is a device of it, as the
            // server reads it, whatever its own flag says; written back as an
            // object row it would become an object of its own.
            BrumoObjItem device = rowFromEntry(deviceValue.toObject());
            device.isDevice = true;
            rows.append(device);
        }
    }
    // An object's arrow shows whether the device rows under it are unfolded,
    // as the file stores it for the devices.
    BrumoObjItem *object = nullptr;
    // Done in a second pass because object points into rows, and appending could move the
    // elements. One unfolded device is enough to mark its object; device rows before the first
    // object have no object to mark.
    for (BrumoObjItem &row : rows) {
        if (!row.isDevice)
            object = &row;
        else if (object && row.dev_show)
            object->rollUp = true;
    }
    list->remove_all();
    for (const BrumoObjItem &row : qAsConst(rows))
        list->push_back_item(row);
    return true;
}

bool readListUsersFromFile(BrumoUserList *list)
{
    if (!list)
        return false;
    bool ok = false;
    const QJsonArray array = readJsonArrayFile(usersFilePath(), &ok);
    if (!ok)
        return false;
    rememberRead(usersFilePath(), configFileUnreadable(usersFilePath()));

    // Only reached once the file has opened, so a failed read keeps the old rows.
    list->remove_all();
    for (const QJsonValue &value : array) {
        const QJsonObject entry = value.toObject();
        BrumoUserItem row;
        row.login = entry.value(kKeyLogin).toString();
        // Turns each character back into one byte; writeListUsersToFile() does the reverse with
        // bytesToLatin1().
        row.password = latin1ToBytes(entry.value(kKeyPassword).toString());
        row.FIO = entry.value(kKeyFIO).toString();
        // The file holds no online state, so every row starts as not online.
        row.applyState(UserNotOnline, QString());
        list->push_back_item(row);
    }
    return true;
}

// Reverses the flattening of readListObjectsFromFile(): the rows O1, d1, d2, O2 become two
// entries, the first with two devices and the second with an empty array. A null list is treated
// as an empty one. True is returned only when the new file is in place, and each outcome gives one
// log line.
bool writeListObjectsToFile(const BrumoObjList *list, const EventLogWriter &log)
{
    const QVector<BrumoObjItem> rows = list ? list->items() : QVector<BrumoObjItem>();
    QJsonArray array;
    int i = 0;
    while (i < rows.size() && rows.at(i).isDevice)
        ++i; // device rows ahead of the first object belong to no object
    while (i < rows.size()) {
        QJsonObject entry = entryFromRow(rows.at(i));
        QJsonArray devices;
        ++i;
        // Position alone decides the owner. A device entry that stood at the top level after an
        // object is therefore saved among that object's devices.
        while (i < rows.size() && rows.at(i).isDevice) {
            devices.append(entryFromRow(rows.at(i)));
            ++i;
        }
        entry.insert(kKeyDevices, devices);
        array.append(entry);
    }

    // Asked right before writing, so that the present state of the file counts and not that at
    // loading.
    const QString refusal = refusalToWrite(objectsFilePath());
    if (!refusal.isEmpty()) {
        writeLog(log, refusal);
        return false;
    }
    if (!writeJsonArrayFile(objectsFilePath(), array)) {
        writeLog(log, AppTexts::objectsWriteFailed());
        return false;
    }
    writeLog(log, AppTexts::objectsWritten());
    return true;
}

// Takes the same steps as writeListObjectsToFile(), with one entry for each row and the same
// refusal to replace a damaged file. Only login, password digest and full name are stored; the
// online state is not.
bool writeListUsersToFile(const BrumoUserList *list, const EventLogWriter &log)
{
    const QVector<BrumoUserItem> rows = list ? list->items() : QVector<BrumoUserItem>();
    QJsonArray array;
    for (const BrumoUserItem &row : rows) {
        QJsonObject entry;
        entry.insert(kKeyLogin, row.login);
        entry.insert(kKeyPassword, bytesToLatin1(row.password));
        entry.insert(kKeyFIO, row.FIO);
        array.append(entry);
    }

    const QString refusal = refusalToWrite(usersFilePath());
    if (!refusal.isEmpty()) {
        writeLog(log, refusal);
        return false;
    }
    if (!writeJsonArrayFile(usersFilePath(), array)) {
        writeLog(log, AppTexts::usersWriteFailed());
        return false;
    }
    writeLog(log, AppTexts::usersWritten());
    return true;
}

// Stores the text without checking it; a value that is no port is found when it is read and
// parsed.
void setPortModem(const QString &port)
{
    setOtherSettingsValue(kKeyPortModem, port);
}

void setPortUser(const QString &port)
{
    setOtherSettingsValue(kKeyPortUser, port);
}

// Returns the stored text as it is, empty when the key is missing. Callers turn it into a number
// with parsePort(), as checkConfigFiles() does.
QString portModem()
{
    return otherSettingsValue(kKeyPortModem);
}

QString portUser()
{
    return otherSettingsValue(kKeyPortUser);
}

// This and the functions after it hand out the key names, so that checkOtherFile() asks for
// exactly the keys used here.
QString otherKeyPortModem()
{
    return kKeyPortModem;
}

QString otherKeyPortUser()
{
    return kKeyPortUser;
}

QString otherKeyPortHealth()
{
    return kKeyPortHealth;
}

QString otherKeyAddressHealth()
{
    return kKeyAddressHealth;
}

QString otherKeyLogsKeepDays()
{
    return kKeyLogsKeepDays;
}

QString otherKeyCertificateUser()
{
    return kKeyCertificateUser;
}

QString otherKeyPrivateKeyUser()
{
    return kKeyPrivateKeyUser;
}

// Cannot tell a missing key from an empty value; checkOtherFile() opens the file itself where that
// difference matters.
QString otherSetting(const QString &key)
{
    return otherSettingsValue(key);
}

// Returns 0 for every text that is no day count in range, including empty text, "0", "-5" and
// "36501"; " 030 " gives 30. The limit of five digits is tested before toInt(), so a long number
// cannot overflow.
int logsKeepDaysFromText(const QString &text)
{
    const QString digits = text.trimmed();
    bool ok = !digits.isEmpty();
    for (QChar c : digits)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int days = ok && digits.size() <= 5 ? digits.toInt() : 0;
    return days >= 1 && days <= 36500 ? days : 0;
}

// A result of 0 means no limit, so a missing or invalid setting keeps all logs.
int logsKeepDays()
{
    return logsKeepDaysFromText(otherSettingsValue(kKeyLogsKeepDays));
}
