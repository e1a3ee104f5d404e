// brumo-client: a command-line client of the server's user port.
//
//   brumo-client --port 8081 --login ivanov --crc list
//                attach "Подстанция 1" send "01 03 00 00 00 02" detach
//
// With --tls it connects by wss:// and checks the server's certificate
// against the system's authorities, or against --ca FILE (PEM).
//
// The password is read from the environment variable named by
// --password-env (BRUMO_PASSWORD by default) or asked for at the terminal
// without echo; it is never taken from the command line. With no commands on
// the command line, commands are read from standard input, one per line.

#include "accounts.h"
#include "bytes.h"
#include "clientsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// One buffered stream for the whole program; callers flush it after each result so that output
// appears before the next wait or prompt.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Reads the password at the terminal with echo off; from standard input when
// there is no terminal.
QString promptPassword()
{
    // Opening the terminal directly leaves standard input free for piped commands.
    FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
        std::string line;
        // Without a terminal the first line of standard input is the password. Reading it through
        // std::cin matters, because main reads the commands from the same buffer and continues
        // with the second line.
        std::getline(std::cin, line);
        return QString::fromStdString(line);
    }
    std::fputs("Password: ", tty);
    std::fflush(tty);
    termios saved{};
    // If the settings cannot be read there is nothing to restore, so echo is left alone and the
    // prompt still works.
    const bool isTerminal = tcgetattr(fileno(tty), &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        // Only echo is cleared; line editing stays on, so backspace still works while typing.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    char buffer[1024] = {};
    const bool read = std::fgets(buffer, sizeof buffer, tty) != nullptr;
    // The saved settings go back whether or not the read succeeded; otherwise the user's shell
    // would be left without echo.
    if (isTerminal)
        tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    // The Enter key was not echoed either, so the line has to be ended by hand.
    std::fputs("\n", tty);
    std::fclose(tty);
    QString password = read ? QString::fromLocal8Bit(buffer) : QString();
    // fgets keeps the line end, which would otherwise become part of the password and change its
    // digest.
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

QString spacedHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// Hex digits with optional blanks, colons or commas between bytes.
bool parseHex(const QString &text, QByteArray &bytes)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[\\s:,]")));
    // Only one leading 0x is removed. "0x01 03" becomes "0103" and is accepted, but "0x01 0x03"
    // becomes "010x03" and fails the digit check.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // The check has to come before fromHex, which skips characters that are not hex digits instead
    // of reporting them. An odd count is refused because the last byte would be incomplete.
    if (digits.isEmpty() || digits.size() % 2 != 0 ||
        !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(digits).hasMatch())
        return false;
    bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

// Settings that apply to every send command of the run; main checks that repeat is at least 1.
struct Options
{
    bool appendCrc = false;
    int repeat = 1;
};

// Round-trip times in milliseconds; all stay 0 when there are no samples.
struct LatencyFigures
{
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Milliseconds; the 99th percentile by nearest rank.
LatencyFigures latencyFigures(QVector<double> samples)
{
    LatencyFigures figures;
    if (samples.isEmpty())
        return figures;
    // The samples were passed by value, so sorting leaves the caller's order alone. Every figure
    // below relies on the sorted order.
    std::sort(samples.begin(), samples.end());
    const int n = samples.size();
    figures.min = samples.first();
    figures.max = samples.last();
    // An even count takes the mean of the two middle samples: 1, 2, 3 and 10 give 2.5.
    figures.median = n % 2 ? samples.at(n / 2) : (samples.at(n / 2 - 1) + samples.at(n / 2)) / 2.0;
    // The rank counts from 1. For 10 samples 9.9 rounds up to 10, the largest one; for 150 samples
    // 148.5 gives 149, read at index 148. Below 100 samples the result is therefore the maximum.
    const int rank = int(std::ceil(0.99 * n));
    figures.p99 = samples.at(qBound(1, rank, n) - 1);
    return figures;
}

// Maps command words to session calls and prints the results: answers go to standard output,
// errors to standard error. It remembers the attached object between commands, so one instance has
// to serve the whole run.
class Commands
{
public:
    Commands(ClientSession &session, const Options &options) : mSession(session), mOptions(options) {}

    // Runs one command with its arguments; false ends the run with an error.
    bool run(const QStringList &words)
    {
        // value(0) gives an empty string for an empty list, which then falls through to the usage
        // message.
        const QString command = words.value(0);
        if (command == QLatin1String("list"))
            return list();
        // The remaining words are joined with single blanks, so an object name with spaces works
        // without quotes. Runs of several blanks typed on standard input have already been
        // collapsed by the split in main.
        if (command == QLatin1String("attach") && words.size() >= 2)
            return attach(words.mid(1).join(QLatin1Char(' ')));
        // Without a name, detach uses the object of the last successful attach.
        if (command == QLatin1String("detach"))
            return detach(words.size() >= 2 ? words.mid(1).join(QLatin1Char(' ')) : mAttached);
        if (command == QLatin1String("send") && words.size() >= 2)
            return send(words.mid(1).join(QLatin1Char(' ')));
        err() << "unknown command or missing argument: " << words.join(QLatin1Char(' ')) << '\n'
              << "commands: list | attach <object> | send <hex> | detach [<object>] | quit\n";
        err().flush();
        return false;
    }

private:
    // Always returns false, so a command can report a session failure and end in one statement.
    bool failed()
    {
        err() << mSession.errorText() << '\n';
        err().flush();
        return false;
    }

    bool list()
    {
        QString answer;
        if (!mSession.listObjects(answer))
            return failed();
        // Text that is not an object list, such as a refusal, is printed as it came, and the
        // command counts as failed.
        const QString readable = ClientSession::readableObjectList(answer);
        out() << (readable.isEmpty() ? answer + QLatin1Char('\n') : readable);
        out().flush();
        return !readable.isEmpty();
    }

    bool attach(const QString &name)
    {
        QString answer;
        if (!mSession.attach(name, answer))
            return failed();
        out() << answer << '\n';
        out().flush();
        if (answer == QLatin1String("ok"))
            mAttached = name;
        // The server's own words are printed in either case, but only "ok" counts as success and
        // changes the remembered name.
        return answer == QLatin1String("ok");
    }

    bool detach(const QString &name)
    {
        if (!mSession.detach(name))
            return failed();
        out() << "detached\n";
        out().flush();
        mAttached.clear();
        return true;
    }

    bool send(const QString &hex)
    {
        QByteArray frame;
        if (!parseHex(hex, frame)) {
            err() << "not a hex frame: " << hex << '\n';
            err().flush();
            return false;
        }
        // The checksum is added once, before the loop, so every repetition sends identical bytes.
        if (mOptions.appendCrc)
            frame = appendModbusCrc(frame);
        QVector<double> samples;
        QByteArray answer;
        // The transfers run strictly one after another, each waiting for its answer, so this
        // measures round trips and not throughput. The first failure ends the command without
        // printing any figures.
        for (int i = 0; i < mOptions.repeat; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (!mSession.transfer(frame, answer))
                return failed();
            // Nanoseconds to milliseconds: 2500000 becomes 2.5. The time covers sending, the
            // server's work and the wait for the answer.
            samples.append(double(timer.nsecsElapsed()) / 1e6);
        }
        // Every repetition overwrites answer, so the one printed is the last.
        out() << spacedHex(answer) << '\n';
        if (mOptions.repeat > 1) {
            const LatencyFigures f = latencyFigures(samples);
            out() << QStringLiteral("round trips: %1; latency ms: min %2, median %3, p99 %4, max %5\n")
                         .arg(mOptions.repeat)
                         .arg(f.min, 0, 'f', 3)
                         .arg(f.median, 0, 'f', 3)
                         .arg(f.p99, 0, 'f', 3)
                         .arg(f.max, 0, 'f', 3);
        }
        out().flush();
        return true;
    }

    // Held by reference: the session must outlive this object, as it does in main.
    ClientSession &mSession;
    Options mOptions;
    QString mAttached;
};

// Splits the positional arguments into commands: each command word starts a
// new command, the words after it are its arguments.
QList<QStringList> commandsFromArguments(const QStringList &arguments)
{
    static const QStringList kCommands = {QStringLiteral("list"), QStringLiteral("attach"), QStringLiteral("send"),
                                          QStringLiteral("detach")};
    QList<QStringList> commands;
    for (const QString &argument : arguments) {
        // For example, attach ПС 1 send 01 03 detach gives three commands: attach with two
        // arguments, send with two, and detach with none. A first word that is no command still
        // opens an entry, so run can report it. An argument that equals a command word starts a
        // new command.
        if (kCommands.contains(argument) || commands.isEmpty())
            commands.append(QStringList{argument});
        else
            commands.last().append(argument);
    }
    return commands;
}

} // namespace

// Exit codes: 0 for success, 1 for wrong usage or a failure to connect, exchange keys or get a
// login answer, 2 for a refused login or a failed command.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brumo-client"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Client of the user port: logs in, lists objects, attaches to one and exchanges Modbus RTU frames.\n"
        "Commands: list | attach <object> | send <hex> | detach [<object>]; "
        "without commands they are read from standard input."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Server address."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("User port of the server."),
                                        QStringLiteral("port"));
    const QCommandLineOption loginOption(QStringLiteral("login"), QStringLiteral("Login."), QStringLiteral("login"));
    const QCommandLineOption passwordEnvOption(
        QStringLiteral("password-env"),
        QStringLiteral("Environment variable holding the password (default BRUMO_PASSWORD); "
                       "without it the password is asked for."),
        QStringLiteral("name"), QStringLiteral("BRUMO_PASSWORD"));
    const QCommandLineOption crcOption(QStringLiteral("crc"),
                                       QStringLiteral("Append the CRC-16/MODBUS to every frame sent."));
    const QCommandLineOption repeatOption(
        QStringLiteral("repeat"),
        QStringLiteral("Send every frame N times and print round-trip latency (min, median, p99, max)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Answer wait in milliseconds (default 15000)."),
                                           QStringLiteral("ms"), QStringLiteral("15000"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"),
        QStringLiteral("Connect with TLS (wss://), for a server whose user port has a certificate."));
    const QCommandLineOption caOption(
        QStringLiteral("ca"),
        QStringLiteral("With --tls: trust the certificates in this PEM file (the site's certificate or "
                       "the authority that signed it) instead of the system's authorities."),
        QStringLiteral("file"));
    parser.addOptions({hostOption, portOption, loginOption, passwordEnvOption, crcOption, repeatOption, timeoutOption,
                       tlsOption, caOption});
    parser.addPositionalArgument(QStringLiteral("commands"), QStringLiteral("Commands to run in order."),
                                 QStringLiteral("[command [argument]]..."));
    parser.process(app);

    bool portOk = false;
    // There is no default port, so leaving the option out makes the conversion fail and leads to
    // the usage text.
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool repeatOk = false;
    Options options;
    options.appendCrc = parser.isSet(crcOption);
    options.repeat = parser.value(repeatOption).toInt(&repeatOk);
    bool timeoutOk = false;
    const int timeoutMs = parser.value(timeoutOption).toInt(&timeoutOk);
    // The upper port limit matters because the value is narrowed to 16 bits later: 65537 would
    // silently become 1. A --ca without --tls is refused, since the file would have no effect on a
    // plain connection.
    if (!portOk || port == 0 || port > 65535 || !parser.isSet(loginOption) || !repeatOk || options.repeat < 1 ||
        !timeoutOk || timeoutMs < 1 || (parser.isSet(caOption) && !parser.isSet(tlsOption))) {
        err() << "usage: brumo-client --port <port> --login <login> [options] [commands]\n";
        err().flush();
        return 1;
    }

    // A variable that is set but empty is treated like a missing one and leads to the prompt.
    QString password = qEnvironmentVariable(parser.value(passwordEnvOption).toLocal8Bit().constData());
    if (password.isEmpty())
        password = promptPassword();

    // The session runs event loops and timers, so it is created after the application object and
    // destroyed before it.
    ClientSession session(timeoutMs);
    if (parser.isSet(tlsOption) && !session.useTls(parser.value(caOption))) {
        err() << session.errorText() << '\n';
        err().flush();
        return 1;
    }
    QString answer;
    // The order is the protocol's order, and short-circuiting stops at the first failed step, so
    // errorText still holds that step's reason.
    if (!session.open(parser.value(hostOption), quint16(port)) || !session.exchangeKey() ||
        !session.login(parser.value(loginOption), passwordDigest(password), answer)) {
        err() << session.errorText() << '\n';
        err().flush();
        return 1;
    }
    // Only the digest was needed, so this string is overwritten as soon as the login call is over.
    password.fill(QLatin1Char(' '));
    // The exchange itself worked; the answer now tells whether the server accepted the login.
    if (answer != QLatin1String("ok")) {
        err() << answer << '\n';
        err().flush();
        return 2;
    }

    Commands commands(session, options);
    int result = 0;
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        for (const QStringList &command : commandsFromArguments(positional)) {
            // Commands given as arguments stop at the first failure, because later ones usually
            // depend on earlier ones: a send makes little sense after a failed attach.
            if (!commands.run(command)) {
                result = 2;
                break;
            }
        }
    } else {
        std::string line;
        for (;;) {
            // The prompt appears only when a person is typing, which keeps the output of a piped
            // run free of it.
            if (isatty(STDIN_FILENO)) {
                std::fputs("brumo> ", stdout);
                std::fflush(stdout);
            }
            // End of input ends the session normally, just like quit.
            if (!std::getline(std::cin, line))
                break;
            const QStringList words =
                QString::fromStdString(line).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (words.isEmpty())
                continue;
            if (words.first() == QLatin1String("quit") || words.first() == QLatin1String("exit"))
                break;
            // Unlike commands given as arguments, a failed line does not end the loop, so a typing
            // mistake costs nothing. The exit code stays 2 even if later commands succeed.
            if (!commands.run(words))
                result = 2;
        }
    }
    session.close();
    return result;
}
