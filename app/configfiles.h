#pragma once
// The configuration files in the folder "Config":
//   "Objects" (JSON): the objects, their devices, each object's IEC 104 port and tags;
//   "Users"   (JSON): the user accounts with their password digests;
//   "Other"   (INI):  the modem and user listening ports.
// Every operation opens, uses and closes its file. The writers build the whole
// new content first and replace the old file only when all of it has been
// written (temporary file renamed over the old one), so a failed write leaves
// the previous file intact. Readers and writers of the row lists run in the
// GUI thread; the port functions and readObjectConfigsFromFile in any thread.

#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class BrumoObjList;
class BrumoUserList;

// Writes one line to the event log (the controller's logToFile).
using EventLogWriter = std::function<void(const QString &)>;

// "Config/Objects", "Config/Users", "Config/Other" (the folder is created when missing).
QString objectsFilePath();
QString usersFilePath();
QString otherFilePath();

// One device of an object as the server builds it: its name and its Modbus RTU
// address as an integer.
struct structConfigDevice
{
    QString name;
    qint32 modbusAddr = 0;

    bool operator==(const structConfigDevice &other) const
    {
        return name == other.name && modbusAddr == other.modbusAddr;
    }
    bool operator!=(const structConfigDevice &other) const { return !(*this == other); }
};

// One object of the Objects file as the server builds it at start: the object
// entry's name, its modem IMEI (one byte per character), its IEC 104 port as an
// integer (0 when it is not a decimal number) and tags, and its devices with
// every device whose name or address repeats an earlier one left out.
struct structConfigObject
{
    QString name;
    QByteArray modemIMEI;
    qint32 portIec104 = 0;
    qint32 pollPeriodMs = 0; // 0: poll continuously (also for a period that is not valid)
    QList<tagIec104> tags;
    QList<structConfigDevice> devices;
};

// Poll period of an object: seconds as text (digits, at most three decimals
// after a point or comma), 0 to maxPollPeriodSec; empty means 0. The value
// in milliseconds, or -1 for a text that is not such a period.
constexpr int maxPollPeriodSec = 86400;
qint32 pollPeriodMsFromText(const QString &text);

// Reads the Objects file into object descriptions, top-level device entries
// skipped. False when the file cannot be opened; objects is then unchanged.
// A file that is not a JSON array gives no objects.
bool readObjectConfigsFromFile(QList<structConfigObject> &objects);

// Refills the row list from the Objects file: each entry as a row, an object
// entry followed by the rows of its "devices". False when the file cannot be
// opened; the list is then unchanged.
bool readListObjectsFromFile(BrumoObjList *list);

// Refills the row list from the Users file (state 0, no object). False when
// the file cannot be opened; the list is then unchanged.
bool readListUsersFromFile(BrumoUserList *list);

// Writes the rows to the Objects file: each object row with the device rows
// that follow it; device rows before the first object row are dropped. Writes
// its event-log line through log; false when the file could not be written,
// which leaves the old file as it was.
bool writeListObjectsToFile(const BrumoObjList *list, const EventLogWriter &log);

// Writes the rows to the Users file (login, digest, full name). Writes its
// event-log line through log; false when the file could not be written.
bool writeListUsersToFile(const BrumoUserList *list, const EventLogWriter &log);

// The listening ports in the Other settings file, stored as given; a missing
// key reads as empty text.
void setPortModem(const QString &port);
void setPortUser(const QString &port);
QString portModem();
QString portUser();

// The optional keys of the Other settings file, each absent in a working
// directory made before they existed:
//   "logsKeepDays"  days of event logs kept (today included); absent: all;
//   "portHealth"    port of the health and metrics page; absent: no page;
//   "addressHealth" address the page listens on; absent: 127.0.0.1;
//   "certificateUser" and "privateKeyUser", together: PEM files (paths
//                   relative to the working directory or absolute) of the
//                   user port's TLS certificate and its private key; absent:
//                   the user port speaks plain ws://.
QString otherKeyPortModem();
QString otherKeyPortUser();
QString otherKeyPortHealth();
QString otherKeyAddressHealth();
QString otherKeyLogsKeepDays();
QString otherKeyCertificateUser();
QString otherKeyPrivateKeyUser();
QString otherSetting(const QString &key);
// Days as stored: a decimal number 1-36500; 0 (keep all) for anything else.
int logsKeepDaysFromText(const QString &text);
int logsKeepDays();

// The Objects and Users writers keep an operator's file that the server
// cannot read whole: they do not write over it while it is unreadable, nor
// while the rows being written came from an unreadable version of it (the
// rows would be emptier than the file). Such a refusal is written to the
// event log as an "Error config" line.
