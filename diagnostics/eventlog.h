#pragma once
// The operator's event log: one text file per day,
// "Logs/yyyy_MM_dd/MainLogs/log_yyyy_MM_dd_main.txt", UTF-8, one event per
// line: "hh:mm:ss.zzz : <text>\r\n". Files are only ever appended to.
//
// The writer and the readers share one mutex (the controller's
// mutexLogToFile), so a reader never sees a half-written line. Nothing here
// touches a window or a list: the controller hands the rows to its lists.

#include <QMutex>
#include <QString>
#include <QVector>

class QDate;

// One row for the Logs view: a day ("dd.MM.yyyy", empty text) or one line of
// a day (time "hh:mm:ss.zzz" and the event text).
struct structLogRow
{
    QString date;
    QString text;

    bool operator==(const structLogRow &other) const { return date == other.date && text == other.text; }
    QString toString() const { return QStringLiteral("(%1 | %2)").arg(date, text); }
};

namespace EventLog {

// Build-time switch of the event log (on).
constexpr bool Enabled = true;

// The file of a day, for a date "dd.MM.yyyy"; empty when the text has fewer
// than three parts separated by dots.
QString filePathForDate(const QString &date);

// Appends "hh:mm:ss.zzz : <text>\r\n" to today's file under fileMutex,
// creating "Logs", the day folder and "MainLogs" as needed. A line that
// cannot be written is lost without a message. A carriage return inside the
// text is written as the two characters "\r", so one call is always one line
// of the file, whatever the text holds; a zero byte is written as "\x00".
void append(const QString &text, QMutex *fileMutex, bool traceLocks);

// Text a remote peer chose (an IMEI, a login, an object name), made safe for
// a log line: every control character written as "\xNN" (CR as \x0D, NUL as
// \x00, C1 controls too), and cut after PeerText::maxNameChars characters
// with "... (length N)" (see peertext.h).
QString escapeControlChars(const QString &text);

// Removes the day folders "Logs/yyyy_MM_dd" of days that are keepDays or
// more days before today, so that keepDays days are kept, today included.
// Entries whose name is not such a date are left alone. Takes fileMutex.
// Returns how many folders were removed.
int removeOldDays(int keepDays, const QDate &today, QMutex *fileMutex, bool traceLocks);

// The days that have a folder in "Logs" (names of exactly 10 characters),
// newest first, as "dd.MM.yyyy" rows.
QVector<structLogRow> listDays();

// The lines of a file's content, newest first, empty lines skipped. The
// content is read as UTF-8 up to its first zero byte.
QVector<structLogRow> parseDay(const QByteArray &content);

} // namespace EventLog

// The readers' memory of the last load of a day, so that a refresh of an
// unchanged day costs one size query, and the guards that keep at most one
// days load and one lines load running at a time.
class EventLogReader
{
public:
    EventLogReader(QMutex *fileMutex, bool traceLocks);
    EventLogReader(const EventLogReader &) = delete;
    EventLogReader &operator=(const EventLogReader &) = delete;

    // Held while a days load runs / while a lines load runs. Callers take them
    // only if free (TracedLocker::TryOnly) and drop the request when one is
    // held.
    QMutex datesGuard;
    QMutex linesGuard;

    // Size of the day's file (0 when it does not exist or the date is not
    // "dd.MM.yyyy"). True, and remembered, when the date or the size differs
    // from the last load.
    bool takeChange(const QString &date);
    // takeChange, telling also how the file changed: *grownFrom is the size
    // at the last load when the same day's file has only grown since (its
    // new lines start there), -1 when the day is to be read whole.
    bool takeChange(const QString &date, qint64 *grownFrom);
    // The day's lines, newest first; empty when the file does not open.
    QVector<structLogRow> readDay(const QString &date);
    // The lines written from byte offset on, newest first.
    QVector<structLogRow> readDayFrom(const QString &date, qint64 offset);

private:
    qint64 fileSize(const QString &path);

    QMutex *mFileMutex;
    bool mTraceLocks;
    QString mLastDate;
    qint64 mLastSize = -1;
};
