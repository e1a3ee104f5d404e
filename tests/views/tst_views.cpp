// Qt Quick tests of the section views (tst_*.qml beside this file). The views
// run against FakeMainCode and the real list and model classes; any QML
// warning fails the test that caused it and the whole run.

#include "fakemaincode.h"
#include "viewfixture.h"

#include "iec104taglist.h"
#include "registration.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml>
#include <QtQuickTest>

namespace {

QtMessageHandler gPreviousHandler = nullptr;

bool isQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return false;
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    const QString category = QString::fromUtf8(context.category ? context.category : "");
    return file.endsWith(QLatin1String(".qml")) || file.endsWith(QLatin1String(".js")) ||
           category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js")) ||
           message.contains(QLatin1String(".qml:")) || message.contains(QLatin1String(".js:")) ||
           message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String("QML "));
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isQmlWarning(type, context, message))
        qmlWarningsSeen().append(message);
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

} // namespace

// Qt Test installs its own handler when the first test case starts logging,
// and keeps only the one it found; so ours goes in front again, chained to
// whatever handler is current, each time a test file's engine is made and
// each time a test clears the record.
void ensureWarningHandler()
{
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    if (previous != messageHandler)
        gPreviousHandler = previous;
}

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup() = default;

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        registerBrumoTypes();
        // The tag editor's module joins the entry point's registrations;
        // register it here only while it is not among them.
        if (qmlTypeId("Iec104Tag", 1, 0, "Iec104TagModel") < 0)
            registerIec104TagTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        ensureWarningHandler();
        engine->rootContext()->setContextProperty(QStringLiteral("mainCode"), &mFake);
        mFixture.publish(engine->rootContext());
    }

private:
    FakeMainCode mFake;
    ViewFixture mFixture;
};

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    const int result = quick_test_main_with_setup(argc, argv, "views", QUICK_TEST_SOURCE_DIR, &setup);
    if (!qmlWarningsSeen().isEmpty()) {
        fprintf(stderr, "QML warnings seen: %d\n", int(qmlWarningsSeen().size()));
        return result != 0 ? result : 1;
    }
    return result;
}

#include "tst_views.moc"
