#include "maincode.h"

#include "configfiles.h"
#include "tracedlocker.h"

#include <QDateTime>

void MainCode::logToFile(const QString &text)
{
    EventLog::append(text, &mutexLogToFile, TraceSwitch::MainCodeLocks);
}

void MainCode::readDatesLogs(const QString &date)
{
    // One days load at a time: a request while one runs is dropped.
    const TracedLocker guard(&mLogReader.datesGuard, "datesGuard", TraceSwitch::MainCodeLocks, TracedLocker::TryOnly);
    if (!guard.isLocked())
        return;
    TraceScope trace(TraceSwitch::MainCodeMethods, "MainCode::readDatesLogs");
    setWait(true);
    const QVector<structLogRow> rows = EventLog::listDays();
    QMetaObject::invokeMethod(
        this, [this, rows]() { replaceLogRows(&mListDatesLogs, rows); }, Qt::QueuedConnection);
    if (!date.isEmpty())
        readLogsOnDate(date);
    setWait(false);
}

void MainCode::readLogsOnDate(const QString &date)
{
    // One lines load at a time: a request while one runs is dropped.
    const TracedLocker guard(&mLogReader.linesGuard, "linesGuard", TraceSwitch::MainCodeLocks, TracedLocker::TryOnly);
    if (!guard.isLocked())
        return;
    TraceScope trace(TraceSwitch::MainCodeMethods, "MainCode::readLogsOnDate");
    qint64 grownFrom = -1;
    if (mLogReader.takeChange(date, &grownFrom)) {
        if (grownFrom >= 0) {
            // Lines added to the shown day go on top of the rows already
            // shown, without the wait view, so the operator's place in the
            // list stays where it is.
            const QVector<structLogRow> rows = mLogReader.readDayFrom(date, grownFrom);
            QMetaObject::invokeMethod(
                this, [this, rows]() { prependLogRows(&mListLogsOnDate, rows); }, Qt::QueuedConnection);
        } else {
            setWait(true);
            const QVector<structLogRow> rows = mLogReader.readDay(date);
            QMetaObject::invokeMethod(
                this, [this, rows]() { replaceLogRows(&mListLogsOnDate, rows); }, Qt::QueuedConnection);
            setWait(false);
        }
    }
}

void MainCode::replaceLogRows(LogsList *list, const QVector<structLogRow> &rows)
{
    list->remove_all();
    for (const structLogRow &row : rows)
        list->push_back_item(LogsItem{row.date, row.text});
}

void MainCode::prependLogRows(LogsList *list, const QVector<structLogRow> &rows)
{
    QVector<LogsItem> items;
    items.reserve(rows.size());
    for (const structLogRow &row : rows)
        items.append(LogsItem{row.date, row.text});
    list->insert_front_items(items);
}

void MainCode::qml_setLogDate(const QString &date)
{
    startTask([this, date]() { readLogsOnDate(date); });
    setCurrentDateLogs(date);
}

void MainCode::slot_timerAutoUpdateLogs_timeout()
{
    TraceScope trace(TraceSwitch::MainCodeMethods, "MainCode::slot_timerAutoUpdateLogs_timeout");
    timerAutoUpdateLogs.stop();
    const QString date = mCurrentDateLogs;
    startTask([this, date]() { readLogsOnDate(date); });
    timerAutoUpdateLogs.start();
}

void MainCode::removeOldLogs()
{
    const int days = logsKeepDays();
    if (days > 0)
        EventLog::removeOldDays(days, QDate::currentDate(), &mutexLogToFile, TraceSwitch::MainCodeLocks);
}

void MainCode::armLogsRetention()
{
    const QDateTime now = QDateTime::currentDateTime();
    // One second into the new day, so that the day has surely changed.
    const QDateTime next(now.date().addDays(1), QTime(0, 0, 1));
    mTimerLogsRetention.start(int(qBound<qint64>(1000, now.msecsTo(next), qint64{25} * 3600 * 1000)));
}

void MainCode::slot_mTimerLogsRetention_timeout()
{
    removeOldLogs();
    armLogsRetention();
}
