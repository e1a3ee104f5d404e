// The working folders: named relative to the working directory, created on
// every call when missing.

#include "paths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_Paths : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void flatFolders_data();
    void flatFolders();
    void dayFolder();
    void subFolder();
    void subFolderFailure();

private:
    QTemporaryDir mDir;
    QString mOldDir;
};

void tst_Paths::initTestCase()
{
    QVERIFY(mDir.isValid());
    mOldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(mDir.path()));
}

void tst_Paths::cleanupTestCase()
{
    QDir::setCurrent(mOldDir);
}

void tst_Paths::flatFolders_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Config") << "config"
                            << "Config";
    QTest::newRow("IO") << "io"
                        << "IO";
}

void tst_Paths::flatFolders()
{
    QFETCH(QString, which);
    QFETCH(QString, folder);
    auto call = [&]() { return which == QLatin1String("config") ? configDirPath() : ioDirPath(); };
    QVERIFY(!QDir(folder).exists());
    QCOMPARE(call(), folder + QLatin1Char('/'));
    QVERIFY(QFileInfo(folder).isDir());
    // Deleted while running: created again at the next use.
    QVERIFY(QDir(folder).removeRecursively());
    QCOMPARE(call(), folder + QLatin1Char('/'));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QDir::current().absolutePath() == QDir(mDir.path()).absolutePath());
}

void tst_Paths::dayFolder()
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    QDir(QStringLiteral("Logs")).removeRecursively();
    const QString path = logsDayDirPath();
    // Around midnight the date may have moved on between the two reads.
    const QString after = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    QVERIFY2(path == QStringLiteral("Logs/") + today || path == QStringLiteral("Logs/") + after, qPrintable(path));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(!path.endsWith(QLatin1Char('/')));
}

void tst_Paths::subFolder()
{
    QDir(QStringLiteral("Logs")).removeRecursively();
    const QString path = logsSubDirPath(QStringLiteral("MainLogs"));
    QCOMPARE(path, logsDayDirPath() + QStringLiteral("/MainLogs"));
    QVERIFY(QFileInfo(path).isDir());
    // Existing folder: the same path again.
    QCOMPARE(logsSubDirPath(QStringLiteral("MainLogs")), path);
}

void tst_Paths::subFolderFailure()
{
    // Only one level is created inside the day folder.
    QCOMPARE(logsSubDirPath(QStringLiteral("missing/deeper")), QString());
    QVERIFY(!QFileInfo::exists(logsDayDirPath() + QStringLiteral("/missing")));
}

QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
