// TLS of the user port: the certificate and key files, the same login
// dialogue over wss://, and clients that must not get through.

#include "../modem/queuedspy.h"
#include "testcertificate.h"
#include "userlinkfixture.h"
#include "usertls.h"

#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The login is Cyrillic, so the dialogue has to carry non-ASCII text through the encrypted link.
const QString kLogin = QStringLiteral("иванов");
// Used only through passwordDigest, both when the user is added and when the client logs in, so
// the two sides compare equal digests.
const QString kPassword = QStringLiteral("пароль-1");
} // namespace

// The key pairs are made once in initTestCase and shared by the test slots, while each server is a
// local of its test and takes no state from another. Two tests call loadUserTlsConfiguration on
// its own; the other three give its result to a running server and connect real clients.
class tst_UserTls : public QObject
{
    Q_OBJECT

private:
    // Holds the certificate and key files made here and is removed with the test object, so the
    // paths kept in site and other are good only while it lives.
    QTemporaryDir dir;
    TestCertificate site;
    TestCertificate other; // a certificate the clients do not trust

    // An unreadable file gives an empty array, the same as an empty file.
    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // The QFile is destroyed on return, which flushes and closes it, so the caller can hand
        // the path on at once. The path comes back even if the file could not be opened.
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole test class, not just this function.
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        QVERIFY(dir.isValid());
        QVERIFY(site.make(dir.path(), QStringLiteral("site")));
        QVERIFY(other.make(dir.path(), QStringLiteral("other")));
    }

    void loadsCertificateAndKey_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("ec") << QStringLiteral("ec");
        QTest::newRow("rsa") << QStringLiteral("rsa");
    }
    void loadsCertificateAndKey()
    {
        QFETCH(QString, algorithm);
        TestCertificate made;
        // The base name is load-ec or load-rsa, distinct from site and other in the same
        // directory.
        QVERIFY(made.make(dir.path(), QStringLiteral("load-") + algorithm, algorithm));
        QSslConfiguration tls;
        // An empty string means success; otherwise the text is the reason for the refusal.
        QCOMPARE(loadUserTlsConfiguration(made.certificatePath, made.privateKeyPath, &tls), QString());
        QCOMPARE(tls.localCertificate(), QSslCertificate::fromPath(made.certificatePath).value(0));
        QVERIFY(!tls.privateKey().isNull());
    }

    // Each unusable pair is refused with a reason that names the file and
    // never shows the key.
    void refusesUnusableFiles_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        // A fragment that the error must contain, not the whole message.
        QTest::addColumn<QString>("reason");
        const QByteArray keyPem = fileBytes(site.privateKeyPath);
        QTest::newRow("no certificate file")
            << dir.filePath("missing.crt") << site.privateKeyPath << "cannot read the certificate file";
        QTest::newRow("no key file") << site.certificatePath << dir.filePath("missing.key")
                                     << "cannot read the private key file";
        // The file exists and can be read, so this row gets past the read error and fails on its
        // content.
        QTest::newRow("key named as certificate")
            << site.privateKeyPath << site.privateKeyPath << "no certificate in the file";
        QTest::newRow("certificate named as key") << site.certificatePath << site.certificatePath << "no private key";
        QTest::newRow("garbage key") << site.certificatePath << writeFile("garbage.key", "not a key\n")
                                     << "no private key";
        QTest::newRow("empty key path") << site.certificatePath << QString() << "both needed";
        QTest::newRow("empty certificate path") << QString() << site.privateKeyPath << "both needed";
    }
    void refusesUnusableFiles()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QSslConfiguration tls;
        const QString error = loadUserTlsConfiguration(certificate, key, &tls);
        QVERIFY2(error.contains(reason), qPrintable(error));
        const QByteArray keyPem = fileBytes(site.privateKeyPath);
        // The PEM body is checked line by line, so even one leaked line fails the test. Short
        // pieces are left out: the text after the final newline is empty, and contains() is true
        // for an empty needle.
        for (const QByteArray &line : keyPem.split('\n')) {
            if (line.size() > 8 && !line.startsWith("-----"))
                QVERIFY(!error.toLatin1().contains(line));
        }
        // The loop passes over the "-----" lines, so the header is looked for here. The match is
        // case-sensitive, so the expected "no private key" does not trip it.
        QVERIFY(!error.contains(QStringLiteral("PRIVATE KEY")));
    }

    // The whole login dialogue over wss://: the same messages as over ws://.
    void loginOverTls()
    {
        QSslConfiguration tls;
        QCOMPARE(loadUserTlsConfiguration(site.certificatePath, site.privateKeyPath, &tls), QString());
        // Declared after tls, so the server is destroyed before the configuration it was given a
        // pointer to.
        UserLinkServer server(WebServer::MaxSocketIds, &tls);
        QVERIFY(server.waitListening());
        QVERIFY(server.idUser.addUser(kLogin, passwordDigest(kPassword)).isEmpty());

        TestUserClient client;
        client.scheme = QStringLiteral("wss");
        // Set before the connection is opened, because the TLS handshake uses the configuration in
        // force when it starts.
        client.socket.setSslConfiguration(site.clientConfiguration());
        QVERIFY(client.handshake(server.port(), QByteArray("tls-key")));
        QCOMPARE(client.login(kLogin, passwordDigest(kPassword)), QStringLiteral("ok"));
        // Shows that the login really ran over TLS with this certificate; a plain connection has a
        // null peer certificate.
        QCOMPARE(client.socket.sslConfiguration().peerCertificate(),
                 QSslCertificate::fromPath(site.certificatePath).value(0));
    }

    // A plain client, and a TLS client that does not trust the certificate,
    // never reach the protocol; a trusting client still does afterwards.
    void untrustedAndPlainClientsGetNoOffer()
    {
        QSslConfiguration tls;
        QCOMPARE(loadUserTlsConfiguration(site.certificatePath, site.privateKeyPath, &tls), QString());
        UserLinkServer server(WebServer::MaxSocketIds, &tls);
        QVERIFY(server.waitListening());
        // Attached before the first client connects, so that the final count covers all three.
        QueuedSpy accepted(&server.webServer, &WebServer::signal_newSocket);

        TestUserClient plain;
        // Opened on the socket directly, since no success is expected. The call returns at once
        // and the attempt proceeds while later waits run the event loop.
        plain.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port())));
        TestUserClient untrusting;
        untrusting.scheme = QStringLiteral("wss");
        // This configuration comes from the other certificate, so verification of the one the
        // server presents fails on the client side.
        untrusting.socket.setSslConfiguration(other.clientConfiguration());
        untrusting.socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(server.port())));
        QTRY_VERIFY_WITH_TIMEOUT(untrusting.socket.state() == QAbstractSocket::UnconnectedState, 15000);
        QVERIFY(untrusting.messages.isEmpty());

        TestUserClient trusting;
        trusting.scheme = QStringLiteral("wss");
        trusting.socket.setSslConfiguration(site.clientConfiguration());
        QVERIFY(trusting.open(server.port()) && trusting.readOffer());
        // Looked at only after the trusting client has its offer, so the server has been serving
        // meanwhile. The plain client may still be connecting, hence "not connected" rather than
        // "unconnected".
        QVERIFY(plain.socket.state() != QAbstractSocket::ConnectedState);
        QVERIFY(plain.messages.isEmpty());
        QCOMPARE(accepted.count(), 1);
    }

    // A client that connects to the wss:// port and never starts TLS is
    // closed after the handshake timeout; the port still serves afterwards,
    // and a client still in its handshake is closed when the server stops.
    void silentClientIsClosed()
    {
        QSslConfiguration tls;
        QCOMPARE(loadUserTlsConfiguration(site.certificatePath, site.privateKeyPath, &tls), QString());
        // A bare WebServer without the login protocol: nobody sends a key offer here, so the
        // trusting client below only opens its connection.
        WebServer server(QStringLiteral("TcpServUsers"), QWebSocketServer::SecureMode);
        server.setSslConfiguration(tls);
        // Port 0 lets the system pick a free one. The real number is known only once the server
        // listens, hence the poll of listeningPort() after the start.
        server.setPort(0);
        // Far below the 10 s waits of the test, so the timeout is what ends the silent connection.
        server.setHandshakeTimeoutMs(300);
        QueuedSpy accepted(&server, &WebServer::signal_newSocket);
        server.startServer();
        QVERIFY(QTest::qWaitFor([&server] { return server.listeningPort() != 0; }, 5000));

        QTcpSocket silent;
        // A bare TCP socket connects and sends nothing, so the server waits for a TLS handshake
        // that never begins.
        silent.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        QVERIFY(silent.waitForConnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 10000);

        TestUserClient trusting;
        trusting.scheme = QStringLiteral("wss");
        trusting.socket.setSslConfiguration(site.clientConfiguration());
        QVERIFY(trusting.open(server.listeningPort()));
        // The silent client was never announced as a new socket: the count is 1, not 2.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 10000);

        // One that connected just before the server stops (accepted and in
        // its TLS handshake, or still in the system's queue) goes with it.
        QTcpSocket pending;
        pending.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        QVERIFY(pending.waitForConnected(10000));
        server.stopServer();
        // Blocks until the server has finished, without running the test's event loop; the pending
        // socket notices the close only in the wait that follows.
        QVERIFY(server.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(pending.state(), QAbstractSocket::UnconnectedState, 10000);
    }
};

// Gives the test a QCoreApplication, whose event loop the sockets need, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_UserTls)
#include "tst_usertls.moc"
