/*
 * Works in two stages. launchMode() looks at the raw arguments and the environment and says
 * whether to run without a window; parseCommandLine() later turns the arguments into one action
 * with its text, working directory and headless flag. Nothing is printed and the program is not
 * ended here: the caller acts on the returned structs. An option that matters to both stages has
 * to stand in both functions.
 */
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString kHeadless = QStringLiteral("headless");
const QString kWorkDir = QStringLiteral("workdir");

// The raw arguments up to a "--" that ends the options.
bool hasRawOption(const QStringList &arguments, const QStringList &names)
{
    // Index 0 is the program name, so the search starts at 1.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            return false;
        if (names.contains(argument))
            return true;
    }
    return false;
}

} // namespace

bool displayAvailable(const QProcessEnvironment &env)
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // value() gives an empty string for an unset variable too, so a variable set to nothing
        // counts as unset.
        if (!env.value(QString::fromLatin1(name)).isEmpty())
            return true;
    }
    return false;
}

structLaunchMode launchMode(const QStringList &arguments, const QProcessEnvironment &env)
{
    structLaunchMode mode;
    // An explicit request is answered before the display is looked at, so noDisplay stays false
    // even where there is no display.
    if (hasRawOption(arguments, {QStringLiteral("--headless")}) ||
        hasRawOption(arguments, {QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("--help-all"),
                                 QStringLiteral("-v"), QStringLiteral("--version")})) {
        mode.headless = true;
        return mode;
    }
    if (!displayAvailable(env)) {
        mode.headless = true;
        mode.noDisplay = true;
    }
    return mode;
}

structCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("БРУМО-СЕРВЕР: remote access to relay-protection devices through field modems.\n"
                       "Reads Config/, IO/ and writes Logs/ in its working directory.\n"
                       "SIGTERM, SIGINT or SIGHUP stop the server and end the program."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption workDirOption(kWorkDir, QStringLiteral("Working directory (default: the current one)."),
                                           QStringLiteral("dir"));
    const QCommandLineOption headlessOption(
        kHeadless, QStringLiteral("Run without a window (also chosen by itself when there is no display)."));
    parser.addOption(workDirOption);
    parser.addOption(headlessOption);

    structCommandLine result;
    // parse() reports a failure through its result; process() would print the message and exit by
    // itself.
    if (!parser.parse(arguments)) {
        result.action = structCommandLine::Error;
        result.text = parser.errorText();
        return result;
    }
    // Help is tested before the version and before stray arguments, so "--help extra" still shows
    // the help.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = structCommandLine::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = structCommandLine::ShowVersion;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                      QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = structCommandLine::Error;
        result.text = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
        return result;
    }
    if (parser.isSet(workDirOption)) {
        result.workDir = parser.value(workDirOption);
        // "--workdir=" sets the option with an empty value. Passed on, it would mean the current
        // directory, so it is refused here.
        if (result.workDir.isEmpty()) {
            result.action = structCommandLine::Error;
            result.text = QStringLiteral("The working directory given with --workdir is empty.");
            return result;
        }
    }
    result.headless = parser.isSet(headlessOption);
    return result;
}
