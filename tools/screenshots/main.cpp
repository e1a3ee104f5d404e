// brumo-screenshots: starts the server's window the way brumo-server does, in
// the current working directory, switches through the sections (and the tabs
// of Online and Settings) and saves a PNG of the window for each.
//
//   brumo-screenshots --out DIR [--settle-ms 6000] [--size 1280x720]

#include "maincode.h"
#include "registration.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

namespace {

// Runs the event loop for ms milliseconds, so that the window renders.
void settle(int ms)
{
    // The program never calls app.exec(), so this local loop is what delivers events, timers and
    // redraws between the steps of main. The timer quits the loop, and exec() returns then.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Depth-first search that returns the first object with the name, or null. Visual children are
// walked before QObject children because an item's visual parent and its QObject owner can differ,
// as with delegates, so either tree alone can miss it.
QObject *findByName(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems())
            if (QObject *found = findByName(child, name))
                return found;
    }
    for (QObject *child : root->children())
        if (QObject *found = findByName(child, name))
            return found;
    return nullptr;
}

// Names of the objects in Config/Objects of the working directory.
QStringList objectNames()
{
    QFile file(QStringLiteral("Config/Objects"));
    QStringList names;
    if (!file.open(QIODevice::ReadOnly))
        return names;
    // Unparsable JSON, or JSON that is not an array, gives an empty array here and so no names,
    // the same result as a file that cannot be opened.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &entry : entries)
        names << entry.toObject().value(QStringLiteral("name")).toString();
    return names;
}

QString firstTagFile()
{
    // Sorted by name, so the choice is the same on each run. The result is the bare file name,
    // without the IO folder.
    const QStringList files = QDir(QStringLiteral("IO")).entryList({QStringLiteral("*.io")}, QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt reads this attribute when the application object is built, so it has to be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saves a screenshot of every section of the brumo-server window, run in the current working directory."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("settle-ms"), QStringLiteral("Wait before the first shot (6000)."),
                      QStringLiteral("ms"), QStringLiteral("6000")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size (1280x720)."), QStringLiteral("WxH"),
                      QStringLiteral("1280x720")});
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));
    // showHelp ends the process with exit code 2, so the code below has a non-empty folder.
    if (out.isEmpty())
        parser.showHelp(2);
    QDir().mkpath(out);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));

    // The software renderer is chosen only for the offscreen platform and only if the environment
    // names no backend. It must be set before the first window exists.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    registerBrumoTypes();
    QQmlApplicationEngine engine;
    // The style has to be set before any QML that imports Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    MainCode mainCode(engine.rootContext());
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    window->showNormal();
    // "1280x720" splits into two parts and resizes the window; a value without exactly one x
    // leaves the size as it is.
    if (size.size() == 2)
        window->resize(size.at(0).toInt(), size.at(1).toInt());
    settle(parser.value(QStringLiteral("settle-ms")).toInt());

    QTextStream err(stderr);
    int failures = 0;
    // Waits 700 ms so that the last change is drawn, then saves. With the default settle time the
    // first shot comes after at least 6000 + 700 ms. A failed save is counted and the run goes on.
    auto shot = [&](const QString &name) {
        settle(700);
        const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
        if (window->grabWindow().save(path)) {
            err << path << "\n";
        } else {
            err << "cannot save " << path << "\n";
            ++failures;
        }
        err.flush();
    };
    // A missing tab bar is only reported: it does not count as a failure, and the following shot
    // is still taken.
    auto setTab = [&](const QString &tabBar, int index) {
        if (QObject *bar = findByName(window->contentItem(), tabBar))
            bar->setProperty("currentIndex", index);
        else
            err << "no " << tabBar << "\n";
    };

    // Online: objects with their devices shown, then users.
    mainCode.qml_setCurSection(0);
    for (const QString &name : objectNames())
        mainCode.qml_setRollUpForObject(name, true, true);
    shot(QStringLiteral("online"));
    setTab(QStringLiteral("onlineTabBar"), 1);
    shot(QStringLiteral("online-users"));

    // Settings: ports, objects, the tags of the first object, users.
    mainCode.qml_setCurSection(1);
    settle(500);
    const QStringList settingsTabs = {QStringLiteral("settings-ports"), QStringLiteral("settings-objects"),
                                      QStringLiteral("settings-users")};
    for (int i = 0; i < settingsTabs.size(); ++i) {
        setTab(QStringLiteral("settingsTabBar"), i);
        shot(settingsTabs.at(i));
        // Index 1 is the objects tab. The search finds the first tags button; with none present
        // this extra shot is skipped.
        if (i == 1) {
            if (QObject *button = findByName(window->contentItem(), QStringLiteral("buttonTags"))) {
                QMetaObject::invokeMethod(button, "clicked");
                shot(QStringLiteral("settings-objects-tags"));
            }
        }
    }

    // IEC 104 with the first tag file selected.
    mainCode.qml_setCurSection(2);
    settle(500);
    const QString file = firstTagFile();
    if (QObject *view = findByName(window->contentItem(), QStringLiteral("settingsIec104")); view && !file.isEmpty())
        view->setProperty("curFile", file);
    shot(QStringLiteral("iec104"));

    const QStringList rest = {QStringLiteral("logs"), QStringLiteral("help"), QStringLiteral("about")};
    for (int i = 0; i < rest.size(); ++i) {
        // Sections 0 to 2 are done above, so logs, help and about are 3, 4 and 5.
        mainCode.qml_setCurSection(3 + i);
        shot(rest.at(i));
    }
    mainCode.qml_setCurSection(0);
    settle(200);
    // Locals are destroyed in reverse order, mainCode before engine. Deleting the window here
    // keeps it from outliving mainCode.
    qDeleteAll(engine.rootObjects());
    return failures == 0 ? 0 : 1;
}
