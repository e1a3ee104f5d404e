#include "brumoobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

class tst_BrumoObject : public QObject
{
    Q_OBJECT
private slots:
    void userRequestIsTaggedWithAnswerSize_data();
    void userRequestIsTaggedWithAnswerSize();
    void answersAreRoutedByTag_data();
    void answersAreRoutedByTag();
    void userHandover();
    void devicesAreUniqueByNameAndAddress();
    void infoDocument();
    void imeiTextStopsAtZeroByte();
    void iecPollTravelsWithIecTag();
};

void tst_BrumoObject::userRequestIsTaggedWithAnswerSize_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("sizeAnswer");
    QTest::newRow("read 10 registers") << QByteArray::fromHex("01030000000ac5cd") << 33;
    QTest::newRow("write single register") << QByteArray::fromHex("0106000100030000") << 16;
    QTest::newRow("7 bytes") << QByteArray::fromHex("01030000000ac5") << -1;
    QTest::newRow("9 bytes") << QByteArray::fromHex("01030000000ac5cd00") << -1;
}

void tst_BrumoObject::userRequestIsTaggedWithAnswerSize()
{
    QFETCH(QByteArray, request);
    QFETCH(int, sizeAnswer);
    BrumoObject object;
    object.setModemIMEI("356938035643809");
    QSignalSpy spy(&object, &BrumoObject::signal_writeToModem);
    object.writeDataFromUser(request);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("356938035643809"));
    QCOMPARE(spy.at(0).at(1).toByteArray(), QByteArray("user") + QByteArray(4, '\0') + request);
    QCOMPARE(spy.at(0).at(2).toInt(), sizeAnswer);
}

void tst_BrumoObject::answersAreRoutedByTag_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("toUser");
    QTest::addColumn<QByteArray>("userData");
    QTest::newRow("user tag with data") << QByteArray("user") + QByteArray(4, '\0') + QByteArray::fromHex("0103020001")
                                        << 1 << QByteArray::fromHex("0103020001");
    QTest::newRow("user tag alone gives empty data") << QByteArray("user") + QByteArray(4, '\0') << 1 << QByteArray();
    QTest::newRow("shorter than a tag") << QByteArray("user") << 0 << QByteArray();
    QTest::newRow("unknown tag") << QByteArray("other\0\0\0", 8) + QByteArray::fromHex("01") << 0 << QByteArray();
    QTest::newRow("iec104 tag goes to the server") << QByteArray("iec104") + QByteArray(2, '\0') + QByteArray("x") << 0
                                                  << QByteArray();
}

void tst_BrumoObject::answersAreRoutedByTag()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, toUser);
    QFETCH(QByteArray, userData);
    BrumoObject object;
    object.setUserAccessAtOnce(true);
    object.setUserAllowed(QStringLiteral("ivanov"));
    QSignalSpy spy(&object, &BrumoObject::signal_writeToUser);
    object.receivedDataFromModem(answer);
    QCOMPARE(spy.count(), toUser);
    if (toUser) {
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("ivanov"));
        QCOMPARE(spy.at(0).at(1).toByteArray(), userData);
    }
}

void tst_BrumoObject::userHandover()
{
    BrumoObject object;
    object.setUserAccessAtOnce(true);
    object.setUserAllowed(QStringLiteral("first"));
    QCOMPARE(object.getUserAllowed(), QStringLiteral("first"));
    // A second user cannot take an attached object over.
    object.setUserAllowed(QStringLiteral("second"));
    QCOMPARE(object.getUserAllowed(), QStringLiteral("first"));
    // Detach, then another login attaches at once.
    object.setUserAllowed(QString());
    QCOMPARE(object.getUserAllowed(), QString());
    object.setUserAllowed(QStringLiteral("second"));
    QCOMPARE(object.getUserAllowed(), QStringLiteral("second"));
}

void tst_BrumoObject::devicesAreUniqueByNameAndAddress()
{
    BrumoObject object;
    QVERIFY(object.addDevice(QStringLiteral("РЗА-1"), 1));
    QVERIFY(!object.addDevice(QStringLiteral("РЗА-2"), 1));
    QVERIFY(!object.addDevice(QStringLiteral("РЗА-1"), 2));
    QVERIFY(object.addDevice(QStringLiteral("РЗА-2"), 2));
    QCOMPARE(object.devices().size(), 2);
    QCOMPARE(object.devices().at(1).modbusRTUAddr, 2);
}

void tst_BrumoObject::infoDocument()
{
    BrumoObject object;
    object.setName(QStringLiteral("Подстанция №1"));
    object.setModemIMEI("123456");
    object.addDevice(QStringLiteral("Терминал"), 17);
    object.setUserAccessAtOnce(true);
    const QJsonObject info = QJsonDocument::fromJson(object.getInfoObject()).object();
    QCOMPARE(info.value("name").toString(), QStringLiteral("Подстанция №1"));
    QCOMPARE(info.value("modemIMEI").toString(), QStringLiteral("123456"));
    QCOMPARE(info.value("state").toInt(-1), 0);
    const QJsonArray devices = info.value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.at(0).toObject().value("name").toString(), QStringLiteral("Терминал"));
    QCOMPARE(devices.at(0).toObject().value("modbusRTUAddr").toInt(), 17);
}

void tst_BrumoObject::imeiTextStopsAtZeroByte()
{
    BrumoObject object;
    object.setModemIMEI(QByteArray("12345\0" "99", 8));
    QCOMPARE(object.imeiText(), QStringLiteral("12345"));
}

void tst_BrumoObject::iecPollTravelsWithIecTag()
{
    // The server thread's requests reach the modem with the IEC 104 tag and
    // the tag's length added to the expected answer size.
    BrumoObject object;
    object.setModemIMEI("42");
    QSignalSpy spy(&object, &BrumoObject::signal_writeToModem);
    const QByteArray request = QByteArray::fromHex("0103000000020000");
    emit object.iecServer().signal_sendData(request);
    QCOMPARE(spy.count(), 0); // queued: it crosses from the server thread
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toByteArray(), iec104ChannelTag() + request);
    QCOMPARE(spy.at(0).at(2).toInt(), 9 + 8);
}

QTEST_GUILESS_MAIN(tst_BrumoObject)
#include "tst_brumoobject.moc"
