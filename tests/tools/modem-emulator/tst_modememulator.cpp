// The brumo-modem-emulator program as a field engineer runs it: usage text,
// option errors, several modems from one process against a server on
// loopback, and a clean exit on SIGINT and SIGTERM.

#include "identificationmodem.h"
#include "tcpserver.h"

#include "../../modem/queuedspy.h"
#include <QProcess>

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// Runs the built emulator as a child process and judges it from outside, by exit code, output
// streams and the connections a real server in this process sees.
class TstModemEmulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usage();
    void optionErrors_data();
    void optionErrors();
    void modemsAndSignals_data();
    void modemsAndSignals();

private:
    // Returns the program's exit code, or -1 when it did not start, crashed or ran longer than 20
    // seconds. In the case of a failed start or a timeout, out and err are left untouched.
    int run(const QStringList &args, QByteArray *out, QByteArray *err);
};

void TstModemEmulator::initTestCase()
{
    // Signals queued between threads can carry only argument types known to the meta-type system
    // by name.
    qRegisterMetaType<qintptr>("qintptr");
    // A missing program fails here, and Qt Test then skips the other tests instead of letting each
    // fail on its own.
    QVERIFY(QFile::exists(QStringLiteral(BRUMO_MODEM_EMULATOR)));
}

int TstModemEmulator::run(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess process;
    process.start(QStringLiteral(BRUMO_MODEM_EMULATOR), args);
    if (!process.waitForFinished(20000))
        return -1;
    *out = process.readAllStandardOutput();
    *err = process.readAllStandardError();
    // After a crash exitCode() means nothing, so the exit status is checked first.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TstModemEmulator::usage()
{
    QByteArray out, err;
    QCOMPARE(run({QStringLiteral("--help")}, &out, &err), 0);
    for (const char *text : {"Usage:", "--port", "--imei", "--count", "--map", "--plain", "--fault", "wrong-challenge",
                             "silent-check", "dribble", "truncated"})
        QVERIFY2(out.contains(text), text);
    // Neither this option nor --help needs --port, which is otherwise required.
    QCOMPARE(run({QStringLiteral("--print-map")}, &out, &err), 0);
    QVERIFY(out.contains("\"devices\""));
}

// Each row expects the error text to name the offending option or value. Rows about other options
// pass a valid port so that the port is not what gets reported.
void TstModemEmulator::optionErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no port") << QStringList() << QByteArray("--port");
    QTest::newRow("bad port") << QStringList{"--port", "70000"} << QByteArray("--port");
    QTest::newRow("unknown fault") << QStringList{"--port", "1", "--fault", "gremlins"} << QByteArray("gremlins");
    QTest::newRow("count of 0") << QStringList{"--port", "1", "--count", "0"} << QByteArray("--count");
    // Several modems get consecutive IMEIs, which needs a number to count up from.
    QTest::newRow("count with a non-numeric IMEI")
        << QStringList{"--port", "1", "--count", "2", "--imei", "abc"} << QByteArray("--imei");
    QTest::newRow("missing map") << QStringList{"--port", "1", "--map", "/nonexistent/map.json"}
                                 << QByteArray("register map");
}

void TstModemEmulator::optionErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    QByteArray out, err;
    // Exit code 2 stands for an option error, with its message on standard error.
    QCOMPARE(run(args, &out, &err), 2);
    QVERIFY2(err.contains(message), err.constData());
}

void TstModemEmulator::modemsAndSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TstModemEmulator::modemsAndSignals()
{
    QFETCH(int, signalNumber);
    TcpServer server(QStringLiteral("TcpServModems"));
    IdentificationModem ident(&server);
    connect(&server, &TcpServer::newSocket, &ident, &IdentificationModem::create_IdModem);
    // Both spies are attached before the server listens, so no early connection can be missed.
    QueuedSpy connected(&ident, &IdentificationModem::signal_connected_modem);
    QueuedSpy disconnected(&ident, &IdentificationModem::signal_disconnected_modem);
    ident.startThread();
    // Port 0 lets the system pick a free port; serverPort() is therefore read only after
    // StartServer().
    server.setTcpPort(0);
    QVERIFY(server.StartServer());

    // Declared before the process, so the directory is removed only after the QProcess destructor
    // has ended the child.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString map = dir.filePath(QStringLiteral("map.json"));
    QFile file(map);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"driftMs": 50, "devices": [{"address": 9, "registers": [{"register": 0, "step": 1}]}]})");
    // Closing flushes the map to disk before the emulator reads it.
    file.close();

    QProcess emulator;
    emulator.start(QStringLiteral(BRUMO_MODEM_EMULATOR),
                   {QStringLiteral("--port"), QString::number(server.serverPort()), QStringLiteral("--imei"),
                    QStringLiteral("356938035643809"), QStringLiteral("--count"), QStringLiteral("3"),
                    QStringLiteral("--map"), map, QStringLiteral("--plain")});
    QVERIFY(emulator.waitForStarted());
    // The waiting macro keeps this thread's event loop running, which the server needs to accept
    // connections.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 3, 10000);
    QStringList imeis;
    for (const QVariantList &args : connected)
        imeis << args.at(0).toString();
    // The modems may connect in any order. Sorted, the IMEIs end in 809, 810 and 811.
    imeis.sort();
    QCOMPARE(imeis, QStringList({QStringLiteral("356938035643809"), QStringLiteral("356938035643810"),
                                 QStringLiteral("356938035643811")}));

    ::kill(static_cast<pid_t>(emulator.processId()), signalNumber);
    // waitForFinished() would block the event loop, and the server could not notice the modems
    // leaving meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return emulator.state() == QProcess::NotRunning; }, 10000));
    // An unhandled signal would kill the process and show as CrashExit, so a normal exit proves
    // the emulator caught it.
    QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(emulator.exitCode(), 0);
    const QByteArray log = emulator.readAllStandardError();
    QVERIFY2(log.contains("devices 9") && log.contains("plain mode"), log.constData());
    QVERIFY2(log.contains("signal received"), log.constData());
    QTRY_COMPARE(disconnected.count(), 3);

    ident.stopThread();
    // The thread must have ended before ident, a local object, is destroyed.
    QVERIFY(ident.wait(5000));
}

QTEST_GUILESS_MAIN(TstModemEmulator)
#include "tst_modememulator.moc"
