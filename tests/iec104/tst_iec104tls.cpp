// The object's IEC 104 station over TLS with mutual authentication: a master
// with a certificate from the configured authority is served; every other
// master is closed and reported once; TLS settings that cannot be used keep
// the station down. Certificates are made at test time (testpki.h).
#include "iec_60870_5_104.h"
#include "stationsettings.h"

#include "bytes.h"
#include "iecmaster.h"
#include "testpki.h"

#include "../modem/queuedspy.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace iectest;

namespace {

constexpr int kIoa = 100;
constexpr quint16 kRegisterValue = 1234;

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A station with one scaled value (sent spontaneously too) polled from
// holding register 0x10 of device 1; the device answers every read with
// value (in the test's thread).
struct TlsStation
{
    iec_60870_5_104 server;
    quint16 port = freePort();
    QSignalSpy started{&server, &iec_60870_5_104::signal_iecServerStarted};
    QSignalSpy errorStart{&server, &iec_60870_5_104::signal_iecServerErrorStart};
    QueuedSpy tlsRefused{&server, &iec_60870_5_104::signal_tlsRefused};
    QueuedSpy masterRefused{&server, &iec_60870_5_104::signal_masterRefused};
    quint16 value = kRegisterValue;

    explicit TlsStation(const structIec104Settings &settings)
    {
        tagIec104 tag;
        tag.name = QStringLiteral("U");
        tag.addrDevModbusRTU = 1;
        tag.addrModbusRTU = 0x10;
        tag.typeIec104 = TypeIec104_M_ME_NB_1;
        tag.addrIec104 = kIoa;
        tag.typeModbusRTU = TypeModbusUint16;
        tag.useSpont = true;
        server.setStopPauseMs(0);
        server.setSettingsIec104(QStringLiteral("127.0.0.1"), port, {tag});
        server.setStationSettings(settings);
        QObject::connect(&server, &iec_60870_5_104::signal_sendData, &server, [this](const QByteArray &request) {
            QByteArray reply = request.left(2);
            const int count = quint8(request.at(5));
            reply.append(char(2 * count));
            for (int i = 0; i < count; ++i) {
                reply.append(char(value >> 8));
                reply.append(char(value & 0xFF));
            }
            server.addReceivedData(appendModbusCrc(reply));
        });
    }
    ~TlsStation()
    {
        server.requestStop();
        server.wait();
    }
    bool start()
    {
        server.startServer();
        return waitUntil([this]() { return started.count() > 0 || errorStart.count() > 0; }, 20000) &&
               started.count() == 1;
    }
    bool polled() { return server.tags().value(0).quality == 0; }
};

// The reported value of kIoa in the interrogation whose confirmation is at con.
int interrogatedValue(const TestMaster &master, int con)
{
    for (int i = con + 1; i < master.asdus.size(); ++i) {
        for (const InfoObject &io : master.asdus.at(i).objects) {
            if (master.asdus.at(i).cause == 20 && io.ioa == kIoa)
                return int(io.value);
        }
    }
    return -1;
}

bool gotSpontaneous(const TestMaster &master, int value)
{
    for (const Asdu &a : master.asdus) {
        for (const InfoObject &io : a.objects) {
            if (a.cause == 3 && io.ioa == kIoa && int(io.value) == value)
                return true;
        }
    }
    return false;
}

} // namespace

class TestIec104Tls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void masterWithCertificateIsServed();
    void refusedMasters_data();
    void refusedMasters();
    void handshakeWithoutEndIsClosed();
    void addressCheckComesBeforeHandshake();
    void redundancyGroupsOverTls();
    void unusableSettingsKeepStationDown_data();
    void unusableSettingsKeepStationDown();

private:
    structIec104Settings tlsSettings(const QString &certificate = QStringLiteral("station"),
                                     const QString &key = QStringLiteral("station")) const
    {
        structIec104Settings s;
        s.tlsCertificate = mPki.path(certificate + QStringLiteral(".crt"));
        s.tlsPrivateKey = mPki.path(key + QStringLiteral(".key"));
        s.tlsCaCertificates = mPki.path(QStringLiteral("ca.crt"));
        return s;
    }

    QTemporaryDir mDir;
    TestPki mPki;
    QString mOldCurrent;
};

void TestIec104Tls::initTestCase()
{
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(mDir.isValid());
    // The files sit in the working directory's "Config", where relative
    // paths of the settings are taken from.
    QVERIFY(QDir(mDir.path()).mkdir(QStringLiteral("Config")));
    QVERIFY2(mPki.make(mDir.filePath(QStringLiteral("Config"))), qPrintable(mPki.error));
    mOldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(mDir.path()));
}

void TestIec104Tls::cleanupTestCase()
{
    QDir::setCurrent(mOldCurrent);
}

void TestIec104Tls::masterWithCertificateIsServed()
{
    // Relative paths, as an operator writes them, taken from Config/.
    structIec104Settings settings;
    settings.tlsCertificate = QStringLiteral("station.crt");
    settings.tlsPrivateKey = QStringLiteral("station.key");
    settings.tlsCaCertificates = QStringLiteral("ca.crt");
    QCOMPARE(StationSettings::check(settings), QString());
    TlsStation s(settings);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.polled(); }));

    TestMaster master;
    QVERIFY2(master.connectTls(s.port, mPki.masterConfiguration(QStringLiteral("master"))),
             qPrintable(master.errorString()));
    const int con = master.interrogate();
    QVERIFY(con >= 0);
    QCOMPARE(interrogatedValue(master, con), int(kRegisterValue));
    QCOMPARE(s.tlsRefused.count(), 0);
    QCOMPARE(s.masterRefused.count(), 0);
}

void TestIec104Tls::refusedMasters_data()
{
    QTest::addColumn<QString>("certificate"); // the master's; empty: none
    QTest::addColumn<int>("protocol");        // QSsl::SslProtocol; -1: plain TCP
    QTest::newRow("no certificate") << QString() << int(QSsl::TlsV1_2OrLater);
    QTest::newRow("certificate of another authority") << QStringLiteral("stranger") << int(QSsl::TlsV1_2OrLater);
    QTest::newRow("expired certificate") << QStringLiteral("expired") << int(QSsl::TlsV1_2OrLater);
    QTest::newRow("plain TCP") << QStringLiteral("master") << -1;
    QTest::newRow("TLS 1.1") << QStringLiteral("master") << int(QSsl::TlsV1_1);
}

void TestIec104Tls::refusedMasters()
{
    QFETCH(QString, certificate);
    QFETCH(int, protocol);
    TlsStation s(tlsSettings());
    QVERIFY(s.start());

    TestMaster master;
    if (protocol < 0) {
        // STARTDT act in the clear where the station expects a ClientHello.
        QVERIFY(!master.connectTo(s.port));
    } else {
        QSslConfiguration tls = mPki.masterConfiguration(certificate);
        tls.setProtocol(QSsl::SslProtocol(protocol));
        if (protocol == int(QSsl::TlsV1_1)) {
            // OpenSSL 3 offers TLS 1.1 only at security level 0.
            tls.setBackendConfigurationOption("CipherString", "DEFAULT:@SECLEVEL=0");
            tls.setBackendConfigurationOption("MinProtocol", "TLSv1.1");
        }
        QVERIFY(!master.connectTls(s.port, tls));
        if (protocol == int(QSsl::TlsV1_1) && s.tlsRefused.count() == 0 &&
            master.errorString().contains(QLatin1String("no protocols available")))
            QSKIP("this OpenSSL cannot offer TLS 1.1 at all");
    }
    QVERIFY(!master.startedDt);
    QVERIFY(waitUntil([&]() { return s.tlsRefused.count() >= 1 && !master.isConnected(); }, 20000));
    QCOMPARE(s.tlsRefused.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    const QString reason = s.tlsRefused.at(0).at(1).toString();
    QVERIFY(!reason.isEmpty());
    qInfo("%s", qPrintable(reason));

    // A master with a good certificate is served afterwards; by its answer
    // every report of the refused connection has arrived: exactly one.
    TestMaster good;
    QVERIFY(good.connectTls(s.port, mPki.masterConfiguration(QStringLiteral("master"))));
    QVERIFY(good.interrogate() >= 0);
    QCOMPARE(s.tlsRefused.count(), 1);
    QCOMPARE(s.masterRefused.count(), 0);
}

void TestIec104Tls::handshakeWithoutEndIsClosed()
{
    // A peer that connects and says nothing: closed by the handshake timeout
    // (shortened here; the product value is 15 s) and reported once.
    TlsStation s(tlsSettings());
    s.server.setTlsHandshakeTimeoutMs(300);
    QVERIFY(s.start());
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(silent.waitForConnected(5000));
    QVERIFY(waitUntil([&]() { return silent.state() == QAbstractSocket::UnconnectedState; }, 20000));
    QVERIFY(waitUntil([&]() { return s.tlsRefused.count() >= 1; }));
    QCOMPARE(s.tlsRefused.count(), 1);
    QVERIFY(s.tlsRefused.at(0).at(1).toString().contains(QLatin1String("not completed")));
}

void TestIec104Tls::addressCheckComesBeforeHandshake()
{
    // A master not among the allowed ones is closed as soon as it is
    // accepted, even with a good certificate: no handshake, so no TLS report.
    structIec104Settings settings = tlsSettings();
    settings.allowedMasters = QStringList{QStringLiteral("10.0.0.0/8")};
    TlsStation s(settings);
    QVERIFY(s.start());
    TestMaster master;
    QVERIFY(!master.connectTls(s.port, mPki.masterConfiguration(QStringLiteral("master"))));
    QVERIFY(waitUntil([&]() { return s.masterRefused.count() == 1 && !master.isConnected(); }));
    QCOMPARE(s.tlsRefused.count(), 0);
}

void TestIec104Tls::redundancyGroupsOverTls()
{
    // Two groups that both list the loopback: the first master joins the
    // first group, the second the other (in one group the second STARTDT
    // would take over and close the first); both get every change.
    structIec104Settings settings = tlsSettings();
    settings.redundancyGroups = {QStringList{QStringLiteral("127.0.0.1")}, QStringList{QStringLiteral("127.0.0.1")}};
    TlsStation s(settings);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.polled(); }));
    TestMaster first;
    TestMaster second;
    QVERIFY(first.connectTls(s.port, mPki.masterConfiguration(QStringLiteral("master"))));
    QVERIFY(second.connectTls(s.port, mPki.masterConfiguration(QStringLiteral("master"))));
    s.value = 4321;
    QVERIFY(waitUntil([&]() { return gotSpontaneous(first, 4321) && gotSpontaneous(second, 4321); }));
    QVERIFY(first.isConnected());
    QVERIFY(second.isConnected());
    QCOMPARE(s.tlsRefused.count(), 0);
}

void TestIec104Tls::unusableSettingsKeepStationDown_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("authorities");
    QTest::addColumn<QString>("problem"); // the start of check()'s text
    const QString cfg = mPki.path(QString());
    QTest::newRow("certificate only") << cfg + "station.crt" << QString() << QString()
                                      << QStringLiteral("Для TLS нужны все три файла");
    QTest::newRow("no authorities") << cfg + "station.crt" << cfg + "station.key" << QString()
                                    << QStringLiteral("Для TLS нужны все три файла");
    QTest::newRow("missing key file") << cfg + "station.crt" << cfg + "absent.key" << cfg + "ca.crt"
                                      << QStringLiteral("Не удалось прочитать файл \"") + cfg + "absent.key\"";
    QTest::newRow("missing relative file")
        << "station.crt"
        << "station.key"
        << "Config/ca.crt" << QStringLiteral("Не удалось прочитать файл \"Config/ca.crt\"");
    QTest::newRow("key of another certificate") << cfg + "station.crt" << cfg + "master.key" << cfg + "ca.crt"
                                                << QStringLiteral("Закрытый ключ не соответствует сертификату");
    QTest::newRow("encrypted key") << cfg + "station.crt" << cfg + "encrypted.key" << cfg + "ca.crt"
                                   << QStringLiteral("Закрытый ключ в файле \"") + cfg + "encrypted.key\" зашифрован";
    QTest::newRow("key file as certificate") << cfg + "station.key" << cfg + "station.key" << cfg + "ca.crt"
                                             << QStringLiteral("В файле \"") + cfg + "station.key\" нет сертификата";
    QTest::newRow("expired station certificate")
        << cfg + "expired.crt" << cfg + "expired.key" << cfg + "ca.crt"
        << QStringLiteral("Срок действия сертификата станции истёк 2002-01-01");
    QTest::newRow("station certificate not valid yet") << cfg + "future.crt" << cfg + "future.key" << cfg + "ca.crt"
                                                       << QStringLiteral("Сертификат станции действует только с ");
    QTest::newRow("no certificate among the authorities")
        << cfg + "station.crt" << cfg + "station.key" << cfg + "station.key"
        << QStringLiteral("В файле \"") + cfg + "station.key\" нет сертификатов центров";
}

void TestIec104Tls::unusableSettingsKeepStationDown()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, authorities);
    QFETCH(QString, problem);
    if (QTest::currentDataTag() == QLatin1String("encrypted key") && !QFile::exists(mPki.path("encrypted.key"))) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("pkey"), QStringLiteral("-in"), mPki.path("station.key"),
                       QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:station"),
                       QStringLiteral("-out"), mPki.path("encrypted.key")});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    }
    structIec104Settings settings;
    settings.tlsCertificate = certificate;
    settings.tlsPrivateKey = key;
    settings.tlsCaCertificates = authorities;
    const QString found = StationSettings::check(settings);
    QVERIFY2(found.startsWith(problem), qPrintable(found));
    // Nothing of a key file ever shows in the text.
    QVERIFY(!found.contains(QLatin1String("PRIVATE KEY")));

    TlsStation s(settings);
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.errorStart.count() == 1; }, 20000));
    QCOMPARE(s.started.count(), 0);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(!probe.waitForConnected(2000));
}

QTEST_GUILESS_MAIN(TestIec104Tls)
#include "tst_iec104tls.moc"
