#pragma once
// The server's command line (--help, --version, --workdir DIR, --headless)
// and the choice between the window and headless mode. The application
// object has to be chosen before the command line can be parsed with the
// application's own options removed, so the choice is made from the raw
// arguments and the environment first (launchMode), and the full parse
// (parseCommandLine) runs once the application object exists.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct structCommandLine
{
    enum Action { Run, ShowHelp, ShowVersion, Error };
    Action action = Run;
    // The working directory to change to before anything else; empty: the
    // current one.
    QString workDir;
    bool headless = false;
    // Help, version or error text for the terminal.
    QString text;
};

// What kind of application object to create.
struct structLaunchMode
{
    // No window: a core application without any QML engine.
    bool headless = false;
    // True when headless was chosen because there is no display (not asked for).
    bool noDisplay = false;
};

// True when a window can be shown: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform explicitly.
bool displayAvailable(const QProcessEnvironment &env);

// From the raw arguments (program name first) and the environment: headless
// when "--headless" is given, when help or version is asked for (nothing is
// shown then), or when there is no display.
structLaunchMode launchMode(const QStringList &arguments, const QProcessEnvironment &env);

// The full parse of the arguments left by the application object (program
// name first). Needs an application object for the help text.
structCommandLine parseCommandLine(const QStringList &arguments);
