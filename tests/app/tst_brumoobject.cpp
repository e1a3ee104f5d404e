/*
 * Drives a BrumoObject directly, with no modem or network: spies record the frames it sends out,
 * and the tests feed answers back through receivedDataFromModem. In the routing tests a user is
 * attached, the state is set to 1 and a request is written. The request number is then read from
 * the fourth argument of signal_writeToModem and handed back with the answer. That number, along
 * with the eight-byte channel tag at the head of the frame, decides whether signal_writeToUser
 * fires. Each test builds its own object, so the tests share no state.
 */
#include "brumoobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself but fills
// the table for the slot of the same name.
class tst_BrumoObject : public QObject
{
    Q_OBJECT
private slots:
    void userRequestIsTaggedWithAnswerSize_data();
    void userRequestIsTaggedWithAnswerSize();
    void answersAreRoutedByTag_data();
    void answersAreRoutedByTag();
    void userHandover();
    void answerReachesOnlyTheAttachmentThatAsked_data();
    void answerReachesOnlyTheAttachmentThatAsked();
    void userRequestsInFlightAreLimited();
    void devicesAreUniqueByNameAndAddress();
    void infoDocument();
    void imeiTextStopsAtZeroByte();
    void iecPollTravelsWithIecTag();
};

void tst_BrumoObject::userRequestIsTaggedWithAnswerSize_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("sizeAnswer");
    // The request asks for 0x000a = 10 registers. A Modbus RTU answer takes 5 bytes of framing
    // plus 2 per register, so 25, and the eight-byte tag makes 33.
    QTest::newRow("read 10 registers") << QByteArray::fromHex("01030000000ac5cd") << 33;
    // The answer to a single register write repeats the eight-byte request, so 8 + 8 = 16.
    QTest::newRow("write single register") << QByteArray::fromHex("0106000100030000") << 16;
    // A request that is not eight bytes long gets -1 as its size but is still sent on unchanged,
    // one byte short or one byte over alike.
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
    // No user is attached and the state was not set to 1, yet the frame goes out: writing to the
    // modem signal depends on neither.
    object.writeDataFromUser(request);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("356938035643809"));
    // The tag fills eight bytes, "user" plus four zeros. The zeros are added by count because a
    // plain string literal would end at the first one.
    QCOMPARE(spy.at(0).at(1).toByteArray(), QByteArray("user") + QByteArray(4, '\0') + request);
    QCOMPARE(spy.at(0).at(2).toInt(), sizeAnswer);
}

void tst_BrumoObject::answersAreRoutedByTag_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Expected number of signal_writeToUser emissions, 0 or 1. userData is compared only when it
    // is 1.
    QTest::addColumn<int>("toUser");
    QTest::addColumn<QByteArray>("userData");
    QTest::newRow("user tag with data") << QByteArray("user") + QByteArray(4, '\0') + QByteArray::fromHex("0103020001")
                                        << 1 << QByteArray::fromHex("0103020001");
    // Exactly eight bytes is a complete tag, so the user still gets one signal, with empty data.
    // The four bytes of the next row are too short to hold a tag and are dropped.
    QTest::newRow("user tag alone gives empty data") << QByteArray("user") + QByteArray(4, '\0') << 1 << QByteArray();
    QTest::newRow("shorter than a tag") << QByteArray("user") << 0 << QByteArray();
    // The explicit length 8 keeps the three zeros after "other", so the row tests a full-length
    // tag that is not known, not a short frame.
    QTest::newRow("unknown tag") << QByteArray("other\0\0\0", 8) + QByteArray::fromHex("01") << 0 << QByteArray();
    QTest::newRow("iec104 tag goes to the server")
        << QByteArray("iec104") + QByteArray(2, '\0') + QByteArray("x") << 0 << QByteArray();
}

void tst_BrumoObject::answersAreRoutedByTag()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, toUser);
    QFETCH(QByteArray, userData);
    BrumoObject object;
    // Comes before the login so that the attachment is in force at once, when the request below is
    // written.
    object.setUserAccessAtOnce(true);
    object.setUserAllowed(QStringLiteral("ivanov"));
    // Needed for the request to be owed an answer: in state 0 requests are accepted but not
    // counted as in flight.
    object.setState(1); // its modem is online
    // The frame answers a request of the attached user.
    QSignalSpy toModem(&object, &BrumoObject::signal_writeToModem);
    QVERIFY(object.writeDataFromUser(QByteArray::fromHex("010300000001840a")));
    const quint64 request = toModem.at(0).at(3).toULongLong();
    // Zero is the number of a frame that answers no request, so a real request must carry another
    // one.
    QVERIFY(request != 0);
    QSignalSpy spy(&object, &BrumoObject::signal_writeToUser);
    object.receivedDataFromModem(answer, request);
    QCOMPARE(spy.count(), toUser);
    // The guard keeps at(0) from reading an empty spy in the rows that expect no signal.
    if (toUser) {
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("ivanov"));
        QCOMPARE(spy.at(0).at(1).toByteArray(), userData);
    }
}

// setUserAllowed both attaches and detaches: a login is taken only while nobody is attached, and
// an empty string frees the object.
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

// What happens between anna's request and the modem's frame for it.
enum Between {
    Nothing,
    AnnaDetaches,
    BorisTakesOver,
    // The login is the same but the attachment is new, so comparing logins alone would wrongly let
    // the old answer through.
    AnnaAttachesAgain,
    ModemGone,
    RequestTimedOut, // the frame then comes late, still anna's
    RequestTimedOutThenBoris,
};
// Lets addColumn and QFETCH carry the enum inside a QVariant.
Q_DECLARE_METATYPE(Between)

void tst_BrumoObject::answerReachesOnlyTheAttachmentThatAsked_data()
{
    QTest::addColumn<Between>("between");
    QTest::addColumn<bool>("ownRequest");  // the frame carries anna's request number
    QTest::addColumn<QString>("receiver"); // empty: dropped
    QTest::newRow("answer to the asker") << Nothing << true << QStringLiteral("anna");
    // The test passes 0 as the request number here, so the frame is dropped although anna is
    // attached and waiting.
    QTest::newRow("unnumbered frame") << Nothing << false << QString();
    QTest::newRow("asker detached") << AnnaDetaches << true << QString();
    QTest::newRow("another user attached") << BorisTakesOver << true << QString();
    QTest::newRow("same login, new attachment") << AnnaAttachesAgain << true << QString();
    QTest::newRow("modem went away") << ModemGone << true << QString();
    QTest::newRow("late answer, asker still attached") << RequestTimedOut << true << QStringLiteral("anna");
    QTest::newRow("late answer, another user attached") << RequestTimedOutThenBoris << true << QString();
}

void tst_BrumoObject::answerReachesOnlyTheAttachmentThatAsked()
{
    QFETCH(Between, between);
    QFETCH(bool, ownRequest);
    QFETCH(QString, receiver);
    BrumoObject object;
    object.setUserAccessAtOnce(true);
    object.setUserAllowed(QStringLiteral("anna"));
    object.setState(1); // its modem is online
    QSignalSpy toModem(&object, &BrumoObject::signal_writeToModem);
    QVERIFY(object.writeDataFromUser(QByteArray::fromHex("010300000001840a")));
    const quint64 request = toModem.at(0).at(3).toULongLong();

    switch (between) {
    case Nothing:
        break;
    case AnnaDetaches:
        object.setUserAllowed(QString());
        break;
    case BorisTakesOver:
        // The detach has to come first, because an attached object refuses a second login.
        object.setUserAllowed(QString());
        object.setUserAllowed(QStringLiteral("boris"));
        break;
    case AnnaAttachesAgain:
        object.setUserAllowed(QString());
        object.setUserAllowed(QStringLiteral("anna"));
        break;
    case ModemGone:
        object.setState(0);
        break;
    case RequestTimedOut:
        // An empty frame with the request's number reports that the modem gave up on it. The asker
        // is still remembered, so a late answer can reach her.
        object.receivedDataFromModem(QByteArray(), request);
        break;
    case RequestTimedOutThenBoris:
        object.receivedDataFromModem(QByteArray(), request);
        object.setUserAllowed(QString());
        object.setUserAllowed(QStringLiteral("boris"));
        break;
    }

    // Created after the switch, so it counts just what the two frames below cause.
    QSignalSpy toUser(&object, &BrumoObject::signal_writeToUser);
    const QByteArray frame = userChannelTag() + QByteArray::fromHex("0103020007f986");
    object.receivedDataFromModem(frame, ownRequest ? request : 0);
    // Never twice: the same number again reaches nobody.
    object.receivedDataFromModem(frame, ownRequest ? request : 0);
    // Two identical frames were handed in, so a count of 1 also proves that the first one used the
    // number up.
    QCOMPARE(toUser.count(), receiver.isEmpty() ? 0 : 1);
    if (!receiver.isEmpty()) {
        QCOMPARE(toUser.at(0).at(0).toString(), receiver);
        QCOMPARE(toUser.at(0).at(1).toByteArray(), QByteArray::fromHex("0103020007f986"));
    }
}

void tst_BrumoObject::userRequestsInFlightAreLimited()
{
    BrumoObject object;
    object.setUserAccessAtOnce(true);
    object.setUserAllowed(QStringLiteral("anna"));
    object.setState(1); // its modem is online
    object.setMaxUserRequestsInFlight(3);
    QSignalSpy toModem(&object, &BrumoObject::signal_writeToModem);
    const QByteArray request = QByteArray::fromHex("010300000001840a");
    QVERIFY(object.writeDataFromUser(request));
    QVERIFY(object.writeDataFromUser(request));
    QVERIFY(object.writeDataFromUser(request));
    // With a limit of 3 the fourth request is refused with false, and the count of 3 below shows
    // that nothing was sent for it.
    QVERIFY(!object.writeDataFromUser(request));
    QCOMPARE(toModem.count(), 3);
    // An answer, and a request the modem gave up on, free their places.
    object.receivedDataFromModem(userChannelTag() + QByteArray::fromHex("0103020007f986"),
                                 toModem.at(0).at(3).toULongLong());
    object.receivedDataFromModem(QByteArray(), toModem.at(1).at(3).toULongLong());
    // Three were sent, one was answered and one was given up: 3 - 2 = 1. Two more fit before the
    // limit is reached again.
    QCOMPARE(object.userRequestsInFlight(), 1);
    QVERIFY(object.writeDataFromUser(request));
    QVERIFY(object.writeDataFromUser(request));
    QVERIFY(!object.writeDataFromUser(request));
    // A new attachment starts with nothing in flight.
    object.setUserAllowed(QString());
    object.setUserAllowed(QStringLiteral("boris"));
    QCOMPARE(object.userRequestsInFlight(), 0);
    QVERIFY(object.writeDataFromUser(request));
    // Without its modem, requests go nowhere and are owed nothing.
    object.setState(0);
    // Five accepted requests exceed the limit of 3, which works because none of them is counted
    // while the state is 0.
    for (int i = 0; i < 5; ++i)
        QVERIFY(object.writeDataFromUser(request));
    QCOMPARE(object.userRequestsInFlight(), 0);
}

void tst_BrumoObject::devicesAreUniqueByNameAndAddress()
{
    BrumoObject object;
    QVERIFY(object.addDevice(QStringLiteral("РЗА-1"), 1));
    // Either clash alone is enough to refuse a device: here the address is taken, on the next line
    // the name. The size of 2 below shows that refused devices leave nothing behind.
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
    // The default of -1 tells a missing "state" key from a real state of 0.
    QCOMPARE(info.value("state").toInt(-1), 0);
    const QJsonArray devices = info.value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.at(0).toObject().value("name").toString(), QStringLiteral("Терминал"));
    // toInt() gives 0 for a JSON string, so this also checks that the address is written as a
    // number. The IMEI above must be a string in the same way.
    QCOMPARE(devices.at(0).toObject().value("modbusRTUAddr").toInt(), 17);
}

void tst_BrumoObject::imeiTextStopsAtZeroByte()
{
    BrumoObject object;
    // Five digits, a zero byte and two more digits make 8 bytes. The length is passed so that the
    // part after the zero really gets into the object.
    object.setModemIMEI(QByteArray("12345\0"
                                   "99",
                                   8));
    QCOMPARE(object.imeiText(), QStringLiteral("12345"));
}

void tst_BrumoObject::iecPollTravelsWithIecTag()
{
    // The server thread's requests reach the modem with the IEC 104 tag and
    // the tag's length added to the expected answer size, handed on in the
    // thread that sent them (no event loop on the way).
    BrumoObject object;
    object.setModemIMEI("42");
    QSignalSpy spy(&object, &BrumoObject::signal_writeToModem);
    const QByteArray request = QByteArray::fromHex("0103000000020000");
    emit object.iecServer().signal_sendData(request);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toByteArray(), iec104ChannelTag() + request);
    // The request reads 2 registers, so the answer is 5 + 2 * 2 = 9 bytes, plus 8 for the tag.
    QCOMPARE(spy.at(0).at(2).toInt(), 9 + 8);
}

// Starts a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_BrumoObject)
#include "tst_brumoobject.moc"
