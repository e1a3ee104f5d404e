// The window under the offscreen platform: main.qml loads with a MainCode,
// every section whose view exists loads into the content area, the wait view
// replaces it while wait is held, and no QML warning is printed on the way.

#include "maincode.h"
#include "registration.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QStringList gWarnings;
QtMessageHandler gPrevious = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        gWarnings << message;
    if (gPrevious)
        gPrevious(type, context, message);
}

const QStringList kViews = {QStringLiteral("Online.qml"),         QStringLiteral("Settings.qml"),
                            QStringLiteral("SettingsIec104.qml"), QStringLiteral("Logs.qml"),
                            QStringLiteral("Help.qml"),           QStringLiteral("AboutProg.qml")};

bool viewExists(int section)
{
    return QFile::exists(QStringLiteral(":/") + kViews.at(section));
}

// A view that is not part of the program yet makes the loader print that
// its file is missing; that one warning is the loader's documented answer.
bool isMissingViewWarning(const QString &message)
{
    for (int i = 0; i < kViews.size(); ++i) {
        if (!viewExists(i) && message == QStringLiteral("qrc:/%1: No such file or directory").arg(kViews.at(i)))
            return true;
    }
    return false;
}
} // namespace

class tst_Window : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void sectionsAndWaitView();
    void menuButtons();
    void logsView();
    void configErrorsShowInMessageBox();

private:
    QQuickItem *loaderItem() const;
    QQuickItem *find(const char *name) const;
    bool loadWindow();

    QString mOldDir;
    QScopedPointer<QTemporaryDir> mDir;
    QScopedPointer<QQmlApplicationEngine> mEngine;
    QScopedPointer<MainCode> mMainCode;
    QQuickWindow *mWindow = nullptr;
};

void tst_Window::initTestCase()
{
    registerBrumoTypes();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    mOldDir = QDir::currentPath();
    gPrevious = qInstallMessageHandler(recordWarnings);
}

void tst_Window::cleanupTestCase()
{
    qInstallMessageHandler(gPrevious);
}

void tst_Window::init()
{
    mDir.reset(new QTemporaryDir);
    QVERIFY(mDir->isValid());
    QVERIFY(QDir::setCurrent(mDir->path()));
    gWarnings.clear();
}

void tst_Window::cleanup()
{
    // As in the program: the window goes first, then the controller.
    if (mEngine)
        qDeleteAll(mEngine->rootObjects());
    mMainCode.reset();
    mEngine.reset();
    mWindow = nullptr;
    QDir::setCurrent(mOldDir);
    mDir.reset();
    QStringList unexpected;
    for (const QString &w : qAsConst(gWarnings))
        if (!isMissingViewWarning(w))
            unexpected << w;
    gWarnings.clear();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
}

bool tst_Window::loadWindow()
{
    mEngine.reset(new QQmlApplicationEngine);
    mMainCode.reset(new MainCode(mEngine->rootContext()));
    mEngine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (mEngine->rootObjects().size() != 1)
        return false;
    mWindow = qobject_cast<QQuickWindow *>(mEngine->rootObjects().first());
    return mWindow && QTest::qWaitForWindowExposed(mWindow);
}

namespace {
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}
} // namespace

QQuickItem *tst_Window::find(const char *name) const
{
    return findItem(mWindow->contentItem(), QLatin1String(name));
}

QQuickItem *tst_Window::loaderItem() const
{
    QObject *loader = find("contentLoader");
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

void tst_Window::sectionsAndWaitView()
{
    QVERIFY(loadWindow());
    QCOMPARE(mWindow->title(), QStringLiteral("БРУМО-СЕРВЕР"));
    QVERIFY(mWindow->minimumWidth() == 1280 && mWindow->minimumHeight() == 720);
    QObject *loader = find("contentLoader");
    QVERIFY(loader);

    QVector<int> sections;
    for (int i = 0; i < kViews.size(); ++i)
        if (viewExists(i))
            sections << i;
    QVERIFY(sections.contains(3));
    sections << 6 << -1; // no such section: the placeholder

    for (int section : qAsConst(sections)) {
        mMainCode->qml_setCurSection(section);
        QTRY_VERIFY(loaderItem() != nullptr);
        const QString expected = section >= 0 && section < kViews.size() ? QStringLiteral("qrc:/") + kViews.at(section)
                                                                         : QStringLiteral("qrc:/NotSection.qml");
        // A section that loads in the background (the Logs) may show the
        // wait view at first; its own view comes once the load is done.
        QVERIFY2(mMainCode->waitForTasks(30000), "background load did not finish");
        QTRY_COMPARE(mMainCode->wait(), false);
        QTRY_COMPARE(loader->property("source").toUrl(), QUrl(expected));
        QTRY_VERIFY(loaderItem() != nullptr);

        // While a background operation holds wait, the wait view replaces
        // the section; afterwards a fresh section view comes back.
        QPointer<QQuickItem> before = loaderItem();
        mMainCode->setWait(true);
        QTRY_COMPARE(loaderItem() ? loaderItem()->objectName() : QString(), QStringLiteral("waitView"));
        QTRY_VERIFY(before.isNull());
        mMainCode->setWait(false);
        QTRY_VERIFY(loaderItem() && loaderItem()->objectName() != QLatin1String("waitView"));
        QCOMPARE(loader->property("source").toUrl(), QUrl(expected));
    }
    QCOMPARE(loaderItem()->objectName(), QStringLiteral("notSectionView"));

    // A view missing from the program leaves the content area empty.
    for (int i = 0; i < kViews.size(); ++i) {
        if (viewExists(i))
            continue;
        mMainCode->qml_setCurSection(i);
        QTRY_COMPARE(loader->property("status").toInt(), 3); // Loader.Error
        QCOMPARE(loaderItem(), nullptr);
    }
}

void tst_Window::menuButtons()
{
    QVERIFY(loadWindow());
    QSignalSpy section(mMainCode.data(), &MainCode::curSectionChanged);
    QQuickItem *button = find("menuButton5");
    QVERIFY(button);
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mouseClick(mWindow, Qt::LeftButton, Qt::NoModifier, centre);
    QTRY_COMPARE(mMainCode->curSection(), 5);
    QCOMPARE(section.count(), 1);
    QCOMPARE(button->property("color").value<QColor>(), QColor(QStringLiteral("#0d5ba7")));
    // The active button does nothing.
    QTest::mouseClick(mWindow, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::qWait(50);
    QCOMPARE(section.count(), 1);
    QCOMPARE(find("menuButton0")->property("color").value<QColor>(), QColor(QStringLiteral("#1075d0")));
    QVERIFY(mMainCode->waitForTasks(30000));
}

void tst_Window::logsView()
{
    QVERIFY(loadWindow());
    // Only the lines written here: not those of the server start.
    QVERIFY(QDir(QStringLiteral("Logs")).removeRecursively());
    mMainCode->logToFile(QStringLiteral("Start Server"));
    mMainCode->logToFile(QStringLiteral("Stop Server"));
    mMainCode->qml_setCurSection(3);
    QVERIFY(mMainCode->waitForTasks(30000));
    QTRY_VERIFY(loaderItem() && loaderItem()->objectName() == QLatin1String("logsView"));
    QTRY_COMPARE(find("linesView") ? find("linesView")->property("count").toInt() : -1, 2);

    QQuickItem *panel = find("daysPanel");
    QVERIFY(panel);
    QCOMPARE(panel->isVisible(), false);
    QQuickItem *daysButton = find("daysButton");
    QVERIFY(daysButton);
    const QPoint centre = daysButton->mapToScene(QPointF(daysButton->width() / 2, daysButton->height() / 2)).toPoint();
    QTest::mouseClick(mWindow, Qt::LeftButton, Qt::NoModifier, centre);
    QTRY_COMPARE(panel->isVisible(), true);
    QTRY_COMPARE(find("daysView")->property("count").toInt(), 1);
    QVERIFY(mMainCode->waitForTasks(30000));
}

void tst_Window::configErrorsShowInMessageBox()
{
    QVERIFY(QDir().mkpath(QStringLiteral("Config")));
    QFile users(QStringLiteral("Config/Users"));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write("[{\"login\": 1}]");
    users.close();

    QVERIFY(loadWindow());
    QObject *box = mWindow->findChild<QObject *>(QStringLiteral("configErrorBox"));
    QVERIFY(box);
    QTRY_VERIFY_WITH_TIMEOUT(box->property("opened").toBool(), 10000);
    // Every problem, one per line.
    QCOMPARE(box->property("text").toString(),
             QStringLiteral("Error config Config/Users: entry 1 (\"\"): \"login\" is a number, not a string\n"
                            "Error config Config/Users: entry 1 (\"\"): the password digest is 0 bytes, not 64"));

    // Closed by the operator; the next check that finds a problem opens it again.
    QMetaObject::invokeMethod(box, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!box->property("visible").toBool(), 10000);
    mMainCode->qml_pushButtonApplySettings();
    QTRY_VERIFY_WITH_TIMEOUT(box->property("opened").toBool(), 10000);
    QVERIFY(box->property("text").toString().startsWith(QStringLiteral("Error config Config/Users: not overwritten")));

    // Nothing wrong: no box.
    QMetaObject::invokeMethod(box, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!box->property("visible").toBool(), 10000);
    QVERIFY(QFile::remove(QStringLiteral("Config/Users")));
    mMainCode->qml_stopServer();
    mMainCode->qml_startServer();
    QCOMPARE(mMainCode->configErrors(), QString());
    QTest::qWait(200);
    QVERIFY(!box->property("visible").toBool());
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
