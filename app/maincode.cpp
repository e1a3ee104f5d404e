/*
 * Ties the server to its window: it publishes the row lists and its own properties to QML, starts
 * the server and the health page, and tears them down again. Construction wires signals and
 * handlers before anything runs, and destruction stops timers, server, page and background tasks
 * in that order. Slow work goes through startTask to a task runner, while a counter shared under
 * mMutexWait tells the window whether something is still busy. Changing the section decides which
 * lists are refreshed or emptied and whether the log view updates itself.
 */
#include "maincode.h"

#include "apptexts.h"
#include "healthserver.h"
#include "tracedlocker.h"

#include <QCoreApplication>
#include <QDate>
#include <QQmlContext>
#include <QThread>

MainCode::MainCode(QQmlContext *context, QObject *parent) : QObject(parent)
{
    TraceScope trace(TraceSwitch::MainCodeMethods, "MainCode::MainCode");

    setTitleProg(AppTexts::windowTitle());

    // Headless, the context is null and nothing is published; the rest of the construction is the
    // same.
    if (context) {
        context->setContextProperty(QStringLiteral("mainCode"), this);
        context->setContextProperty(QStringLiteral("list_BrumoObject_online"), &mListObjectOnline);
        context->setContextProperty(QStringLiteral("list_BrumoObject_offline"), &mListObjectOffline);
        context->setContextProperty(QStringLiteral("list_BrumoUser_online"), &mListUserOnline);
        context->setContextProperty(QStringLiteral("list_BrumoUser_offline"), &mListUserOffline);
        context->setContextProperty(QStringLiteral("list_IecTagList"), &mListIecTag);
        context->setContextProperty(QStringLiteral("list_DatesLogs"), &mListDatesLogs);
        context->setContextProperty(QStringLiteral("list_LogsOnDate"), &mListLogsOnDate);
    }

    setCurrentDateLogs(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    // Only the interval is set here; the timer runs while section 3 is open, see
    // qml_setCurSection.
    timerAutoUpdateLogs.setInterval(5000);
    connect(&timerAutoUpdateLogs, &QTimer::timeout, this, &MainCode::slot_timerAutoUpdateLogs_timeout);
    mTimerLogsRetention.setSingleShot(true);
    connect(&mTimerLogsRetention, &QTimer::timeout, this, &MainCode::slot_mTimerLogsRetention_timeout);
    armLogsRetention();

    QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);

    // The connect check emits these on a worker thread; the slots run here.
    connect(this, &MainCode::signal_checkUserAllowed_connect_to_object, this,
            &MainCode::slot_signal_checkUserAllowed_connect_to_object, Qt::QueuedConnection);
    connect(this, &MainCode::signal_checkUserAllowed_error_connect_to_object, this,
            &MainCode::slot_checkUserAllowed_error_connect_to_object, Qt::QueuedConnection);

    // The Settings view's tasks hold the window's wait view while they run
    // and report through the event log.
    mAdministration.setWaitHandler([this](bool on) { setWait(on); });
    // A change reaches the event log only once it is applied.
    mAdministration.setLogHandler([this](const QString &text) {
        // Two lists, because the two kinds of edits are dropped separately: entering section 1
        // clears the object lines and keeps the user lines.
        if (text.startsWith(AppTexts::userLinePrefix()))
            mPendingUserLog.append(text);
        else
            mPendingObjectLog.append(text);
    });

    // Started last, when the connections and handlers above are in place.
    qml_startServer();
    startHealthServer();
}

MainCode::~MainCode()
{
    TraceScope trace(TraceSwitch::MainCodeMethods, "MainCode::~MainCode");
    // The timers stop first so that they start no further work during the teardown.
    timerAutoUpdateLogs.stop();
    mTimerLogsRetention.stop();
    qml_stopServer();
    // The page reads the controller: it goes first.
    delete mHealthServer;
    mHealthServer = nullptr;
    // Tasks on the runner use this object; none may outlive it. Their queued
    // hand-overs to the GUI thread die with it.
    mTasks.waitForDone(-1);
}

QString MainCode::titleProg() const
{
    return mTitleProg;
}

void MainCode::setTitleProg(const QString &value)
{
    mTitleProg = value;
    emit titleProgChanged();
}

bool MainCode::BRUMOServerIsRun() const
{
    return mBRUMOServerIsRun;
}

void MainCode::setBRUMOServerIsRun(bool value)
{
    mBRUMOServerIsRun = value;
    emit BRUMOServerIsRunChanged();
}

qint32 MainCode::curSection() const
{
    return mCurSection;
}

void MainCode::setCurSection(qint32 value)
{
    mCurSection = value;
    emit curSectionChanged();
}

bool MainCode::wait()
{
    TracedLocker locker(&mMutexWait, "mMutexWait", TraceSwitch::MainCodeLocks);
    return mWait;
}

// Calls nest, one false for each true. After true, true, false the counter is 1 and the wait view
// stays; the next false brings it to 0 and ends it.
void MainCode::setWait(bool value)
{
    TracedLocker locker(&mMutexWait, "mMutexWait", TraceSwitch::MainCodeLocks);
    if (value) {
        ++mWaitCounter;
        mWait = true;
    } else {
        --mWaitCounter;
        if (mWaitCounter < 1) {
            // A surplus false would leave -1, and a later pair of overlapping tasks would then end
            // the wait too early; the count restarts from 0.
            mWaitCounter = 0;
            mWait = false;
        } else {
            mWait = true;
        }
    }
    // Released before the signal, since a directly connected slot that calls wait() takes the same
    // mutex, and before the sleep, so other callers are not held up.
    locker.unlock();
    emit waitChanged();
    // Holds the calling thread for 100 ms on every call, both on and off.
    QThread::msleep(100);
}

QString MainCode::currentDateLogs() const
{
    return mCurrentDateLogs;
}

void MainCode::setCurrentDateLogs(const QString &value)
{
    mCurrentDateLogs = value;
    emit currentDateLogsChanged();
}

QString MainCode::configErrors() const
{
    return mConfigErrors;
}

QString MainCode::qml_getCurPath()
{
    // The folder of the executable, which is independent of the working directory that main may
    // change.
    return QCoreApplication::applicationDirPath();
}

void MainCode::qml_setCurSection(int cur)
{
    // Choosing the open section again does nothing, so it does not reload the object list over
    // edits in progress.
    if (cur == mCurSection)
        return;
    if (cur == 3) {
        timerAutoUpdateLogs.start();
        // Copied here so that the task does not read the member while this thread may be changing
        // it.
        const QString date = mCurrentDateLogs;
        startTask([this, date]() { readDatesLogs(date); });
    } else {
        // Every section but 3 stops the log refresh.
        timerAutoUpdateLogs.stop();
        if (cur == 1) {
            // Unapplied object and device edits are dropped; user edits stay.
            readListObjectsFromFile(&mListObjectOffline);
            // The lines describe the dropped edits and must not be logged with a later apply.
            mPendingObjectLog.clear();
        } else if (cur == 2) {
            mListIecTag.remove_all();
        }
    }
    // Announced after the lists are prepared; the log dates of section 3 are read by a task and
    // may arrive later.
    setCurSection(cur);
}

// The task can run after the caller has returned, so it should capture locals by value, as
// qml_setCurSection does with the date. The destructor waits for tasks, which is why they may
// capture this.
void MainCode::startTask(std::function<void()> task)
{
    mTasks.start(std::move(task));
}

bool MainCode::waitForTasks(int msecs)
{
    return mTasks.waitForDone(msecs);
}
