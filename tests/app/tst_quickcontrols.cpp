// Runs the Qt Quick tests of the own controls (tst_*.qml beside this file).
// Any QML warning fails the run.

#include <QQmlEngine>
#include <QtQuickTest>
#include <cstdio>

namespace {
int gQmlWarnings = 0;
}

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        connect(engine, &QQmlEngine::warnings, this,
                [](const QList<QQmlError> &warnings) { gQmlWarnings += warnings.size(); });
    }
};

int main(int argc, char **argv)
{
    Setup setup;
    const int result = quick_test_main_with_setup(argc, argv, "tst_quickcontrols", QUICK_TEST_SOURCE_DIR, &setup);
    if (gQmlWarnings > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning(s), see above\n", gQmlWarnings);
        return 1;
    }
    return result;
}

#include "tst_quickcontrols.moc"
