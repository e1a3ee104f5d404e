// brumo-server: the window, the controller and the event loop.

#include "maincode.h"
#include "registration.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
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

    const int code = app.exec();
    // The window goes before the controller its bindings read.
    qDeleteAll(engine.rootObjects());
    return code;
}
