#pragma once
// Checks of the configuration files in "Config": what in them the server
// cannot use, as lines for the event log ("Error config <file>: <problem>").
// A file that is missing is no problem (a new working directory has none).
// A problem marked unreadable means that reading the file loses part of its
// content (not JSON, not UTF-8, a member of the wrong type): such a file must
// not be written back from what was read of it.

#include <QList>
#include <QString>

struct structConfigProblem
{
    QString file; // "Config/Objects", "Config/Users" or "Config/Other"
    QString text; // what is wrong, for the operator
    bool unreadable = false;

    QString logLine() const { return QStringLiteral("Error config ") + file + QStringLiteral(": ") + text; }
    bool operator==(const structConfigProblem &other) const
    {
        return file == other.file && text == other.text && unreadable == other.unreadable;
    }
    QString toString() const { return logLine() + (unreadable ? QStringLiteral(" [unreadable]") : QString()); }
};

// A TCP port as stored in the files: decimal digits only (blanks around them
// allowed), value 1-65535. False for anything else, including empty text.
bool parsePort(const QString &text, quint16 *port = nullptr);

// The event-log line for a listener ("modems", "users", "health") whose port
// setting is missing or not a port: the listener stays closed.
QString listenerPortError(const QString &listener, const QString &text);

// The checks of one file each, as the file is now; the Objects check is also
// given the two listener ports (0 when not valid) to find an object's IEC 104
// port equal to one of them.
QList<structConfigProblem> checkObjectsFile(quint16 portModem = 0, quint16 portUser = 0);
QList<structConfigProblem> checkUsersFile();
QList<structConfigProblem> checkOtherFile();

// All three files: Other first, then Objects (with the ports of Other), then Users.
QList<structConfigProblem> checkConfigFiles();

// True when the file exists and reading it would lose part of its content.
bool configFileUnreadable(const QString &path);
