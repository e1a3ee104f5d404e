// The server's command line and the choice of window or headless mode.

#include "commandline.h"

#include <QtTest>

// Lets the test tables hold the nested enum in a QVariant.
Q_DECLARE_METATYPE(structCommandLine::Action)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void helpNamesEveryOption();
    void launchMode_data();
    void launchMode();
};

// Runs once before the other tests. The version rows expect exactly this name and version in
// "brumo-server 1.2.3\n".
void TestCommandLine::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("brumo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
}

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<structCommandLine::Action>("action");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<bool>("headless");
    // The text that goes with the action: the version line with its newline or the error message
    // without one, and empty for Run.
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << QStringList{} << structCommandLine::Run << QString() << false << QString();
    QTest::newRow("headless") << QStringList{"--headless"} << structCommandLine::Run << QString() << true << QString();
    QTest::newRow("workdir") << QStringList{"--workdir", "/var/lib/brumo-server"} << structCommandLine::Run
                             << "/var/lib/brumo-server" << false << QString();
    // The value may also follow an equals sign, and a blank inside it is kept.
    QTest::newRow("workdir=") << QStringList{"--workdir=run dir", "--headless"} << structCommandLine::Run << "run dir"
                              << true << QString();
    QTest::newRow("version") << QStringList{"--version"} << structCommandLine::ShowVersion << QString() << false
                             << "brumo-server 1.2.3\n";
    QTest::newRow("-v") << QStringList{"-v"} << structCommandLine::ShowVersion << QString() << false
                        << "brumo-server 1.2.3\n";
    // On an error the other fields stay at their defaults, and the message names the option
    // without its dashes.
    QTest::newRow("unknown option") << QStringList{"--port", "80"} << structCommandLine::Error << QString() << false
                                    << "Unknown option 'port'.";
    QTest::newRow("workdir without value") << QStringList{"--workdir"} << structCommandLine::Error << QString() << false
                                           << "Missing value after '--workdir'.";
    // A value that is present but empty is a different error from a missing one, so it has its own
    // message.
    QTest::newRow("empty workdir") << QStringList{"--workdir", ""} << structCommandLine::Error << QString() << false
                                   << "The working directory given with --workdir is empty.";
    QTest::newRow("stray argument") << QStringList{"run"} << structCommandLine::Error << QString() << false
                                    << "Unexpected argument 'run'.";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(structCommandLine::Action, action);
    QFETCH(QString, workDir);
    QFETCH(bool, headless);
    QFETCH(QString, text);

    // The parser expects the program name first, as in argv. Without it the first argument of the
    // row would be taken for the name.
    arguments.prepend(QStringLiteral("brumo-server"));
    const structCommandLine result = parseCommandLine(arguments);
    QCOMPARE(result.action, action);
    QCOMPARE(result.workDir, workDir);
    QCOMPARE(result.headless, headless);
    QCOMPARE(result.text, text);
}

void TestCommandLine::helpNamesEveryOption()
{
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const structCommandLine result = parseCommandLine({QStringLiteral("brumo-server"), option});
        QCOMPARE(result.action, structCommandLine::ShowHelp);
        // The search is for substrings, so the layout of the help text may change. QVERIFY2 prints
        // the name of the option that is missing.
        for (const char *name : {"--help", "--version", "--workdir <dir>", "--headless"})
            QVERIFY2(result.text.contains(QLatin1String(name)), name);
    }
}

void TestCommandLine::launchMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("headless");
    // True when headless mode was chosen for want of a display, and false when the arguments asked
    // for it or need no window.
    QTest::addColumn<bool>("noDisplay");

    QTest::newRow("X display") << QStringList{} << QStringList{"DISPLAY=:0"} << false << false;
    QTest::newRow("Wayland") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false << false;
    // A named Qt platform is enough for window mode, even with neither DISPLAY nor WAYLAND_DISPLAY
    // set.
    QTest::newRow("platform named") << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false << false;
    QTest::newRow("no display") << QStringList{} << QStringList{"HOME=/root"} << true << true;
    // A variable that is set but empty counts as no display.
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY="} << true << true;
    QTest::newRow("asked for") << QStringList{"--headless"} << QStringList{"DISPLAY=:0"} << true << false;
    QTest::newRow("help needs no window") << QStringList{"--help"} << QStringList{"DISPLAY=:0"} << true << false;
    QTest::newRow("version needs no window") << QStringList{"-v"} << QStringList{"DISPLAY=:0"} << true << false;
    // What follows "--" is no longer an option, so this "--headless" does not switch the mode.
    QTest::newRow("after --") << QStringList{"--", "--headless"} << QStringList{"DISPLAY=:0"} << false << false;
    QTest::newRow("value of workdir is no option")
        << QStringList{"--workdir", "x"} << QStringList{"DISPLAY=:0"} << false << false;
}

void TestCommandLine::launchMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, headless);
    QFETCH(bool, noDisplay);

    // Starts out empty, so the display settings of the machine running the tests cannot change the
    // result.
    QProcessEnvironment env;
    // Each pair is split at its first equals sign: "DISPLAY=:0" gives DISPLAY and ":0", and
    // "DISPLAY=" gives an empty value.
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    arguments.prepend(QStringLiteral("brumo-server"));
    // The leading :: is needed because inside the class launchMode means the test slot, which
    // hides the free function.
    const structLaunchMode mode = ::launchMode(arguments, env);
    QCOMPARE(mode.headless, headless);
    QCOMPARE(mode.noDisplay, noDisplay);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
