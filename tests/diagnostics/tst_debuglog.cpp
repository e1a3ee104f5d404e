// The debug trace: the presence of "logForDebug" is the switch, the line
// format, whole lines from concurrent threads, and the traced locks.

#include "debuglog.h"
#include "tracedlocker.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
// Debug messages caught since the last init(), in order of arrival.
QStringList gDebugMessages;
QtMessageHandler gPreviousHandler = nullptr;

// Keeps debug messages of the default category for the tests to compare and passes the rest on, so
// that warnings and Qt Test's own handling of them still work. The kept ones are not printed.
void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && QLatin1String(context.category) == QLatin1String("default"))
        gDebugMessages << message;
    else if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

// Returns the same empty array for an absent file and an empty one, so a test that cares about the
// difference also asks QFile::exists().
QByteArray traceContent()
{
    QFile file(QStringLiteral("logForDebug"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Switches the trace on, or empties a trace that is already there, so one test can start over with
// a fresh file. The relative name works because initTestCase() moves into the temporary directory.
// A failed QVERIFY leaves only this helper, not the test that called it.
void createTraceFile()
{
    QFile file(QStringLiteral("logForDebug"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
}

// Patterns for the two fixed ends of a trace line, the time in front and the thread id behind.
// They carry no anchors, so each test joins them around its own text and adds ^ and $ itself.
const QString kPrefix = QStringLiteral(R"(-> \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} )");
const QString kThread = QStringLiteral(R"( \(thread = 0x[0-9a-f]+\))");
} // namespace

class tst_DebugLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void nothingWithoutFile();
    void callLinesGoInPairs();
    void lineFormat();
    void emptyTextIsBareLineFeed();
    void switchedOffWhileRunning();
    void lockLines();
    void untracedLocks();
    void tracedLockerOnEveryPath();
    void tracedLockerUntraced();
    void tracedLockerTryOnly_data();
    void tracedLockerTryOnly();
    void traceScope();
    void twoThreadsGiveWholeLines();
    void fileIsRotatedAtTheCap();
    void noSizeMeansTheDefaultCap_data();
    void noSizeMeansTheDefaultCap();
    void rotationWhileSwitchedOffCreatesNothing();
    void switchLookedAtOncePerInterval();
    void switchFollowsTheFileAfterTheInterval();

private:
    // The working directory during the tests, deleted together with this object; cleanupTestCase()
    // moves back to mOldDir before that happens.
    QTemporaryDir mDir;
    QString mOldDir;
};

// Runs before the first init(), which sets the check interval itself, so this is the one place
// where the default interval can be seen. The directory is changed first, so that no trace file is
// looked for or written where the test was started.
void tst_DebugLog::initTestCase()
{
    QVERIFY(mDir.isValid());
    mOldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(mDir.path()));
    gPreviousHandler = qInstallMessageHandler(captureDebug);
    // Out of the box the switch file is looked at on every line: switching
    // the trace on takes effect from the very next line.
    QVERIFY(!DebugLog::enabled());
    createTraceFile();
    writeDebugLog(QStringLiteral("first"));
    QVERIFY(traceContent().contains(" first (thread = "));
    QFile::remove(QStringLiteral("logForDebug"));
}

void tst_DebugLog::cleanupTestCase()
{
    // The handler goes back before the test object is gone, so later messages take their normal
    // way again.
    qInstallMessageHandler(gPreviousHandler);
    QDir::setCurrent(mOldDir);
}

// Puts back the settings and files a previous test may have changed. With interval 0 the file is
// looked at on each call, so a test can create or remove it and see the effect at once; tests that
// need another interval or cap set it afterwards.
void tst_DebugLog::init()
{
    DebugLog::setCheckIntervalMs(0);
    DebugLog::setMaxFileSize(DebugLog::DefaultMaxFileSize);
    QFile::remove(QStringLiteral("logForDebug"));
    QFile::remove(QStringLiteral("logForDebug.1"));
    gDebugMessages.clear();
}

void tst_DebugLog::nothingWithoutFile()
{
    QMutex mutex;
    writeDebugLog(QStringLiteral("MainCode::MainCode - start"));
    writeDebugLog(QString());
    lockMutex(&mutex, QStringLiteral("mMutexWait"), true);
    unlockMutex(&mutex, QStringLiteral("mMutexWait"), true);
    {
        TraceScope scope(true, "MainCode::qml_setCurSection");
    }
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
    // The listing includes hidden entries, so a helper file left behind under some other name
    // would fail the test as well.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(gDebugMessages, QStringList());
}

void tst_DebugLog::callLinesGoInPairs()
{
    // A call begun with the trace off writes no stop line when the file
    // appears during it; one begun with it on writes both.
    {
        TraceScope scope(true, "MainCode::qml_setCurSection");
        createTraceFile();
    }
    // The file exists by now, so empty content means that the scope's destructor wrote nothing:
    // the scope goes by what it found when it was built.
    QCOMPARE(traceContent(), QByteArray());
    {
        TraceScope scope(true, "MainCode::qml_setCurSection");
    }
    const QString content = QString::fromUtf8(traceContent());
    QCOMPARE(content.count(QStringLiteral("MainCode::qml_setCurSection - start")), 1);
    QCOMPARE(content.count(QStringLiteral("MainCode::qml_setCurSection - stop")), 1);
}

void tst_DebugLog::lineFormat()
{
    createTraceFile();
    writeDebugLog(QStringLiteral("TcpServer::StartServer - start"));
    const QString content = QString::fromUtf8(traceContent());
    const QRegularExpression line(QLatin1Char('^') + kPrefix + QStringLiteral("TcpServer::StartServer - start") +
                                  kThread + QStringLiteral("\n$"));
    QVERIFY2(line.match(content).hasMatch(), qPrintable(content));
    QVERIFY(content.contains(QStringLiteral("(thread = ") + debugThreadId() + QStringLiteral(")\n")));
    // The prefix is "-> " (3), the date and time as dd.MM.yyyy hh:mm:ss.zzz (10 + 1 + 12 = 23) and
    // a closing space (1).
    QCOMPARE(debugTimePrefix().size(), 3 + 23 + 1);
    // The debug message is the very text that went to the file, line feed included, and it is sent
    // once.
    QCOMPARE(gDebugMessages, QStringList({content}));

    // UTF-8 on disk, appended after the first line.
    writeDebugLog(QStringLiteral("Объект - start (ПС-1)"));
    const QByteArray bytes = traceContent();
    QVERIFY(bytes.startsWith(content.toUtf8()));
    QVERIFY(bytes.contains(QStringLiteral("Объект - start (ПС-1) (thread = ").toUtf8()));
    QCOMPARE(bytes.count('\n'), 2);
}

// An empty text gives a separator line without time or thread, and no debug message.
void tst_DebugLog::emptyTextIsBareLineFeed()
{
    createTraceFile();
    writeDebugLog(QString());
    QCOMPARE(traceContent(), QByteArray("\n"));
    QCOMPARE(gDebugMessages, QStringList());
}

void tst_DebugLog::switchedOffWhileRunning()
{
    createTraceFile();
    writeDebugLog(QStringLiteral("one"));
    QVERIFY(QFile::remove(QStringLiteral("logForDebug")));
    // This line is dropped. Writing must not create the file again, since its presence is the
    // switch, and the text must not be held back and turn up in the next file.
    writeDebugLog(QStringLiteral("two"));
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
    createTraceFile();
    writeDebugLog(QStringLiteral("three"));
    const QString content = QString::fromUtf8(traceContent());
    QVERIFY(content.contains(QStringLiteral(" three (thread")));
    QVERIFY(!content.contains(QStringLiteral(" two ")));
}

void tst_DebugLog::lockLines()
{
    createTraceFile();
    QMutex mutex;
    lockMutex(&mutex, QStringLiteral("mMutexList"), true);
    // QMutex is not recursive, so tryLock() fails even in the thread that holds it. The tests use
    // this to ask whether a mutex is taken without starting a second thread.
    QVERIFY(!mutex.tryLock());
    unlockMutex(&mutex, QStringLiteral("mMutexList"), true);
    QVERIFY(mutex.tryLock());
    mutex.unlock();

    const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    // The lock lines carry the thread id twice, in their own text and in the common ending; the
    // unlock lines have it only in the ending.
    const QString id = QRegularExpression::escape(debugThreadId());
    const QStringList texts = {QStringLiteral("lockMutex - start: mMutexList \\(") + id + QStringLiteral("\\)"),
                               QStringLiteral("lockMutex - stop: mMutexList \\(") + id + QStringLiteral("\\)"),
                               QStringLiteral("unlockMutex - start: mMutexList"),
                               QStringLiteral("unlockMutex - stop: mMutexList")};
    for (int i = 0; i < 4; ++i) {
        const QRegularExpression re(QLatin1Char('^') + kPrefix + texts.at(i) + kThread + QLatin1Char('$'));
        QVERIFY2(re.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    }
}

// With the trace flag off the mutex is still really locked and unlocked, only silently. A null
// mutex is skipped without a line even when the flag is on.
void tst_DebugLog::untracedLocks()
{
    createTraceFile();
    QMutex mutex;
    lockMutex(&mutex, QStringLiteral("mMutexStop"), false);
    QVERIFY(!mutex.tryLock());
    unlockMutex(&mutex, QStringLiteral("mMutexStop"), false);
    QVERIFY(mutex.tryLock());
    mutex.unlock();
    lockMutex(nullptr, QStringLiteral("none"), true);
    unlockMutex(nullptr, QStringLiteral("none"), true);
    QCOMPARE(traceContent(), QByteArray());
}

namespace {
// Holds the lock named "mMutexList" and leaves early when told to; says
// whether the lock was held at the point of leaving.
bool leaveWithLock(QMutex *mutex, bool early, bool unlockFirst)
{
    TracedLocker locker(mutex, "mMutexList", true);
    // Each call is made twice: the second unlock() or relock() must do nothing and write nothing.
    // A second relock() that really locked would hang on the non-recursive mutex.
    if (unlockFirst) {
        locker.unlock();
        locker.unlock();
        if (mutex->tryLock()) // given back: another holder can take it
            mutex->unlock();
        else
            return false;
        locker.relock();
        locker.relock();
    }
    // The result is worked out before the locker's destructor runs, so it tells the state while
    // the lock is still held.
    if (early)
        return locker.isLocked();
    return !mutex->tryLock() && locker.isLocked();
}
} // namespace

void tst_DebugLog::tracedLockerOnEveryPath()
{
    struct Case
    {
        bool early;
        bool unlockFirst;
        int lines;
    };
    // The last number is the count of trace lines. A plain scope writes 2 for locking and 2 for
    // unlocking. With unlockFirst there are two such rounds, 8 lines; the repeated calls add none.
    const Case cases[] = {{false, false, 4}, {true, false, 4}, {false, true, 8}, {true, true, 8}};
    const QString id = QRegularExpression::escape(debugThreadId());
    const QStringList texts = {QStringLiteral("lockMutex - start: mMutexList \\(") + id + QStringLiteral("\\)"),
                               QStringLiteral("lockMutex - stop: mMutexList \\(") + id + QStringLiteral("\\)"),
                               QStringLiteral("unlockMutex - start: mMutexList"),
                               QStringLiteral("unlockMutex - stop: mMutexList")};
    for (const Case &c : cases) {
        createTraceFile();
        QMutex mutex;
        QVERIFY(leaveWithLock(&mutex, c.early, c.unlockFirst));
        // Given back on the way out, whichever way the scope was left.
        QVERIFY(mutex.tryLock());
        mutex.unlock();
        // The same lines as lockMutex/unlockMutex, lock and unlock paired.
        const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), c.lines);
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpression re(QLatin1Char('^') + kPrefix + texts.at(i % 4) + kThread + QLatin1Char('$'));
            QVERIFY2(re.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        }
    }
}

void tst_DebugLog::tracedLockerTryOnly_data()
{
    QTest::addColumn<bool>("heldElsewhere");
    QTest::addColumn<bool>("trace");
    QTest::addColumn<QStringList>("texts"); // the trace lines, in order
    // The texts are pieces of regular expressions: the parentheses are escaped, and %1 is replaced
    // by the thread id in the test itself.
    const QStringList taken = {QStringLiteral("lockMutex - start: datesGuard \\(%1\\)"),
                               QStringLiteral("lockMutex - stop: datesGuard \\(%1\\)"),
                               QStringLiteral("unlockMutex - start: datesGuard"),
                               QStringLiteral("unlockMutex - stop: datesGuard")};
    // A failed try ends after two lines. There is no unlock pair, because nothing was taken.
    const QStringList busy = {QStringLiteral("lockMutex - start: datesGuard \\(%1\\)"),
                              QStringLiteral("lockMutex - busy: datesGuard \\(%1\\)")};
    QTest::newRow("free, traced") << false << true << taken;
    QTest::newRow("held, traced") << true << true << busy;
    QTest::newRow("free, untraced") << false << false << QStringList();
    QTest::newRow("held, untraced") << true << false << QStringList();
}

// A tried lock is held only when it was free, given back only then, and
// traced like any other, a busy one with "busy" for its second line.
void tst_DebugLog::tracedLockerTryOnly()
{
    QFETCH(bool, heldElsewhere);
    QFETCH(bool, trace);
    QFETCH(QStringList, texts);
    createTraceFile();
    QMutex mutex;
    // The other holder can be this same thread: a try on a held non-recursive mutex simply fails,
    // where a blocking locker would wait here for good.
    if (heldElsewhere)
        mutex.lock();
    {
        const TracedLocker guard(&mutex, "datesGuard", trace, TracedLocker::TryOnly);
        QCOMPARE(guard.isLocked(), !heldElsewhere);
        QVERIFY(!mutex.tryLock()); // held, by the guard or by its other holder
    }
    if (heldElsewhere) {
        // Still the other holder's: the guard gave back nothing it had not taken.
        QVERIFY(!mutex.tryLock());
        mutex.unlock();
    }
    QVERIFY(mutex.tryLock());
    mutex.unlock();

    const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Four lines when the lock was taken, two when it was busy, none when untraced; in the last
    // case the loop below has nothing to check.
    QCOMPARE(lines.size(), texts.size());
    const QString id = QRegularExpression::escape(debugThreadId());
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpression re(QLatin1Char('^') + kPrefix +
                                    QString(texts.at(i)).replace(QStringLiteral("%1"), id) + kThread +
                                    QLatin1Char('$'));
        QVERIFY2(re.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    }

    // No mutex: nothing taken, nothing written.
    createTraceFile();
    {
        const TracedLocker none(nullptr, "none", trace, TracedLocker::TryOnly);
        QVERIFY(!none.isLocked());
    }
    QCOMPARE(traceContent(), QByteArray());
}

void tst_DebugLog::tracedLockerUntraced()
{
    createTraceFile();
    QMutex mutex;
    {
        TracedLocker locker(&mutex, "mMutexStop", false);
        QVERIFY(locker.isLocked());
        QVERIFY(!mutex.tryLock());
    }
    QVERIFY(mutex.tryLock());
    mutex.unlock();
    {
        // The trace flag is on here, so the empty file checked below also shows that a null mutex
        // writes no lines.
        TracedLocker none(nullptr, "none", true);
        QVERIFY(!none.isLocked());
    }
    QCOMPARE(traceContent(), QByteArray());
}

void tst_DebugLog::traceScope()
{
    createTraceFile();
    {
        TraceScope scope(true, "MainCode::MainCode");
    }
    {
        TraceScope off(false, "MainCode::Other");
    }
    const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two lines in all: the scope with its flag off adds nothing even though the file is present.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(QStringLiteral(" MainCode::MainCode - start (thread = ")));
    QVERIFY(lines.at(1).contains(QStringLiteral(" MainCode::MainCode - stop (thread = ")));
}

// Two threads write 300 long lines each, and the file is then checked for lost, mixed or reordered
// ones. All 600 must fit under the default cap that init() has set, or rotation would move some of
// them out of the file read here.
void tst_DebugLog::twoThreadsGiveWholeLines()
{
    createTraceFile();
    const int perThread = 300;
    const QString longText = QString(200, QLatin1Char('x'));
    auto writer = [&](const QString &tag) {
        // The inner lambda copies what it captures. The tag refers to a temporary that is gone
        // once writer() returns, before the thread is started, so capturing by reference would
        // leave it dangling.
        return QThread::create([=]() {
            for (int i = 0; i < perThread; ++i)
                writeDebugLog(tag + QString::number(i) + QLatin1Char(' ') + longText);
        });
    };
    QScopedPointer<QThread> a(writer(QStringLiteral("A")));
    QScopedPointer<QThread> b(writer(QStringLiteral("B")));
    a->start();
    b->start();
    // Both threads must have finished before the file is read, or the line count would depend on
    // timing.
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));

    const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2 * perThread);
    const QRegularExpression re(QLatin1Char('^') + kPrefix + QStringLiteral("([AB])(\\d+) ") + longText + kThread +
                                QLatin1Char('$'));
    // The number expected next for each tag. The first A line must be A0 and moves the entry to 1,
    // so a missing, doubled or swapped line fails the comparison.
    QHash<QString, int> next{{QStringLiteral("A"), 0}, {QStringLiteral("B"), 0}};
    QSet<QString> threads;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = re.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(120)));
        // Each thread's lines keep their order.
        QCOMPARE(m.captured(2).toInt(), next[m.captured(1)]++);
        threads.insert(line.section(QStringLiteral("(thread = "), 1));
    }
    // Two different endings mean that each line names the thread that wrote it.
    QCOMPARE(threads.size(), 2);
}

void tst_DebugLog::noSizeMeansTheDefaultCap_data()
{
    QTest::addColumn<qint64>("setting");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-1000);
}

// A cap that is no size puts the default cap back: the lines that pass a
// 1000-byte cap several times stay in one file.
void tst_DebugLog::noSizeMeansTheDefaultCap()
{
    QFETCH(qint64, setting);
    // A small cap is set first, so that a setter which merely ignored the bad value would leave
    // 1000 in place and be noticed.
    DebugLog::setMaxFileSize(1000);
    DebugLog::setMaxFileSize(setting);
    QCOMPARE(DebugLog::maxFileSize(), DebugLog::DefaultMaxFileSize);
    QVERIFY(DebugLog::DefaultMaxFileSize > 1000);
    createTraceFile();
    for (int i = 0; i < 40; ++i)
        writeDebugLog(QStringLiteral("TcpServer::StartServer - line %1").arg(i, 2, 10, QLatin1Char('0')));
    // Forty lines of about 86 bytes make some 3400, more than three times the small cap, and all
    // of them are still in the one file.
    QVERIFY(QFile(QStringLiteral("logForDebug")).size() > 3000);
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug.1")));
}

void tst_DebugLog::fileIsRotatedAtTheCap()
{
    DebugLog::setMaxFileSize(1000);
    createTraceFile();
    // About 90 bytes a line: the cap is passed a few times.
    for (int i = 0; i < 40; ++i)
        writeDebugLog(QStringLiteral("TcpServer::StartServer - line %1").arg(i, 2, 10, QLatin1Char('0')));

    QFile current(QStringLiteral("logForDebug"));
    QFile previous(QStringLiteral("logForDebug.1"));
    QVERIFY(current.exists());
    QVERIFY(previous.exists());
    // The cap holds for both files, so the move must come before the line that would pass it. With
    // 86-byte lines, 11 make 946 bytes and a twelfth would make 1032.
    QVERIFY(current.size() <= 1000);
    QVERIFY(previous.size() <= 1000);
    QVERIFY(previous.size() > 900); // filled up to the cap before moving aside
    // Only one older file is kept: a further rotation replaces it, and the oldest lines are gone.
    QCOMPARE(QDir().entryList({QStringLiteral("logForDebug*")}, QDir::Files).size(), 2);

    // Whole lines only, and the newest lines are the last of the current file.
    const QStringList lines = QString::fromUtf8(traceContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QRegularExpression line(QStringLiteral("^") + kPrefix +
                                  QStringLiteral("TcpServer::StartServer - line \\d\\d") + kThread +
                                  QStringLiteral("$"));
    for (const QString &l : lines)
        QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
    QVERIFY(lines.last().contains(QStringLiteral("line 39")));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    const QString before = QString::fromUtf8(previous.readAll());
    QVERIFY(!before.contains(QStringLiteral("line 39")));
    // The two files hold consecutive lines: the previous one ends where the current one starts.
    const int firstCurrent = lines.first().section(QStringLiteral("line "), 1).left(2).toInt();
    QVERIFY(before.contains(QStringLiteral("line %1").arg(firstCurrent - 1, 2, 10, QLatin1Char('0'))));
}

// Each line would take about 80 bytes, so the second would already pass the cap of 100. With the
// switch off, neither the file nor its rotated copy may appear.
void tst_DebugLog::rotationWhileSwitchedOffCreatesNothing()
{
    DebugLog::setMaxFileSize(100);
    for (int i = 0; i < 10; ++i)
        writeDebugLog(QStringLiteral("MainCode::MainCode - start"));
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug.1")));
}

void tst_DebugLog::switchLookedAtOncePerInterval()
{
    // An hour: within this test the file is looked at only when the interval
    // is set (which makes the next call look) and after a failed append.
    const int hour = 3600 * 1000;
    QMutex mutex;
    DebugLog::setCheckIntervalMs(hour);
    // This call looks at the file, finds none and keeps that answer for the hour, which is why the
    // lines written next are lost although the file now exists.
    QVERIFY(!DebugLog::enabled());
    createTraceFile();
    writeDebugLog(QStringLiteral("not yet"));
    lockMutex(&mutex, QStringLiteral("mMutexList"), true);
    unlockMutex(&mutex, QStringLiteral("mMutexList"), true);
    {
        TraceScope scope(true, "MainCode::MainCode");
    }
    QCOMPARE(traceContent(), QByteArray());
    QCOMPARE(gDebugMessages, QStringList());

    // Setting the same interval again is enough to force a fresh look.
    DebugLog::setCheckIntervalMs(hour);
    QVERIFY(DebugLog::enabled());
    writeDebugLog(QStringLiteral("on"));
    QCOMPARE(QString::fromUtf8(traceContent()).count(QStringLiteral(" on (thread = ")), 1);

    // Deleted while the switch is still seen on: the file is not made again,
    // and the trace is off from then on.
    QVERIFY(QFile::remove(QStringLiteral("logForDebug")));
    // The append fails because the file is gone, and that failure turns the switch off without
    // waiting for the interval.
    writeDebugLog(QStringLiteral("after removal"));
    {
        TraceScope scope(true, "MainCode::MainCode");
    }
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
    QVERIFY(!DebugLog::enabled());
    createTraceFile();
    writeDebugLog(QStringLiteral("still off"));
    QCOMPARE(traceContent(), QByteArray());
    // Only "on" was passed to the debug output: the line whose append failed was not sent there
    // either.
    QCOMPARE(gDebugMessages.size(), 1);
    QVERIFY(gDebugMessages.at(0).contains(QStringLiteral(" on (thread = ")));
}

void tst_DebugLog::switchFollowsTheFileAfterTheInterval()
{
    DebugLog::setCheckIntervalMs(50);
    QVERIFY(!DebugLog::enabled());
    createTraceFile();
    // Taken up once the interval has passed, without anything else to help.
    QTRY_VERIFY_WITH_TIMEOUT(DebugLog::enabled(), 10000);
    writeDebugLog(QStringLiteral("on"));
    QVERIFY(traceContent().contains(" on (thread = "));
    QVERIFY(QFile::remove(QStringLiteral("logForDebug")));
    // Nothing is written while waiting, so the change must come from looking at the file again
    // after the interval, not from a failed append.
    QTRY_VERIFY_WITH_TIMEOUT(!DebugLog::enabled(), 10000);
    QVERIFY(!QFile::exists(QStringLiteral("logForDebug")));
}

QTEST_GUILESS_MAIN(tst_DebugLog)
#include "tst_debuglog.moc"
