// brumo-client against a user-link server in the test: login, object list,
// attach, frames with CRC, latency figures, refusal texts.

#include "testcertificate.h"
#include "userlinkfixture.h"
#include "usertls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Starts the command-line client as a child process against a server living in the test's own
// thread, then checks its exit code, its printed text and the frame that reached the server.
// init() gives each test a plain server with one account and scripted answers, and the TLS test
// replaces it by calling serve() again. runClient() keeps the event loop turning while the child
// runs, so the scripted slots can answer it. The fake device leaves what it received in lastFrame,
// which the tests read after the client has ended. The tests expect exit code 0 for success, 1 for
// connection and usage errors and 2 for refusals by the server.
class tst_Client : public QObject
{
    Q_OBJECT

private:
    // Owns the sender of all the scripted connections, so replacing or resetting it drops them too
    // and the lambdas' raw iu pointer never outlives its object.
    std::unique_ptr<UserLinkServer> server;
    // init() does not clear this, so a test that wants to prove that no frame arrived has to clear
    // it first.
    QByteArray lastFrame;

    // Runs the client without blocking this thread, which serves the protocol.
    bool runClient(const QStringList &arguments, const QString &password, QByteArray &output, QByteArray &errors,
                   int &exitCode)
    {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The password travels in the child's environment and the arguments only name the
        // variable. The rest of the environment is copied so the client still finds its libraries.
        environment.insert(QStringLiteral("BRUMO_TEST_PASSWORD"), password);
        client.setProcessEnvironment(environment);
        // The port is read on each call, so a test that has replaced the server reaches the new
        // one.
        QStringList all{QStringLiteral("--port"),         QString::number(server->port()),
                        QStringLiteral("--password-env"), QStringLiteral("BRUMO_TEST_PASSWORD"),
                        QStringLiteral("--timeout"),      QStringLiteral("5000")};
        all += arguments;
        // The spy exists before start(), so a very quick exit cannot be missed. Its wait() runs an
        // event loop; QProcess::waitForFinished() would block the thread that has to answer the
        // client.
        QSignalSpy finished(&client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        client.start(QStringLiteral(BRUMO_CLIENT_PATH), all);
        // 30 s leaves room beyond the 5000 ms given to the client. A program that cannot be
        // started emits no finished(), so that case ends here as well, with the output arguments
        // untouched.
        if (!finished.wait(30000))
            return false;
        output = client.readAllStandardOutput();
        errors = client.readAllStandardError();
        exitCode = client.exitCode();
        return true;
    }

    // A server with the account and a scripted object and device.
    void serve(const QSslConfiguration *tls = nullptr)
    {
        // The new server is built before the old one is destroyed, so for a moment both exist.
        server = std::make_unique<UserLinkServer>(WebServer::MaxSocketIds, tls);
        QVERIFY(server->waitListening());
        // addUser() returns an error text, empty on success. The account holds the digest, while
        // the client is given the clear password.
        QVERIFY(server->idUser.addUser(QStringLiteral("оператор"), passwordDigest(QStringLiteral("пароль"))).isEmpty());
        IdentificationUser *iu = &server->idUser;
        connect(iu, &IdentificationUser::signal_get_info_objects, this, [iu](const QString &login) {
            QJsonObject object{{"name", QStringLiteral("Подстанция 1")},
                               {"modemIMEI", "356938035643809"},
                               {"state", 1},
                               {"devices", QJsonArray{QJsonObject{{"modbusRTUAddr", 1}, {"name", "РЗА"}}}}};
            // The object's JSON becomes a string element of the array, so the client has to unwrap
            // two levels of JSON before the names are readable.
            QJsonArray array{bytesToLatin1(QJsonDocument(object).toJson(QJsonDocument::Indented))};
            iu->sendListObjects(-1, login, QJsonDocument(array).toJson(QJsonDocument::Indented));
        });
        connect(iu, &IdentificationUser::signal_connect_to_object, this,
                [iu](const QString &login, const QString &name) {
                    // Only this one name can be attached. Any other gets the refusal, which the
                    // "busy object" row relies on.
                    iu->sendConnectedToObject(-1, login,
                                              name == QStringLiteral("Подстанция 1")
                                                  ? QStringLiteral("ok")
                                                  : QStringLiteral("Объект занят или не в сети"));
                });
        connect(iu, &IdentificationUser::signal_disconnect_from_object, this,
                [iu](const QString &login, const QString &) { iu->sendDisconnectedFromObject(-1, login); });
        // A device that answers register 0 with the value 0x002A.
        connect(iu, &IdentificationUser::signal_received_data_user, this,
                [this, iu](const QString &login, const QByteArray &frame) {
                    // Stored before the answer goes out, so once the client has printed a reply
                    // the test can read the frame without waiting.
                    lastFrame = frame;
                    // The reply is the same whatever was asked: address 1, function 3, two data
                    // bytes, 00 2A, and the two CRC bytes, 7 bytes in all.
                    iu->sendDataUser(-1, login, appendModbusCrc(QByteArray::fromHex("010302002a")));
                });
    }

private slots:
    void init() { serve(); }
    void cleanup() { server.reset(); }

    // With --tls and --ca the client speaks wss:// to a port with a
    // certificate; without --ca it does not trust a self-signed one, and
    // without --tls it cannot talk to that port at all.
    void tlsWithCertificateAuthorityFile()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        QTemporaryDir dir;
        TestCertificate site;
        QVERIFY(site.make(dir.path(), QStringLiteral("site")));
        QSslConfiguration tls;
        QCOMPARE(loadUserTlsConfiguration(site.certificatePath, site.privateKeyPath, &tls), QString());
        serve(&tls);

        QByteArray output, errors;
        int exitCode = -1;
        // The self-signed certificate is its own authority, so the same file serves as the --ca
        // argument.
        QVERIFY(runClient({"--tls", "--ca", site.certificatePath, "--login", "оператор", "attach", "Подстанция 1",
                           "send", "01 03 00 00 00 01"},
                          QStringLiteral("пароль"), output, errors, exitCode));
        QVERIFY2(exitCode == 0, (output + errors).constData());
        // Without --crc the six typed bytes arrive as they are, with no checksum added.
        QCOMPARE(lastFrame, QByteArray::fromHex("010300000001"));
        QVERIFY(QString::fromUtf8(output).contains(
            QString::fromLatin1(appendModbusCrc(QByteArray::fromHex("010302002a")).toHex(' '))));

        // Cleared so that the last check covers all three failing runs below.
        lastFrame.clear();
        QVERIFY(
            runClient({"--tls", "--login", "оператор", "list"}, QStringLiteral("пароль"), output, errors, exitCode));
        QCOMPARE(exitCode, 1);
        QVERIFY2(errors.contains("cannot connect"), errors.constData());
        QVERIFY(runClient({"--login", "оператор", "list"}, QStringLiteral("пароль"), output, errors, exitCode));
        QCOMPARE(exitCode, 1);
        // --ca without --tls is a usage error, not an option that is silently ignored.
        QVERIFY(runClient({"--ca", site.certificatePath, "--login", "оператор", "list"}, QStringLiteral("пароль"),
                          output, errors, exitCode));
        QCOMPARE(exitCode, 1);
        QVERIFY(errors.contains("usage"));
        QVERIFY(lastFrame.isEmpty());
    }

    void listAttachSendDetach()
    {
        QByteArray output, errors;
        int exitCode = -1;
        QVERIFY(runClient(
            {"--login", "оператор", "--crc", "list", "attach", "Подстанция 1", "send", "01 03 00 00 00 01", "detach"},
            QStringLiteral("пароль"), output, errors, exitCode));
        QCOMPARE(exitCode, 0);
        const QString text = QString::fromUtf8(output);
        // Unescaped quotes show that the inner JSON string was unwrapped; printed raw, it would
        // contain backslashes.
        QVERIFY2(text.contains(QStringLiteral("\"name\": \"Подстанция 1\"")), output.constData());
        QVERIFY(text.contains(QStringLiteral("\"modbusRTUAddr\": 1")));
        // The line breaks make "ok" a line of its own, so the letters inside other text do not
        // count.
        QVERIFY(text.contains(QStringLiteral("\nok\n")));
        // With --crc the client adds the checksum itself: 01 03 00 00 00 01 goes out followed by
        // 84 0A.
        QCOMPARE(lastFrame, appendModbusCrc(QByteArray::fromHex("010300000001")));
        QVERIFY(text.contains(QString::fromLatin1(appendModbusCrc(QByteArray::fromHex("010302002a")).toHex(' '))));
        QVERIFY(text.contains(QStringLiteral("detached")));
    }

    void repeatPrintsLatencyFigures()
    {
        QByteArray output, errors;
        int exitCode = -1;
        // The frame is written without spaces and already carries its CRC, so it must arrive
        // unchanged.
        QVERIFY(
            runClient({"--login", "оператор", "--repeat", "20", "attach", "Подстанция 1", "send", "010300000001840a"},
                      QStringLiteral("пароль"), output, errors, exitCode));
        QCOMPARE(exitCode, 0);
        QCOMPARE(lastFrame, QByteArray::fromHex("010300000001840a"));
        const QRegularExpression figures(QStringLiteral(
            "round trips: 20; latency ms: min ([0-9.]+), median ([0-9.]+), p99 ([0-9.]+), max ([0-9.]+)"));
        const QRegularExpressionMatch match = figures.match(QString::fromUtf8(output));
        QVERIFY2(match.hasMatch(), output.constData());
        const double min = match.captured(1).toDouble();
        const double median = match.captured(2).toDouble();
        const double p99 = match.captured(3).toDouble();
        const double max = match.captured(4).toDouble();
        // Only the order of the figures is checked, since their size depends on the machine.
        QVERIFY(min <= median && median <= p99 && p99 <= max);
    }

    // The server's texts are printed as sent.
    void refusalsPrintServerText_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password") << QStringLiteral("неверно") << QStringList{"list"}
                                        << QStringLiteral("Неверный логин или пароль");
        QTest::newRow("busy object") << QStringLiteral("пароль") << QStringList{"attach", "Другой"}
                                     << QStringLiteral("Объект занят или не в сети");
    }
    void refusalsPrintServerText()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, commands);
        QFETCH(QString, text);
        QByteArray output, errors;
        int exitCode = -1;
        QVERIFY(runClient(QStringList{"--login", "оператор"} + commands, password, output, errors, exitCode));
        QCOMPARE(exitCode, 2);
        // Both streams are searched, so the test does not fix which of them carries the refusal.
        QVERIFY2(QString::fromUtf8(output + errors).contains(text), (output + errors).constData());
    }
};

QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
