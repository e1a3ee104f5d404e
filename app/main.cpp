// brumo-server: the controller and the event loop, with the window or,
// without a display or with --headless, without any QML engine at all.

#include "commandline.h"
#include "futexhash.h"
#include "maincode.h"
#include "registration.h"
#include "stopsignals.h"
#include "systemdnotify.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

#include <cstdio>

namespace {

void printTo(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Parses the command line left by the application object and moves to the
// working directory. Returns -1 to go on, or the exit code.
int prepare(const structLaunchMode &mode)
{
    const structCommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case structCommandLine::ShowHelp:
    case structCommandLine::ShowVersion:
        printTo(stdout, commandLine.text);
        return 0;
    case structCommandLine::Error:
        printTo(stderr, QStringLiteral("brumo-server: %1\nTry 'brumo-server --help'.\n").arg(commandLine.text));
        return 2;
    case structCommandLine::Run:
        break;
    }
    if (!commandLine.workDir.isEmpty() && !QDir::setCurrent(commandLine.workDir)) {
        printTo(stderr,
                QStringLiteral("brumo-server: cannot use the working directory '%1'\n").arg(commandLine.workDir));
        return 1;
    }
    if (mode.noDisplay)
        printTo(stderr, QStringLiteral("brumo-server: no display, running headless (no window)\n"));
    return -1;
}

// The event loop of a running controller: a stop signal (also one that came
// while the controller was starting) stops the server as the Stop button does
// and ends the loop with 0; systemd hears of the start and of the stop.
int runEventLoop(QCoreApplication &app, MainCode &mainCode, StopSignals &stopSignals, SystemdNotifier &systemd)
{
    QObject::connect(&stopSignals, &StopSignals::signal_stopRequested, &app, [&](int signalNumber) {
        printTo(stderr, QStringLiteral("brumo-server: %1, stopping\n").arg(StopSignals::signalName(signalNumber)));
        systemd.notifyStopping();
        mainCode.qml_stopServer();
        QCoreApplication::exit(0);
    });
    systemd.notifyReady();
    const int code = QCoreApplication::exec();
    systemd.notifyStopping();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Thousands of threads sleep in this process: their wake-ups go through
    // the system-wide futex hash, not a small one of the process's own.
    useSystemFutexHash();
    // Every thread's event dispatcher is Qt's own rather than GLib's, unless
    // the environment says otherwise: the server runs two threads per online
    // modem, and the GLib one costs each of them about 40 KiB more (its main
    // context and its slice caches) and more CPU per wake-up.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setApplicationName(QStringLiteral("brumo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRUMO_VERSION));
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const structLaunchMode mode = launchMode(rawArguments, QProcessEnvironment::systemEnvironment());

    if (mode.headless) {
        QCoreApplication app(argc, argv);
        // From here on a stop signal waits in the pipe for the event loop.
        StopSignals stopSignals;
        SystemdNotifier systemd;
        const int prepared = prepare(mode);
        if (prepared >= 0)
            return prepared;
        registerBrumoMetaTypes();
        MainCode mainCode(nullptr);
        return runEventLoop(app, mainCode, stopSignals, systemd);
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    StopSignals stopSignals;
    SystemdNotifier systemd;
    const int prepared = prepare(mode);
    if (prepared >= 0)
        return prepared;
    // Without a display there is no OpenGL either: draw in software.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    registerBrumoTypes();

    QQmlApplicationEngine engine;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Destroyed before the engine, when main returns.
    MainCode mainCode(engine.rootContext());

    const QUrl url(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *obj, const QUrl &objUrl) {
            if (!obj && url == objUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(url);

    const int code = runEventLoop(app, mainCode, stopSignals, systemd);
    // The window goes before the controller its bindings read.
    qDeleteAll(engine.rootObjects());
    return code;
}
