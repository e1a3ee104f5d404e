// The event log: where a line goes and how it looks, the list of days, one
// day read back newest first, and the unchanged-day shortcut of the reader.

#include "eventlog.h"
#include "textlists.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Lets a vector of rows travel in a QVariant, which is how parseDay's expected rows pass from its
// data table to QFETCH.
Q_DECLARE_METATYPE(QVector<structLogRow>)

namespace QTest {
// QCOMPARE calls this specialization to print both vectors when they differ. The test library
// frees the result with delete[], so it has to be memory from new[].
template <> char *toString(const QVector<structLogRow> &t)
{
    QStringList out;
    for (const structLogRow &row : t)
        out << row.toString();
    // qPrintable points into a temporary that dies at the end of this statement; qstrdup copies
    // the text out of it, with new[], before that.
    return qstrdup(qPrintable(out.join(QLatin1Char(' '))));
}
} // namespace QTest

namespace {
// Builds an expected row from literals. Both are decoded as UTF-8, so the Cyrillic literals
// compare equal to what parseDay decodes from bytes.
structLogRow logRow(const char *date, const char *text)
{
    return structLogRow{QString::fromUtf8(date), QString::fromUtf8(text)};
}

// The path is spelled out here rather than taken from EventLog, so that firstEventCreatesFolders
// can check filePathForDate against it. It is relative and depends on the current directory set in
// initTestCase.
QString todayFile()
{
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    return QStringLiteral("Logs/") + day + QStringLiteral("/MainLogs/log_") + day + QStringLiteral("_main.txt");
}

// Days are named in this form when passed to the reader and in what listDays returns; the folders
// on disk use yyyy_MM_dd instead.
QString todayDate()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with content that is not empty or check that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// QVERIFY expands to a plain return on failure, which is why this helper returns void. A failure
// is recorded for the running test but leaves only the helper, not the test that called it.
void makeDir(const QString &path)
{
    QVERIFY(QDir().mkpath(path));
}

// Creates or overwrites the file, but not its folder: a test that puts a file under Logs has to
// make a folder there first.
void makeFile(const QString &path, const QByteArray &content = QByteArray())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}
} // namespace

// All tests work in one temporary folder that is the process's current directory, and init clears
// Logs there before each run, so no test may count on lines left by another. Calls that touch a
// day's file share mFileMutex, as writers and readers must.
class tst_EventLog : public QObject
{
    Q_OBJECT
private slots:
    // This escape is stricter than the one append applies to a whole line: here a line feed
    // becomes \x0A, while append leaves it in place, as lineBreaksInText shows.
    void peerTextIsEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("digits stay") << QStringLiteral("356938035643809") << QStringLiteral("356938035643809");
        QTest::newRow("CR LF") << QStringLiteral("1\r\n12:00:00.000 : Start Server")
                               << QStringLiteral("1\\x0D\\x0A12:00:00.000 : Start Server");
        // The length 4 counts a, the zero, b and ESC; without it the conversion would end at the
        // zero.
        QTest::newRow("NUL and ESC") << QString::fromLatin1("a\0b\x1b", 4) << QStringLiteral("a\\x00b\\x1B");
        QTest::newRow("Cyrillic stays") << QStringLiteral("Объект №1") << QStringLiteral("Объект №1");
        QTest::newRow("space stays, DEL and C1 escaped")
            << QStringLiteral(" \x7f") + QChar(0x9B) << QStringLiteral(" \\x7F\\x9B");
        // A name a peer made long is cut, with its length.
        QTest::newRow("long name capped")
            << QString(5000, QLatin1Char('x')) << QString(128, QLatin1Char('x')) + QStringLiteral("... (length 5000)");
    }
    void peerTextIsEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(EventLog::escapeControlChars(text), escaped);
    }
    // Qt Test finds these three by name: initTestCase runs once before the tests, init before each
    // test function and each of its data rows, cleanupTestCase once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void filePath_data();
    void filePath();
    void firstEventCreatesFolders();
    void lineFormat();
    void lineBreaksInText();
    void parseDay_data();
    void parseDay();
    void readBackNewestFirst();
    void days();
    void noLogsFolder();
    void unchangedDayIsNotReloaded();
    void grownDayReadFromLastEnd();
    void concurrentWriters();
    void unwritableFolderLosesLine();
    void oldDaysRemoved_data();
    void oldDaysRemoved();
    void removalLeavesOtherEntriesAlone();

private:
    // Deletes the folder and what is in it on destruction, which comes after cleanupTestCase has
    // left it.
    QTemporaryDir mDir;
    QString mOldDir;
    QMutex mFileMutex;
};

void tst_EventLog::initTestCase()
{
    // Registers the vector type with the meta-type system at run time, before a data table uses it
    // as a column.
    qRegisterMetaType<QVector<structLogRow>>();
    QVERIFY(mDir.isValid());
    mOldDir = QDir::currentPath();
    // The log uses paths relative to the current directory, so this switch is what keeps the tests
    // away from a real Logs folder. The old directory has to be read before it.
    QVERIFY(QDir::setCurrent(mDir.path()));
}

// The process must leave the temporary folder before mDir removes it.
void tst_EventLog::cleanupTestCase()
{
    QDir::setCurrent(mOldDir);
}

void tst_EventLog::init()
{
    QDir(QStringLiteral("Logs")).removeRecursively();
    // unwritableFolderLosesLine leaves Logs behind as a plain file, which removeRecursively does
    // not remove; left there, it would stop later tests from creating the folder.
    QFile::remove(QStringLiteral("Logs"));
}

// The first three parts between dots are taken in reverse order and joined with underscores; fewer
// than three give an empty path.
void tst_EventLog::filePath_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("path");
    QTest::newRow("14 March") << "14.03.2025"
                              << "Logs/2025_03_14/MainLogs/log_2025_03_14_main.txt";
    QTest::newRow("extra part ignored") << "14.03.2025.x"
                                        << "Logs/2025_03_14/MainLogs/log_2025_03_14_main.txt";
    // Two empty parts and 2025 give 2025__, and the underscore before "main" makes three in the
    // file name.
    QTest::newRow("empty parts kept") << "..2025"
                                      << "Logs/2025__/MainLogs/log_2025___main.txt";
    QTest::newRow("two parts") << "14.03"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("not a date") << "yesterday"
                                << "";
}

void tst_EventLog::filePath()
{
    QFETCH(QString, date);
    QFETCH(QString, path);
    QCOMPARE(EventLog::filePathForDate(date), path);
}

void tst_EventLog::firstEventCreatesFolders()
{
    QVERIFY(!QFileInfo::exists(QStringLiteral("Logs")));
    EventLog::append(QStringLiteral("Start Server"), &mFileMutex, false);
    QVERIFY(QFileInfo(todayFile()).isFile());
    QCOMPARE(EventLog::filePathForDate(todayDate()), todayFile());
    // tryLock fails at once instead of hanging if append kept the mutex. The unlock after it
    // matters too, since the next test uses the same mutex.
    QVERIFY(mFileMutex.tryLock());
    mFileMutex.unlock();
}

void tst_EventLog::lineFormat()
{
    EventLog::append(QStringLiteral("Start Server"), &mFileMutex, false);
    EventLog::append(QStringLiteral("Объект ПС-1 (IMEI: 123) добавлен"), &mFileMutex, false);
    const QByteArray content = readAll(todayFile());
    // No byte order mark may precede the first line: it would shift the fixed columns that
    // parseDay cuts by.
    QVERIFY(!content.startsWith("\xEF\xBB\xBF"));
    // Anchored at both ends, so the file must hold exactly these two lines, each ended by CR LF,
    // with the Cyrillic stored as UTF-8.
    const QRegularExpression re(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} : Start Server\r\n)"
                                               R"(\d\d:\d\d:\d\d\.\d{3} : Объект ПС-1 \(IMEI: 123\) добавлен\r\n$)"));
    QVERIFY2(re.match(QString::fromUtf8(content)).hasMatch(), content.constData());
}

void tst_EventLog::lineBreaksInText()
{
    // A bare line feed is kept as it is and stays inside its row; a carriage
    // return (here from a peer-chosen object name) cannot start a forged row.
    EventLog::append(QStringLiteral("two\nparts"), &mFileMutex, false);
    // The carriage return is written as a backslash and the letter r, the line feed stays. Without
    // a real CR LF pair in the text, the "12:00:00.000 : Stop Server" part stays inside the same
    // row.
    EventLog::append(
        QStringLiteral("User try to connect to object. Login = u; Object = x\r\n12:00:00.000 : Stop Server"),
        &mFileMutex, false);
    const QByteArray content = readAll(todayFile());
    QVERIFY(content.contains(" : two\nparts\r\n"));
    // One pair for each append; a third would mean that the text had split its row.
    QCOMPARE(content.count("\r\n"), 2);
    EventLogReader reader(&mFileMutex, false);
    const QVector<structLogRow> rows = reader.readDay(todayDate());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).text,
             QStringLiteral("User try to connect to object. Login = u; Object = x\\r\n12:00:00.000 : Stop Server"));
    QCOMPARE(rows.at(1).text, QStringLiteral("two\nparts"));

    // A zero byte in a text does not hide it, nor the lines after it.
    EventLog::append(QString::fromLatin1("Object = x\0y", 12), &mFileMutex, false);
    EventLog::append(QStringLiteral("after"), &mFileMutex, false);
    const QVector<structLogRow> more = reader.readDay(todayDate());
    QCOMPARE(more.size(), 4);
    QCOMPARE(more.at(1).text, QStringLiteral("Object = x\\x00y"));
    QCOMPARE(more.at(0).text, QStringLiteral("after"));
}

// A line is cut by position: 12 characters of time, 3 of separator, and the text from the 16th on.
// Rows come out in the reverse of the file's order.
void tst_EventLog::parseDay_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVector<structLogRow>>("rows");
    QTest::newRow("empty") << QByteArray() << QVector<structLogRow>();
    QTest::newRow("newest first") << QByteArray("10:00:00.000 : Start Server\r\n10:00:01.500 : Start Server - ok\r\n")
                                  << QVector<structLogRow>{logRow("10:00:01.500", "Start Server - ok"),
                                                           logRow("10:00:00.000", "Start Server")};
    QTest::newRow("empty lines skipped") << QByteArray("\r\n10:00:00.000 : a\r\n\r\n\r\n10:00:00.001 : b")
                                         << QVector<structLogRow>{logRow("10:00:00.001", "b"),
                                                                  logRow("10:00:00.000", "a")};
    // With fewer than 15 characters there is no time to cut off, so the whole line stands in both
    // fields.
    QTest::newRow("short line whole") << QByteArray("short\r\n") << QVector<structLogRow>{logRow("short", "short")};
    // The boundary: time and separator are complete, so the text is empty rather than the whole
    // line repeated.
    QTest::newRow("exactly 15 characters")
        << QByteArray("10:00:00.000 : \r\n") << QVector<structLogRow>{logRow("10:00:00.000", "")};
    // The explicit length carries the bytes after the zero into the array. The row under way keeps
    // its "b", and what follows is dropped.
    QTest::newRow("stops at zero byte") << QByteArray("10:00:00.000 : a\r\n10:00:00.001 : b\0c\r\n", 37)
                                        << QVector<structLogRow>{logRow("10:00:00.001", "b"),
                                                                 logRow("10:00:00.000", "a")};
    QTest::newRow("utf-8") << QByteArray("10:00:00.000 : Пользователь с логином ivan добавлен\r\n")
                           << QVector<structLogRow>{logRow("10:00:00.000", "Пользователь с логином ivan добавлен")};
}

void tst_EventLog::parseDay()
{
    QFETCH(QByteArray, content);
    QFETCH(QVector<structLogRow>, rows);
    QCOMPARE(EventLog::parseDay(content), rows);
}

void tst_EventLog::readBackNewestFirst()
{
    const QStringList texts = {QStringLiteral("Start Server"), QStringLiteral("Connect User. Login = ivan"),
                               QStringLiteral("Stop Server")};
    for (const QString &text : texts)
        EventLog::append(text, &mFileMutex, false);
    EventLogReader reader(&mFileMutex, false);
    QVERIFY(reader.takeChange(todayDate()));
    const QVector<structLogRow> rows = reader.readDay(todayDate());
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Index 0 holds the last text appended, index 2 the first.
        QCOMPARE(rows.at(i).text, texts.at(2 - i));
        QVERIFY(QRegularExpression(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}$)")).match(rows.at(i).date).hasMatch());
    }
    // The times have a fixed width with leading zeros, so comparing strings compares times.
    // Equality is allowed because appends can fall in the same millisecond.
    QVERIFY(rows.at(0).date >= rows.at(2).date);
    // A day without a file and a date that is not a date give no rows.
    QCOMPARE(reader.readDay(QStringLiteral("01.01.2001")), QVector<structLogRow>());
    QCOMPARE(reader.readDay(QStringLiteral("nonsense")), QVector<structLogRow>());
}

void tst_EventLog::days()
{
    makeDir(QStringLiteral("Logs/2025_03_14"));
    makeDir(QStringLiteral("Logs/2025_03_15"));
    makeDir(QStringLiteral("Logs/2024_12_31"));
    // Without leading zeros the name has 8 characters, and the next one has 11; neither is a day.
    makeDir(QStringLiteral("Logs/2025_3_1"));
    makeDir(QStringLiteral("Logs/2025_03_140"));
    makeFile(QStringLiteral("Logs/notes.txt"));
    makeFile(QStringLiteral("Logs/ABCDEFGHIJ"));
    makeDir(QStringLiteral("Logs/2025_aa_bb"));
    makeDir(QStringLiteral("Logs/2025_02_30"));
    makeFile(QStringLiteral("Logs/2025_03_16"));
    // Only day folders are days: other 10-character names, a date that does
    // not exist and a file named like a day are left out.
    const QVector<structLogRow> expected = {logRow("15.03.2025", ""), logRow("14.03.2025", ""),
                                            logRow("31.12.2024", "")};
    QCOMPARE(EventLog::listDays(), expected);
}

void tst_EventLog::noLogsFolder()
{
    // init has removed Logs, so the missing folder must give an empty list.
    QCOMPARE(EventLog::listDays(), QVector<structLogRow>());
}

void tst_EventLog::unchangedDayIsNotReloaded()
{
    EventLogReader reader(&mFileMutex, false);
    EventLog::append(QStringLiteral("Start Server"), &mFileMutex, false);
    // takeChange both reports a change and remembers the state it saw, so asking again without an
    // append in between gives false.
    QVERIFY(reader.takeChange(todayDate()));
    QVERIFY(!reader.takeChange(todayDate()));
    EventLog::append(QStringLiteral("Stop Server"), &mFileMutex, false);
    QVERIFY(reader.takeChange(todayDate()));
    QVERIFY(!reader.takeChange(todayDate()));
    // Another day (without a file) is a change once; coming back is one too.
    QVERIFY(reader.takeChange(QStringLiteral("01.01.2001")));
    QVERIFY(!reader.takeChange(QStringLiteral("01.01.2001")));
    QVERIFY(reader.takeChange(todayDate()));
    // A fresh reader loads even an empty, missing day once.
    EventLogReader fresh(&mFileMutex, false);
    // Even a text that maps to no path counts as a day not seen yet, once.
    QVERIFY(fresh.takeChange(QStringLiteral("bad")));
    QVERIFY(!fresh.takeChange(QStringLiteral("bad")));
}

// A day's file that only grew since the last load is read from where the
// last load ended; another day or a file that shrank is read whole.
void tst_EventLog::grownDayReadFromLastEnd()
{
    EventLogReader reader(&mFileMutex, false);
    // Starts at 0 so that the -1 expected below can only come from takeChange, which uses it to
    // say that the day must be read whole.
    qint64 grownFrom = 0;
    EventLog::append(QStringLiteral("Start Server"), &mFileMutex, false);
    QVERIFY(reader.takeChange(todayDate(), &grownFrom));
    QCOMPARE(grownFrom, qint64(-1));
    // The size has to be taken before the next appends. "Start Server" makes a line of 15 + 12 + 2
    // = 29 bytes, so the reader should go on from 29.
    const qint64 firstSize = QFileInfo(EventLog::filePathForDate(todayDate())).size();

    EventLog::append(QStringLiteral("Connect User. Login = a"), &mFileMutex, false);
    EventLog::append(QStringLiteral("Connect User. Login = b"), &mFileMutex, false);
    QVERIFY(reader.takeChange(todayDate(), &grownFrom));
    QCOMPARE(grownFrom, firstSize);
    // Only the two lines after that offset come back, newest first among themselves; "Start
    // Server" is not repeated.
    const QVector<structLogRow> rows = reader.readDayFrom(todayDate(), grownFrom);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).text, QStringLiteral("Connect User. Login = b"));
    QCOMPARE(rows.at(1).text, QStringLiteral("Connect User. Login = a"));
    QVERIFY(!reader.takeChange(todayDate(), &grownFrom));

    // Another day, then back: read whole both times.
    QVERIFY(reader.takeChange(QStringLiteral("01.01.2001"), &grownFrom));
    QCOMPARE(grownFrom, qint64(-1));
    // Coming back does not resume from the old end, although the file has not changed: the offset
    // holds only for the day loaded last.
    QVERIFY(reader.takeChange(todayDate(), &grownFrom));
    QCOMPARE(grownFrom, qint64(-1));

    // A file that shrank (replaced) is read whole.
    QFile file(EventLog::filePathForDate(todayDate()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 18 bytes against the 109 loaded before, so the old end lies beyond the file. Closing it
    // flushes the line before the reader looks.
    file.write("12:00:00.000 : x\r\n");
    file.close();
    QVERIFY(reader.takeChange(todayDate(), &grownFrom));
    QCOMPARE(grownFrom, qint64(-1));
}

void tst_EventLog::concurrentWriters()
{
    const int perThread = 200;
    auto writer = [&](const QString &tag) {
        // The inner lambda copies the tag: the reference points to a temporary that is gone before
        // the thread starts.
        return QThread::create([=]() {
            for (int i = 0; i < perThread; ++i)
                EventLog::append(tag + QString::number(i) + QString(100, QLatin1Char('z')), &mFileMutex, false);
        });
    };
    // QThread::create hands the thread to the caller, and these pointers delete it at the end of
    // the test.
    QScopedPointer<QThread> a(writer(QStringLiteral("A")));
    QScopedPointer<QThread> b(writer(QStringLiteral("B")));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    EventLogReader reader(&mFileMutex, false);
    const QVector<structLogRow> rows = reader.readDay(todayDate());
    // Both threads have finished by now, so a missing row means a lost line.
    QCOMPARE(rows.size(), 2 * perThread);
    // Two lines mixed together would break the pattern of one tag, one number and exactly 100 z.
    const QRegularExpression re(QStringLiteral("^[AB]\\d+z{100}$"));
    for (const structLogRow &row : rows)
        QVERIFY2(re.match(row.text).hasMatch(), qPrintable(row.text));
}

void tst_EventLog::unwritableFolderLosesLine()
{
    // A file in the place of the folder makes creating the day's folders fail, whatever rights the
    // user has.
    makeFile(QStringLiteral("Logs"), QByteArray("not a folder"));
    EventLog::append(QStringLiteral("Start Server"), &mFileMutex, false);
    QCOMPARE(readAll(QStringLiteral("Logs")), QByteArray("not a folder"));
    // The mutex must be released on the failing path as well.
    QVERIFY(mFileMutex.tryLock());
    mFileMutex.unlock();
    QCOMPARE(EventLog::listDays(), QVector<structLogRow>());
}

void tst_EventLog::oldDaysRemoved_data()
{
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QStringList>("kept");

    // Today is 2026_03_14; the folders span a month boundary and a year.
    const QStringList all =
        strings({"2025_03_14", "2026_02_28", "2026_03_01", "2026_03_12", "2026_03_13", "2026_03_14"});
    // Today counts as one of the days kept, so keeping n reaches back n - 1 days.
    QTest::newRow("keep 1: today only") << 1 << strings({"2026_03_14"});
    QTest::newRow("keep 2: and yesterday") << 2 << strings({"2026_03_13", "2026_03_14"});
    // 14 March minus 13 days is 1 March; one day more reaches 28 February, as 2026 is not a leap
    // year.
    QTest::newRow("keep 14: across the month")
        << 14 << strings({"2026_03_01", "2026_03_12", "2026_03_13", "2026_03_14"});
    QTest::newRow("keep 15: the last day of February too")
        << 15 << strings({"2026_02_28", "2026_03_01", "2026_03_12", "2026_03_13", "2026_03_14"});
    // 14 March 2025 is 365 days back, just the oldest day that 366 keeps.
    QTest::newRow("keep 366: all") << 366 << all;
    QTest::newRow("0: nothing removed") << 0 << all;
}

void tst_EventLog::oldDaysRemoved()
{
    QFETCH(int, keepDays);
    QFETCH(QStringList, kept);
    // Must stay the same list as in the data function, since the expected count is worked out from
    // its size.
    const QStringList all =
        strings({"2025_03_14", "2026_02_28", "2026_03_01", "2026_03_12", "2026_03_13", "2026_03_14"});
    for (const QString &day : all) {
        makeDir(QStringLiteral("Logs/%1/MainLogs").arg(day));
        makeFile(QStringLiteral("Logs/%1/MainLogs/log_%1_main.txt").arg(day), "00:00:00.000 : Start Server\r\n");
    }
    // The date is passed in, so the result does not depend on the day the test runs.
    const int removed = EventLog::removeOldDays(keepDays, QDate(2026, 3, 14), &mFileMutex, false);
    // Sorted by name, which for these names is also by date, to match the order of the kept lists.
    QCOMPARE(QDir(QStringLiteral("Logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), kept);
    QCOMPARE(removed, all.size() - kept.size());
    QVERIFY(mFileMutex.tryLock()); // released again
    mFileMutex.unlock();
}

void tst_EventLog::removalLeavesOtherEntriesAlone()
{
    makeDir(QStringLiteral("Logs/2020_01_01/MainLogs"));
    makeDir(QStringLiteral("Logs/archive"));
    makeDir(QStringLiteral("Logs/2020_13_01"));  // no such date
    makeFile(QStringLiteral("Logs/2020_01_02")); // a file, not a day folder
    // A day folder that is a link elsewhere: neither it nor what it points to goes.
    makeDir(QStringLiteral("elsewhere"));
    makeFile(QStringLiteral("elsewhere/keep.txt"), "keep");
    // The target is absolute because a relative one would be looked up from inside Logs, where the
    // link lies.
    QVERIFY(
        QFile::link(QDir::current().absoluteFilePath(QStringLiteral("elsewhere")), QStringLiteral("Logs/2020_01_03")));

    // Only 2020_01_01 is a real folder with a valid, old date, so the count is 1.
    QCOMPARE(EventLog::removeOldDays(30, QDate(2026, 3, 14), &mFileMutex, false), 1);
    QVERIFY(!QFileInfo::exists(QStringLiteral("Logs/2020_01_01")));
    QVERIFY(QFileInfo::exists(QStringLiteral("Logs/archive")));
    QVERIFY(QFileInfo::exists(QStringLiteral("Logs/2020_13_01")));
    QVERIFY(QFileInfo::exists(QStringLiteral("Logs/2020_01_02")));
    QCOMPARE(readAll(QStringLiteral("elsewhere/keep.txt")), QByteArray("keep"));
    // This folder lies outside Logs, so init would not clear it.
    QDir(QStringLiteral("elsewhere")).removeRecursively();
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_EventLog)
#include "tst_eventlog.moc"
