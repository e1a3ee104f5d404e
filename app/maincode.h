#pragma once
// MainCode: the one controller the window talks to (context property
// "mainCode"). It owns the lists the views show and forwards each concern to
// a unit of its own; its source is split by concern, one file per group
// below.

#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "debuglog.h"
#include "eventlog.h"
#include "logslist.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWaitCondition>
#include <functional>

class QQmlContext;

class MainCode : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MainCode)
    Q_PROPERTY(QString titleProg READ titleProg WRITE setTitleProg NOTIFY titleProgChanged)
    Q_PROPERTY(bool BRUMOServerIsRun READ BRUMOServerIsRun WRITE setBRUMOServerIsRun NOTIFY BRUMOServerIsRunChanged)
    Q_PROPERTY(qint32 curSection READ curSection WRITE setCurSection NOTIFY curSectionChanged)
    Q_PROPERTY(bool wait READ wait WRITE setWait NOTIFY waitChanged)
    Q_PROPERTY(QString currentDateLogs READ currentDateLogs WRITE setCurrentDateLogs NOTIFY currentDateLogsChanged)

public:
    // --- maincode.cpp: construction, properties, section switch, wait ---
    // Publishes itself and its lists on context (may be null in tests that
    // need no window) and starts the server.
    explicit MainCode(QQmlContext *context, QObject *parent = nullptr);
    ~MainCode() override;

    QString titleProg() const;
    void setTitleProg(const QString &value);
    bool BRUMOServerIsRun() const;
    void setBRUMOServerIsRun(bool value);
    qint32 curSection() const;
    void setCurSection(qint32 value);
    // Counted: true while at least one holder has set it and not cleared it.
    // Every call emits waitChanged and then sleeps 100 ms in the caller.
    bool wait();
    void setWait(bool value);
    QString currentDateLogs() const;
    void setCurrentDateLogs(const QString &value);

    BrumoObjList *listObjectOnline() { return &mListObjectOnline; }
    BrumoObjList *listObjectOffline() { return &mListObjectOffline; }
    BrumoUserList *listUserOnline() { return &mListUserOnline; }
    BrumoUserList *listUserOffline() { return &mListUserOffline; }
    LogsList *listDatesLogs() { return &mListDatesLogs; }
    LogsList *listLogsOnDate() { return &mListLogsOnDate; }
    const QTimer &autoUpdateLogsTimer() const { return timerAutoUpdateLogs; }

    // Blocks until every background task this controller started has
    // finished, or msecs have passed; true when none is left.
    bool waitForTasks(int msecs);

    // --- maincode_logs.cpp: event log ---
    // One line to today's event log; callable from any thread.
    void logToFile(const QString &text);
    // Worker side of the Logs view: rebuild the days list (then load date's
    // lines), or load date's lines. Run on the worker pool; the rows are
    // handed to the GUI thread.
    void readDatesLogs(const QString &date);
    void readLogsOnDate(const QString &date);

signals:
    // Emitted by the connect check of a user to an object, delivered queued
    // to this controller.
    void signal_checkUserAllowed_connect_to_object(QString Login, QString nameObj);
    void signal_checkUserAllowed_error_connect_to_object(QString Login, QString nameObj);

    void titleProgChanged();
    void BRUMOServerIsRunChanged();
    void curSectionChanged();
    void waitChanged();
    void currentDateLogsChanged();

public slots:
    // --- maincode.cpp ---
    QString qml_getCurPath();
    // --- maincode_server.cpp: server start and stop ---
    void qml_startServer();
    // --- maincode.cpp ---
    void qml_setCurSection(int cur);
    // --- maincode_logs.cpp ---
    void qml_setLogDate(const QString &date);

private slots:
    // --- maincode_logs.cpp ---
    void slot_timerAutoUpdateLogs_timeout();

private:
    // --- maincode.cpp: background tasks on the shared worker pool ---
    void startTask(std::function<void()> task);
    // --- maincode_logs.cpp ---
    // GUI thread only: replaces the rows of a Logs list in one go.
    void replaceLogRows(LogsList *list, const QVector<structLogRow> &rows);

    QString mTitleProg;
    bool mBRUMOServerIsRun = false;
    qint32 mCurSection = 0;
    bool mWait = false;
    // Guards mWait and mWaitCounter; taken by setWait from any thread and by
    // the getter; no other lock is taken under it.
    QMutex mMutexWait;
    int mWaitCounter = 0;

    BrumoObjList mListObjectOnline;
    BrumoObjList mListObjectOffline;
    BrumoUserList mListUserOnline;
    BrumoUserList mListUserOffline;

    QTimer timerAutoUpdateLogs;
    QString mCurrentDateLogs;
    LogsList mListDatesLogs;
    LogsList mListLogsOnDate;
    // Serialises every access to the event-log files, writing and reading.
    // Taken by logToFile (any thread) and by the log readers (pool threads);
    // innermost apart from the trace lock.
    QMutex mutexLogToFile;
    EventLogReader mLogReader{&mutexLogToFile, TraceSwitch::MainCodeLocks};

    // Guards mTasksRunning; taken by startTask, by each finishing task and by
    // waitForTasks. No other lock is taken under it.
    QMutex mMutexTasks;
    QWaitCondition mTasksDone;
    int mTasksRunning = 0;
};
