/*
 * Writes event lines to the day's file and turns stored files back into rows, newest first.
 * Appending, removing old days and the reader's file accesses all take the same mutex through
 * TracedLocker, while listDays and parseDay take no lock. A reader asks takeChange first, which
 * compares the file's date and size with the remembered ones, then loads the whole day with
 * readDay or only the new tail with readDayFrom. Both end in parseDay, whose fixed column
 * positions must match the line that append builds.
 */
#include "eventlog.h"

#include "debuglog.h"
#include "paths.h"
#include "peertext.h"
#include "tracedlocker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The name the event log's file lock carries in the lock trace.
constexpr char kFileMutexName[] = "mutexLogToFile";

// "dd.MM.yyyy" -> "yyyy_MM_dd"; empty with fewer than three parts.
QString dayOfDate(const QString &date)
{
    const QStringList parts = date.split(QLatin1Char('.'));
    if (parts.size() < 3)
        return QString();
    return parts.at(2) + QLatin1Char('_') + parts.at(1) + QLatin1Char('_') + parts.at(0);
}
} // namespace

namespace EventLog {

// Must give the same path that append puts together from logsSubDirPath, or the readers look for a
// file nobody writes.
QString filePathForDate(const QString &date)
{
    const QString day = dayOfDate(date);
    if (day.isEmpty())
        return QString();
    return QStringLiteral("Logs/") + day + QStringLiteral("/MainLogs/log_") + day + QStringLiteral("_main.txt");
}

void append(const QString &text, QMutex *fileMutex, bool traceLocks)
{
    if (!Enabled)
        return;
    // Taken before the folders are made, so removeOldDays cannot delete them between their
    // creation and the opening of the file.
    const TracedLocker locker(fileMutex, kFileMutexName, traceLocks);
    const QString dir = logsSubDirPath(QStringLiteral("MainLogs"));
    if (!dir.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTime();
        QFile file(dir + QStringLiteral("/log_") + now.date().toString(QStringLiteral("yyyy_MM_dd_")) +
                   QStringLiteral("main.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Texts can carry names a remote peer chose; a "\r\n" inside one
            // must not forge a line of its own, and a zero byte must not hide
            // the rest of the day from the reader, which stops at the first.
            QString safe = text;
            // A bare line feed stays as it is: parseDay splits only at CR LF, so it cannot start a
            // new row.
            safe.replace(QLatin1Char('\r'), QLatin1String("\\r"));
            safe.replace(QChar(0), QLatin1String("\\x00"));
            QByteArray line = now.time().toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8();
            line += " : ";
            line += safe.toUtf8();
            line += "\r\n";
            file.write(line);
            file.close();
        }
    }
}

QString escapeControlChars(const QString &text)
{
    return PeerText::cappedWithLength(text, PeerText::maxNameChars);
}

int removeOldDays(int keepDays, const QDate &today, QMutex *fileMutex, bool traceLocks)
{
    if (keepDays < 1)
        return 0;
    // Today counts as one of the kept days: with keepDays 3 on 10 May this is 8 May, so 8, 9 and
    // 10 May stay and 7 May goes.
    const QDate oldestKept = today.addDays(-(keepDays - 1));
    int removed = 0;
    const TracedLocker locker(fileMutex, kFileMutexName, traceLocks);
    QDir logs(QStringLiteral("Logs"));
    const QStringList names = logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QDate day = QDate::fromString(name, QStringLiteral("yyyy_MM_dd"));
        if (!day.isValid() || day >= oldestKept)
            continue;
        QDir folder(logs.filePath(name));
        // A folder that cannot be removed completely is not counted, and the loop goes on with the
        // next one.
        if (folder.removeRecursively())
            ++removed;
    }
    return removed;
}

QVector<structLogRow> listDays()
{
    const QStringList names =
        QDir(QStringLiteral("Logs"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    QVector<structLogRow> rows;
    // Year, month, day order makes the name order the date order, so walking backwards gives the
    // newest day first.
    for (int i = names.size() - 1; i >= 0; --i) {
        const QString &name = names.at(i);
        // Only day folders "yyyy_MM_dd" of real dates are days.
        if (name.size() != 10 || !QDate::fromString(name, QStringLiteral("yyyy_MM_dd")).isValid() ||
            !QFileInfo(QStringLiteral("Logs/") + name).isDir())
            continue;
        const QStringList parts = name.split(QLatin1Char('_'));
        structLogRow row;
        row.date = parts.value(2) + QLatin1Char('.') + parts.value(1) + QLatin1Char('.') + parts.value(0);
        rows.append(row);
    }
    return rows;
}

QVector<structLogRow> parseDay(const QByteArray &content)
{
    const int zero = content.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? content : content.left(zero));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QVector<structLogRow> rows;
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QString &line = lines.at(i);
        if (line.isEmpty())
            continue;
        structLogRow row;
        // The time fills 12 characters and " : " three more, so the text starts at 15. A line
        // shorter than that is kept whole as the text.
        row.date = line.left(12);
        row.text = line.size() < 15 ? line : line.mid(15);
        rows.append(row);
    }
    return rows;
}

} // namespace EventLog

EventLogReader::EventLogReader(QMutex *fileMutex, bool traceLocks) : mFileMutex(fileMutex), mTraceLocks(traceLocks) {}

qint64 EventLogReader::fileSize(const QString &path)
{
    if (path.isEmpty())
        return 0;
    // append closes its file under this mutex, so the size read here includes no half-flushed
    // line.
    const TracedLocker locker(mFileMutex, kFileMutexName, mTraceLocks);
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

bool EventLogReader::takeChange(const QString &date)
{
    qint64 grownFrom = -1;
    return takeChange(date, &grownFrom);
}

bool EventLogReader::takeChange(const QString &date, qint64 *grownFrom)
{
    *grownFrom = -1;
    // A missing file counts as size 0, which still differs from the initial -1, so the first call
    // reports a change.
    const qint64 size = fileSize(EventLog::filePathForDate(date));
    if (size == mLastSize && date == mLastDate)
        return false;
    // Lines are only ever appended whole, so the old end is a line start.
    if (date == mLastDate && mLastSize >= 0 && size > mLastSize)
        *grownFrom = mLastSize;
    // From 500 to 620 bytes on the same date gives grownFrom 500; a smaller file or another date
    // leaves it at -1.
    mLastSize = size;
    mLastDate = date;
    return true;
}

QVector<structLogRow> EventLogReader::readDay(const QString &date)
{
    return readDayFrom(date, 0);
}

QVector<structLogRow> EventLogReader::readDayFrom(const QString &date, qint64 offset)
{
    const QString path = EventLog::filePathForDate(date);
    if (path.isEmpty())
        return {};
    QByteArray content;
    bool opened = false;
    {
        const TracedLocker locker(mFileMutex, kFileMutexName, mTraceLocks);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            opened = file.seek(offset);
            if (opened)
                content = file.readAll();
            file.close();
        }
    }
    if (!opened)
        return {};
    // Parsed after the mutex is released, so a long day does not hold up the writers.
    return EventLog::parseDay(content);
}
