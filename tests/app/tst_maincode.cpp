// MainCode without a window: construction, the counted wait, the section
// switch and the event-log operations that feed the Logs view.

#include "eventlog.h"
#include "logsmodel.h"
#include "maincode.h"
#include "registration.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

QStringList texts(LogsList *list)
{
    QStringList out;
    for (const LogsItem &item : list->items())
        out << item.text;
    return out;
}

QStringList dates(LogsList *list)
{
    QStringList out;
    for (const LogsItem &item : list->items())
        out << item.date;
    return out;
}

// Runs until the controller's tasks are done and their hand-overs applied.
bool settle(MainCode &mc)
{
    if (!mc.waitForTasks(30000))
        return false;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return true;
}
} // namespace

class tst_MainCode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void construction();
    void propertiesAlwaysNotify();
    void waitTwoOverlappingHolders();
    void waitFromTwoThreads();
    void sectionSwitch();
    void logsSectionLoadsDaysAndLines();
    void chooseDayAndRefresh();
    void logsViewRefreshesWhileShown();
    void listsChangeOnlyInGuiThread();
    void oldLogDaysGoAtStartAndAfterMidnight();
    void settingsChangesLoggedWhenApplied();

private:
    QString mOldDir;
    QScopedPointer<QTemporaryDir> mDir;
};

void tst_MainCode::initTestCase()
{
    registerBrumoTypes();
    mOldDir = QDir::currentPath();
}

void tst_MainCode::init()
{
    // Every case works in a fresh working directory of its own.
    mDir.reset(new QTemporaryDir);
    QVERIFY(mDir->isValid());
    QVERIFY(QDir::setCurrent(mDir->path()));
}

void tst_MainCode::cleanup()
{
    QDir::setCurrent(mOldDir);
    mDir.reset();
}

// The constructor starts the server, which writes its own event-log lines;
// the log cases below start from an empty log.
static void dropServerStartLines()
{
    QVERIFY(QDir(QStringLiteral("Logs")).removeRecursively());
}

void tst_MainCode::construction()
{
    QQmlEngine engine;
    MainCode mc(engine.rootContext());
    QQmlContext *context = engine.rootContext();
    QCOMPARE(mc.titleProg(), QStringLiteral("БРУМО-СЕРВЕР"));
    QCOMPARE(mc.currentDateLogs(), today());
    QCOMPARE(mc.curSection(), 0);
    QCOMPARE(mc.wait(), false);
    QCOMPARE(mc.BRUMOServerIsRun(), true); // construction starts the server
    QVERIFY(!mc.autoUpdateLogsTimer().isActive());

    QCOMPARE(context->contextProperty(QStringLiteral("mainCode")).value<QObject *>(), &mc);
    QCOMPARE(context->contextProperty(QStringLiteral("list_BrumoObject_online")).value<QObject *>(),
             mc.listObjectOnline());
    QCOMPARE(context->contextProperty(QStringLiteral("list_BrumoObject_offline")).value<QObject *>(),
             mc.listObjectOffline());
    QCOMPARE(context->contextProperty(QStringLiteral("list_BrumoUser_online")).value<QObject *>(), mc.listUserOnline());
    QCOMPARE(context->contextProperty(QStringLiteral("list_BrumoUser_offline")).value<QObject *>(),
             mc.listUserOffline());
    QCOMPARE(context->contextProperty(QStringLiteral("list_DatesLogs")).value<QObject *>(), mc.listDatesLogs());
    QCOMPARE(context->contextProperty(QStringLiteral("list_LogsOnDate")).value<QObject *>(), mc.listLogsOnDate());
    QCOMPARE(mc.qml_getCurPath(), QCoreApplication::applicationDirPath());

    // No trace file: construction leaves the working directory untouched
    // apart from what the server start itself writes.
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
}

void tst_MainCode::propertiesAlwaysNotify()
{
    MainCode mc(nullptr);
    QSignalSpy title(&mc, &MainCode::titleProgChanged);
    QSignalSpy run(&mc, &MainCode::BRUMOServerIsRunChanged);
    QSignalSpy section(&mc, &MainCode::curSectionChanged);
    QSignalSpy date(&mc, &MainCode::currentDateLogsChanged);
    mc.setTitleProg(mc.titleProg());
    mc.setBRUMOServerIsRun(false);
    mc.setCurSection(0);
    mc.setCurrentDateLogs(mc.currentDateLogs());
    QCOMPARE(title.count(), 1);
    QCOMPARE(run.count(), 1);
    QCOMPARE(section.count(), 1);
    QCOMPARE(date.count(), 1);
}

void tst_MainCode::waitTwoOverlappingHolders()
{
    MainCode mc(nullptr);
    QSignalSpy changed(&mc, &MainCode::waitChanged);
    mc.setWait(true); // first holder
    mc.setWait(true); // second holder
    QCOMPARE(mc.wait(), true);
    mc.setWait(false); // first done
    QCOMPARE(mc.wait(), true);
    mc.setWait(false); // second done
    QCOMPARE(mc.wait(), false);
    QCOMPARE(changed.count(), 4);

    // An extra release does not leave a debt behind.
    mc.setWait(false);
    QCOMPARE(mc.wait(), false);
    mc.setWait(true);
    QCOMPARE(mc.wait(), true);
    mc.setWait(false);
    QCOMPARE(mc.wait(), false);
    QCOMPARE(changed.count(), 7);
}

void tst_MainCode::waitFromTwoThreads()
{
    MainCode mc(nullptr);
    QSemaphore aHolds, bHolds, aRelease, aReleased;
    QScopedPointer<QThread> a(QThread::create([&]() {
        mc.setWait(true);
        aHolds.release();
        aRelease.acquire();
        mc.setWait(false);
        aReleased.release();
    }));
    a->start();
    aHolds.acquire();
    QScopedPointer<QThread> b(QThread::create([&]() {
        mc.setWait(true);
        bHolds.release();
    }));
    b->start();
    bHolds.acquire();
    aRelease.release();
    aReleased.acquire();
    QCOMPARE(mc.wait(), true); // b still holds it
    QVERIFY(b->wait(10000));
    QScopedPointer<QThread> c(QThread::create([&]() { mc.setWait(false); }));
    c->start();
    QVERIFY(c->wait(10000));
    QVERIFY(a->wait(10000));
    QCOMPARE(mc.wait(), false);
}

void tst_MainCode::sectionSwitch()
{
    MainCode mc(nullptr);
    QSignalSpy section(&mc, &MainCode::curSectionChanged);

    mc.qml_setCurSection(0); // already shown
    QCOMPARE(section.count(), 0);
    QVERIFY(!mc.autoUpdateLogsTimer().isActive());

    mc.qml_setCurSection(3);
    QCOMPARE(section.count(), 1);
    QCOMPARE(mc.curSection(), 3);
    QVERIFY(mc.autoUpdateLogsTimer().isActive());
    QVERIFY(settle(mc));

    mc.qml_setCurSection(3); // already shown: no new load, timer untouched
    QCOMPARE(section.count(), 1);
    QVERIFY(mc.autoUpdateLogsTimer().isActive());

    mc.qml_setCurSection(2);
    QCOMPARE(mc.curSection(), 2);
    QVERIFY(!mc.autoUpdateLogsTimer().isActive());

    mc.qml_setCurSection(9); // no such section: the placeholder shows
    QCOMPARE(mc.curSection(), 9);
    QCOMPARE(section.count(), 3);
    QVERIFY(settle(mc));
}

void tst_MainCode::logsSectionLoadsDaysAndLines()
{
    MainCode mc(nullptr);
    dropServerStartLines();
    mc.logToFile(QStringLiteral("Start Server"));
    mc.logToFile(QStringLiteral("Connect User. Login = ivan"));
    mc.logToFile(QStringLiteral("Stop Server"));
    QVERIFY(QDir().mkpath(QStringLiteral("Logs/2001_02_03")));
    QVERIFY(QDir().mkpath(QStringLiteral("Logs/short")));

    QSignalSpy waitSpy(&mc, &MainCode::waitChanged);
    mc.qml_setCurSection(3);
    QVERIFY(settle(mc));
    QCOMPARE(dates(mc.listDatesLogs()), QStringList({today(), QStringLiteral("03.02.2001")}));
    QCOMPARE(texts(mc.listDatesLogs()), QStringList({QString(), QString()}));
    QCOMPARE(texts(mc.listLogsOnDate()), QStringList({"Stop Server", "Connect User. Login = ivan", "Start Server"}));
    for (const QString &time : dates(mc.listLogsOnDate()))
        QCOMPARE(time.size(), 12);
    QCOMPARE(mc.wait(), false);
    QVERIFY(waitSpy.count() >= 4); // raised and lowered by both loads
}

void tst_MainCode::chooseDayAndRefresh()
{
    MainCode mc(nullptr);
    dropServerStartLines();
    mc.logToFile(QStringLiteral("Start Server"));
    mc.qml_setCurSection(3);
    QVERIFY(settle(mc));
    QCOMPARE(texts(mc.listLogsOnDate()), QStringList({"Start Server"}));

    // Choosing the day already shown, with no new lines, changes nothing.
    QSignalSpy removed(mc.listLogsOnDate(), &LogsList::pre_item_removed);
    QSignalSpy pushed(mc.listLogsOnDate(), &LogsList::pre_item_pushed_back);
    QSignalSpy dateSpy(&mc, &MainCode::currentDateLogsChanged);
    mc.qml_setLogDate(today());
    QVERIFY(settle(mc));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(pushed.count(), 0);
    QCOMPARE(dateSpy.count(), 1);

    // A day without a file shows an empty list; so does a text that is no date.
    mc.qml_setLogDate(QStringLiteral("01.01.2001"));
    QVERIFY(settle(mc));
    QCOMPARE(mc.currentDateLogs(), QStringLiteral("01.01.2001"));
    QCOMPARE(mc.listLogsOnDate()->size(), 0);
    mc.qml_setLogDate(today());
    QVERIFY(settle(mc));
    QCOMPARE(mc.listLogsOnDate()->size(), 1);
    mc.qml_setLogDate(QStringLiteral("nonsense"));
    QVERIFY(settle(mc));
    QCOMPARE(mc.listLogsOnDate()->size(), 0);
    mc.qml_setLogDate(today());
    QVERIFY(settle(mc));

    // The timer tick reloads the shown day: a new event shows at the top,
    // and the timer runs on.
    mc.logToFile(QStringLiteral("Stop Server"));
    QVERIFY(QMetaObject::invokeMethod(&mc, "slot_timerAutoUpdateLogs_timeout"));
    QVERIFY(mc.autoUpdateLogsTimer().isActive());
    QVERIFY(settle(mc));
    QCOMPARE(texts(mc.listLogsOnDate()), QStringList({"Stop Server", "Start Server"}));

    // A refresh that finds new lines puts them on top of the shown ones:
    // nothing removed and no wait view over the operator's reading.
    QSignalSpy removedOnRefresh(mc.listLogsOnDate(), &LogsList::pre_item_removed);
    QSignalSpy waitSpy(&mc, &MainCode::waitChanged);
    mc.logToFile(QStringLiteral("Connect User. Login = a"));
    mc.logToFile(QStringLiteral("Connect User. Login = b"));
    QVERIFY(QMetaObject::invokeMethod(&mc, "slot_timerAutoUpdateLogs_timeout"));
    QVERIFY(settle(mc));
    QCOMPARE(texts(mc.listLogsOnDate()),
             QStringList({"Connect User. Login = b", "Connect User. Login = a", "Stop Server", "Start Server"}));
    QCOMPARE(removedOnRefresh.count(), 0);
    QCOMPARE(waitSpy.count(), 0);
}

// While the Logs view is shown, new lines of the shown day appear on the
// refresh by themselves, again and again; another section stops it.
void tst_MainCode::logsViewRefreshesWhileShown()
{
    MainCode mc(nullptr);
    dropServerStartLines();
    mc.setLogsRefreshInterval(50);
    mc.logToFile(QStringLiteral("Start Server"));
    mc.qml_setCurSection(3);
    QVERIFY(settle(mc));
    QCOMPARE(texts(mc.listLogsOnDate()), QStringList({"Start Server"}));

    mc.logToFile(QStringLiteral("Stop Server"));
    QTRY_COMPARE_WITH_TIMEOUT(texts(mc.listLogsOnDate()), QStringList({"Stop Server", "Start Server"}), 30000);
    mc.logToFile(QStringLiteral("Connect User. Login = a"));
    QTRY_COMPARE_WITH_TIMEOUT(texts(mc.listLogsOnDate()),
                              QStringList({"Connect User. Login = a", "Stop Server", "Start Server"}), 30000);

    // Online shown: a line written now waits for the Logs view to come back,
    // however many intervals pass.
    mc.qml_setCurSection(0);
    QVERIFY(settle(mc));
    mc.logToFile(QStringLiteral("Connect User. Login = b"));
    QTest::qWait(500);
    QVERIFY(settle(mc));
    QCOMPARE(texts(mc.listLogsOnDate()), QStringList({"Connect User. Login = a", "Stop Server", "Start Server"}));
}

// An add or a delete in Settings reaches the event log when it is applied;
// one discarded never does.
void tst_MainCode::settingsChangesLoggedWhenApplied()
{
    MainCode mc(nullptr);
    const auto logText = []() {
        QFile file(EventLog::filePathForDate(today()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QVERIFY(!mc.qml_settingsUnapplied());
    QCOMPARE(mc.qml_addUser(QStringLiteral("ivan"), QStringLiteral("pw"), QStringLiteral("Иванов")), QString());
    // The add runs as a background task that hands its row to this thread.
    QTRY_COMPARE_WITH_TIMEOUT(mc.listUserOffline()->size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!mc.wait(), 30000);
    QVERIFY(mc.qml_settingsUnapplied());
    QVERIFY(!logText().contains(QStringLiteral("Пользователь с логином ivan добавлен")));

    mc.qml_pushButtonApplySettings();
    QVERIFY(logText().contains(QStringLiteral("Пользователь с логином ivan добавлен")));
    QVERIFY(!mc.qml_settingsUnapplied());

    QCOMPARE(mc.qml_addUser(QStringLiteral("petr"), QStringLiteral("pw"), QStringLiteral("Петров")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(mc.listUserOffline()->size(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!mc.wait(), 30000);
    QVERIFY(mc.qml_settingsUnapplied());
    mc.qml_discardSettings();
    QVERIFY(!mc.qml_settingsUnapplied());
    QCOMPARE(mc.listUserOffline()->size(), 1);
    mc.qml_pushButtonApplySettings();
    QVERIFY(!logText().contains(QStringLiteral("petr")));
}

void tst_MainCode::listsChangeOnlyInGuiThread()
{
    MainCode mc(nullptr);
    dropServerStartLines();
    LogsModel lines;
    LogsModel days;
    QAbstractItemModelTester linesTester(&lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester daysTester(&days, QAbstractItemModelTester::FailureReportingMode::QtTest);
    lines.setList(mc.listLogsOnDate());
    days.setList(mc.listDatesLogs());
    QSet<QThread *> threads;
    auto record = [&]() { threads.insert(QThread::currentThread()); };
    connect(mc.listLogsOnDate(), &LogsList::pre_item_pushed_back, this, record, Qt::DirectConnection);
    connect(mc.listLogsOnDate(), &LogsList::pre_item_removed, this, record, Qt::DirectConnection);
    connect(mc.listDatesLogs(), &LogsList::pre_item_pushed_back, this, record, Qt::DirectConnection);

    for (int i = 0; i < 20; ++i)
        mc.logToFile(QStringLiteral("line %1").arg(i));
    mc.qml_setCurSection(3);
    QVERIFY(settle(mc));
    mc.logToFile(QStringLiteral("line 20"));
    QVERIFY(QMetaObject::invokeMethod(&mc, "slot_timerAutoUpdateLogs_timeout"));
    QVERIFY(settle(mc));
    QCOMPARE(lines.rowCount(), 21);
    QCOMPARE(lines.data(lines.index(0), LogsModel::TextRole).toString(), QStringLiteral("line 20"));
    QCOMPARE(days.rowCount(), 1);
    QCOMPARE(threads, QSet<QThread *>({QThread::currentThread()}));
}

void tst_MainCode::oldLogDaysGoAtStartAndAfterMidnight()
{
    QVERIFY(QDir().mkpath(QStringLiteral("Config")));
    QFile other(QStringLiteral("Config/Other"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("[General]\nlogsKeepDays=2\n");
    other.close();
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy_MM_dd"));
    const QString older = QDate::currentDate().addDays(-2).toString(QStringLiteral("yyyy_MM_dd"));
    QVERIFY(QDir().mkpath(QStringLiteral("Logs/%1/MainLogs").arg(yesterday)));
    QVERIFY(QDir().mkpath(QStringLiteral("Logs/%1/MainLogs").arg(older)));

    MainCode mc(nullptr);
    QVERIFY(QFileInfo::exists(QStringLiteral("Logs/") + yesterday));
    QVERIFY(!QFileInfo::exists(QStringLiteral("Logs/") + older));

    // Armed for just after the coming midnight, once.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 toMidnight = now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)));
    QVERIFY(mc.logsRetentionTimer().isActive());
    QVERIFY(mc.logsRetentionTimer().isSingleShot());
    const int remaining = mc.logsRetentionTimer().remainingTime();
    QVERIFY2(remaining > toMidnight - 60000 && remaining <= toMidnight + 2000, qPrintable(QString::number(remaining)));
}

QTEST_MAIN(tst_MainCode)
#include "tst_maincode.moc"
