// brumo-modem-emulator: one or more emulated field modems with Modbus RTU
// devices behind them, for trying a server before the hardware exists.

#include "emulatedmodem.h"
#include "modbusdevicesim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
// Links the signal handler to the event loop: the handler writes to end 1 and the notifier in main
// watches end 0. Both are -1 until socketpair() fills them, so the handler must not be installed
// before that.
int gSignalPipe[2] = {-1, -1};

// The byte's value means nothing. Its arrival makes end 0 readable, which wakes the notifier in
// main, and that is where the modems are closed.
extern "C" void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    (void)written;
}

// Writes to standard error, which leaves standard output to --print-map. Also the receiver of each
// modem's logLine signal.
void printLine(const QString &text)
{
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// Ends the program with code 2, for bad options or a failed setup. std::exit does not unwind main,
// so its locals are not destroyed; call this only before modems exist, as main does. [[noreturn]]
// lets the code after a check rely on the checked value.
[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "brumo-modem-emulator: %s\n", text.toLocal8Bit().constData());
    std::exit(2);
}

// IMEI number "first" plus index, zero-padded to the width of "first".
QByteArray nthImei(const QByteArray &first, int index)
{
    // An empty result tells the caller that "first" is not a number; main uses that as its digit
    // check.
    bool ok = false;
    const qulonglong base = first.toULongLong(&ok);
    if (!ok)
        return QByteArray();
    // The padding restores leading zeros lost in the conversion: "007" with index 1 gives 8, then
    // "008". It never shortens, so "99" with index 1 becomes "100", one digit wider.
    return QByteArray::number(base + qulonglong(index)).rightJustified(first.size(), '0');
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brumo-modem-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Emulates field modems for a brumo-server: each connects to the modem port, identifies\n"
                       "with its IMEI, passes the challenge, echoes link checks and answers Modbus RTU\n"
                       "requests (functions 1, 2, 3, 4 read coils, discrete inputs, holding and input\n"
                       "registers; 5, 6, 16 write a coil, a register, several registers) for the devices\n"
                       "of its register map. Requests with a bad CRC or for an unknown device\n"
                       "address get no answer, as on a real line. Logs to standard error; stop with Ctrl+C.\n\n") +
        ModemFaults::help() +
        QStringLiteral("\nRegister map (--map): a JSON object, for example (the built-in map, --print-map):\n"
                       "  {\"driftMs\": 1000, \"devices\": [{\"address\": 1, \"registers\": [\n"
                       "    {\"register\": 0, \"value\": 2300, \"min\": 2250, \"max\": 2350, \"step\": 3}]}]}\n"
                       "Every driftMs each register with a step moves by it, turning at min and max.\n"
                       "A device may also list \"inputRegisters\" (like \"registers\"), \"coils\"\n"
                       "([{\"coil\": 0, \"value\": 1}]) and \"discreteInputs\" ([{\"input\": 0, \"value\": 0}]).\n\n"
                       "Example:\n"
                       "  brumo-modem-emulator --port 5000 --imei 356938035643809 --count 3 --fault late=300"));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Server address (127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Server modem port (required)."),
                                        QStringLiteral("port"));
    const QCommandLineOption imeiOption(QStringLiteral("imei"),
                                        QStringLiteral("IMEI of the (first) modem, 15 digits (356938035643809)."),
                                        QStringLiteral("imei"), QStringLiteral("356938035643809"));
    const QCommandLineOption countOption(QStringLiteral("count"),
                                         QStringLiteral("Number of modems, with consecutive IMEIs (1)."),
                                         QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption mapOption(QStringLiteral("map"), QStringLiteral("Register map JSON file."),
                                       QStringLiteral("file"));
    const QCommandLineOption driftOption(QStringLiteral("drift-ms"),
                                         QStringLiteral("Drift period in ms, 0 for fixed values (from the map)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption plainOption(QStringLiteral("plain"),
                                         QStringLiteral("Plain mode: answer the challenge with the plain-mode "
                                                        "word and exchange data unscrambled."));
    const QCommandLineOption faultOption(QStringLiteral("fault"), QStringLiteral("Switch a fault on (see above)."),
                                         QStringLiteral("name[=value]"));
    const QCommandLineOption reconnectOption(QStringLiteral("reconnect-ms"),
                                             QStringLiteral("Reconnect this long after losing the connection, "
                                                            "0 to stay offline (3000)."),
                                             QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption delayOption(
        QStringLiteral("delay"),
        QStringLiteral("Answer each Modbus request this many ms after it came, like a cellular link "
                       "(%1); 0 answers at once.")
            .arg(EmulatedModem::defaultAnswerDelayMs),
        QStringLiteral("ms"), QString::number(EmulatedModem::defaultAnswerDelayMs));
    const QCommandLineOption printMapOption(QStringLiteral("print-map"),
                                            QStringLiteral("Print the built-in register map and exit."));
    parser.addOptions({hostOption, portOption, imeiOption, countOption, mapOption, driftOption, plainOption,
                       faultOption, reconnectOption, delayOption, printMapOption});
    // Handles --help and unknown options itself by printing a text and ending the process, so the
    // code below sees known options only.
    parser.process(app);

    // Comes before the checks so that it works without --port. The output goes to standard output,
    // ready to be saved, edited and passed back with --map.
    if (parser.isSet(printMapOption)) {
        std::fputs(ModbusDeviceSim::builtInJson().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));
    // Shared by the numeric options below; each toInt() overwrites it, so it has to be tested
    // before the next conversion.
    bool ok = false;
    const int port = parser.value(portOption).toInt(&ok);
    if (!parser.isSet(portOption) || !ok || port < 1 || port > 65535)
        fail(QStringLiteral("--port must be given, 1 to 65535 (see --help)"));
    const int count = parser.value(countOption).toInt(&ok);
    if (!ok || count < 1 || count > 10000)
        fail(QStringLiteral("--count must be 1 to 10000"));
    const int delayMs = parser.value(delayOption).toInt(&ok);
    if (!ok || delayMs < 0)
        fail(QStringLiteral("--delay must be 0 or more"));
    const int reconnectMs = parser.value(reconnectOption).toInt(&ok);
    if (!ok || reconnectMs < 0)
        fail(QStringLiteral("--reconnect-ms must be 0 or more"));
    const QByteArray firstImei = parser.value(imeiOption).toLatin1();
    // A single modem may use any non-empty text, since it is sent through unchanged. Several
    // modems need a number to count up from, which index 0 tries out here.
    if (firstImei.isEmpty() || (count > 1 && nthImei(firstImei, 0).isEmpty()))
        fail(QStringLiteral("--imei must be digits when --count is above 1"));

    // Starts from the built-in map; a map given with --map replaces it as a whole and is not
    // merged into it.
    ModbusDeviceSim devices = ModbusDeviceSim::builtIn();
    if (parser.isSet(mapOption)) {
        QString error;
        if (!devices.loadFile(parser.value(mapOption), &error))
            fail(QStringLiteral("register map: ") + error);
    }
    // Applied after the map because loading one sets the period too: a map with "driftMs" 5000 and
    // --drift-ms 0 ends up with 0.
    if (parser.isSet(driftOption)) {
        const int drift = parser.value(driftOption).toInt(&ok);
        if (!ok || drift < 0)
            fail(QStringLiteral("--drift-ms must be 0 or more"));
        devices.setDriftIntervalMs(drift);
    }
    // One set of faults collects every --fault option, so "--fault dribble --fault late=300" asks
    // for both, and each modem gets the same set.
    ModemFaults faults;
    for (const QString &fault : parser.values(faultOption)) {
        QString error;
        if (!faults.apply(fault, &error))
            fail(error + QStringLiteral(" (see --help)"));
    }

    // Must succeed before sigaction() below, or an early signal would make the handler write to
    // descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        fail(QStringLiteral("cannot create the signal socket pair"));
    // Nothing is delivered until the event loop runs. A signal during startup leaves its byte
    // waiting in the socket and is handled once exec() starts.
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls interrupted by the signal resume where the system supports it, instead of
    // failing with EINTR inside code that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Sole owner of the modems, which get no QObject parent. The lambdas below hold a reference to
    // this vector, so it has to outlive the event loop.
    std::vector<std::unique_ptr<EmulatedModem>> modems;
    for (int i = 0; i < count; ++i) {
        const QByteArray imei = count > 1 ? nthImei(firstImei, i) : firstImei;
        // Each modem keeps its own register map as a member, so a write request to one modem does
        // not show up in another.
        auto modem = std::make_unique<EmulatedModem>(imei, devices);
        modem->setFaults(faults);
        modem->setPlain(parser.isSet(plainOption));
        modem->setReconnectMs(reconnectMs);
        modem->setAnswerDelayMs(delayMs);
        QObject::connect(modem.get(), &EmulatedModem::logLine, &app, printLine);
        // Only without reconnecting: otherwise an offline modem may come back and the program has
        // to keep running.
        if (reconnectMs == 0) {
            QObject::connect(modem.get(), &EmulatedModem::connectionClosed, &app, [&modems] {
                // With three modems, two lost connections still leave one online and the program
                // goes on. When none is connected, the event loop ends with code 1.
                for (const auto &m : modems)
                    if (m->isConnected())
                        return;
                printLine(QStringLiteral("every modem is offline, exiting"));
                QCoreApplication::exit(1);
            });
        }
        modems.push_back(std::move(modem));
    }
    QStringList faultNames = parser.values(faultOption);
    printLine(QStringLiteral("%1 modem(s), devices %2, drift %3 ms, %4, faults: %5")
                  .arg(count)
                  .arg([&] {
                      QStringList list;
                      for (quint8 address : devices.deviceAddresses())
                          list << QString::number(address);
                      return list.join(QLatin1Char(','));
                  }())
                  .arg(devices.driftIntervalMs())
                  .arg(parser.isSet(plainOption) ? QStringLiteral("plain mode") : QStringLiteral("scrambled"))
                  .arg(faultNames.isEmpty() ? QStringLiteral("none") : faultNames.join(QLatin1Char(' '))));
    // Connecting waits until the vector is complete, so the check for offline modems above looks
    // at all of them. The cast loses nothing, as the port was checked to be 1 to 65535.
    for (const auto &modem : modems)
        modem->connectToServer(parser.value(hostOption), static_cast<quint16>(port));

    // Runs in the event loop and not in the signal handler, so logging and closing sockets are
    // allowed here.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        // The byte has to be taken out, or end 0 would stay readable and the notifier would fire
        // again and again.
        const ssize_t got = ::read(gSignalPipe[0], &byte, 1);
        (void)got;
        printLine(QStringLiteral("signal received, closing the connections"));
        for (const auto &modem : modems)
            modem->stop();
        // Comes after the stop calls so that code 0 is the last one set, even if a closing
        // connection asked for code 1 on the way.
        QCoreApplication::exit(0);
    });

    const int code = QCoreApplication::exec();
    // Destroys the modems while the application object still exists, and before the last line, so
    // that "exit" ends the log.
    modems.clear();
    printLine(QStringLiteral("exit"));
    // 0 after a signal, 1 when every modem went offline with reconnecting switched off.
    return code;
}
