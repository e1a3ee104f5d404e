/*
 * Checks the byte helpers for Modbus frames and text against tables of worked values. Qt Test runs
 * each slot that has a partner named with "_data" once per row of that table, and the slot fetches
 * its columns by name, so names and types must agree on both sides. The conversions are checked in
 * both directions and the XOR is undone by a second pass, so the two halves of a pair must change
 * together. The tests share no state and can run in any order.
 */
#include "bytes.h"

#include <QtTest>

class tst_Bytes : public QObject
{
    Q_OBJECT
private slots:
    void answerSize_data();
    void answerSize();
    void xorWithKey_data();
    void xorWithKey();
    void xorTwiceRestores();
    void latin1RoundTrip();
    void utf16Be_data();
    void utf16Be();
    void crc_data();
    void crc();
};

// The expected value is the length of the whole reply, or -1 for a request whose reply length is
// not known. A register read answers with 5 bytes of address, function, byte count and CRC plus 2
// per register: 5 + 2 * 10 = 25. Many rows end in 0000 instead of a real CRC, so the size must not
// depend on a matching one.
void tst_Bytes::answerSize_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("expected");
    QTest::newRow("read 10 registers") << QByteArray::fromHex("0103000000"
                                                              "0a"
                                                              "c5cd")
                                       << 25;
    QTest::newRow("read 1 register") << QByteArray::fromHex("0103000000010000") << 7;
    QTest::newRow("read 0x7D registers") << QByteArray::fromHex("010300000"
                                                                "07d0000")
                                         << 255;
    // The quantity here is 0x0102, and for registers only the low byte counts: 5 + 2 * 2 = 9.
    QTest::newRow("quantity high byte ignored") << QByteArray::fromHex("0103000001020000") << 9;
    QTest::newRow("write single register") << QByteArray::fromHex("0106000100030000") << 8;
    QTest::newRow("function 16") << QByteArray::fromHex("0110000100030000") << -1;
    QTest::newRow("read 0x7D input registers") << QByteArray::fromHex("010400000"
                                                                      "07d0000")
                                               << 255;
    // Coils are packed eight to a byte and rounded up: 1 and 8 coils both take one data byte (5 +
    // 1 = 6), while 9 need two (7).
    QTest::newRow("read 1 coil") << QByteArray::fromHex("0101000000010000") << 6;
    QTest::newRow("read 8 coils") << QByteArray::fromHex("0101000000080000") << 6;
    QTest::newRow("read 9 discrete inputs") << QByteArray::fromHex("0102000000090000") << 7;
    // 0x07D0 is 2000 coils, or 250 data bytes, and 5 + 250 = 255. The low byte alone (0xD0 = 208
    // coils) would give 31.
    QTest::newRow("read 2000 coils: the whole quantity counts") << QByteArray::fromHex("01010000"
                                                                                       "07d0"
                                                                                       "0000")
                                                                << 255;
    QTest::newRow("write single coil") << QByteArray::fromHex("01050001ff000000") << 8;
    // Function 16 is accepted only at its full length: 7 bytes of header, 2 per register and 2 of
    // CRC, here 13. The two rows after this one break the byte count and then the length.
    QTest::newRow("function 16, two registers") << QByteArray::fromHex("0110000100020412345678"
                                                                       "0000")
                                                << 8;
    QTest::newRow("function 16, byte count not 2N") << QByteArray::fromHex("0110000100020312345678"
                                                                           "0000")
                                                    << -1;
    QTest::newRow("function 16, frame cut short") << QByteArray::fromHex("01100001000204123456"
                                                                         "0000")
                                                  << -1;
    QTest::newRow("function 15") << QByteArray::fromHex("010f000100080101"
                                                        "0000")
                                 << -1;
    // Reads have exactly 8 bytes, so one byte fewer or one more gives -1.
    QTest::newRow("7 bytes") << QByteArray::fromHex("01030000000a00") << -1;
    QTest::newRow("9 bytes") << QByteArray::fromHex("0103000000"
                                                    "0a"
                                                    "c5cd00")
                             << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void tst_Bytes::answerSize()
{
    QFETCH(QByteArray, request);
    QFETCH(int, expected);
    QCOMPARE(modbusAnswerSize(request), expected);
}

void tst_Bytes::xorWithKey_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    // An empty key leaves the data as it is; repeating a key of length zero must not end in a
    // division by zero.
    QTest::newRow("empty key") << QByteArray::fromHex("0102ff") << QByteArray() << QByteArray::fromHex("0102ff");
    QTest::newRow("empty data") << QByteArray() << QByteArray::fromHex("aa") << QByteArray();
    // Key bytes 0,1,2,0,1,2,0 over seven data bytes.
    QTest::newRow("3-byte key over 7 bytes") << QByteArray::fromHex("00000000000000") << QByteArray::fromHex("112233")
                                             << QByteArray::fromHex("11223311223311");
    // Only as many key bytes as there are data bytes are used: ff ^ 0f = f0, 00 ^ 0f = 0f.
    QTest::newRow("key longer than data")
        << QByteArray::fromHex("ff00") << QByteArray::fromHex("0f0f0f0f") << QByteArray::fromHex("f00f");
}

void tst_Bytes::xorWithKey()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside the class.
    QCOMPARE(::xorWithKey(data, key), expected);
}

void tst_Bytes::xorTwiceRestores()
{
    QByteArray data;
    // The cast keeps the low 8 bits of i * 7. As 7 is odd, the first 256 steps already produce
    // each byte value once.
    for (int i = 0; i < 300; ++i)
        data.append(static_cast<char>(i * 7));
    const QByteArray key = QByteArray::fromHex("deadbeef01");
    // No key byte is zero, so a pass that did nothing would be caught here, before the double pass
    // could hide it.
    QVERIFY(::xorWithKey(data, key) != data);
    QCOMPARE(::xorWithKey(::xorWithKey(data, key), key), data);
}

void tst_Bytes::latin1RoundTrip()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const QString text = bytesToLatin1(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text.at(0).unicode(), ushort(0));
    QCOMPARE(text.at(255).unicode(), ushort(255));
    QCOMPARE(latin1ToBytes(text), all);
    // Characters above 255 keep only their low byte.
    QCOMPARE(latin1ToBytes(QString(QChar(0x0441))), QByteArray::fromHex("41"));
    QVERIFY(bytesToLatin1(QByteArray()).isEmpty());
}

void tst_Bytes::utf16Be_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("back");
    // Three bytes, 04 41 ff, hold one whole character and half of another. The half is lost, which
    // is why the bytes expected back have a column of their own.
    QTest::newRow("odd last byte dropped")
        << QByteArray::fromHex("0441ff12").left(3) << QString(QChar(0x0441)) << QByteArray::fromHex("0441");
    // Guards against sign extension: E9 taken as a signed char would spill into the high byte and
    // turn U+00E9 into U+FFE9.
    QTest::newRow("low byte above 127") << QByteArray::fromHex("00e904ff") << QString::fromUtf8("é") + QChar(0x04ff)
                                        << QByteArray::fromHex("00e904ff");
    QTest::newRow("Cyrillic") << QByteArray::fromHex("041e0431044a0435043a0442") << QString::fromUtf8("Объект")
                              << QByteArray::fromHex("041e0431044a0435043a0442");
    QTest::newRow("high byte above 127") << QByteArray::fromHex("ff01") << QString(QChar(0xff01))
                                         << QByteArray::fromHex("ff01");
    QTest::newRow("empty") << QByteArray() << QString() << QByteArray();
}

void tst_Bytes::utf16Be()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QByteArray, back);
    QCOMPARE(bytesToUtf16Be(bytes), text);
    QCOMPARE(utf16BeToBytes(text), back);
}

void tst_Bytes::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // The published check value of CRC-16/MODBUS.
    QTest::newRow("check value") << QByteArray("123456789") << 0x4B37;
    // With no data the CRC stays at its starting value.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    // Read 10 holding registers from address 1 at 0: frame ends C5 CD.
    QTest::newRow("read request") << QByteArray::fromHex("01030000000a") << 0xCDC5;
}

void tst_Bytes::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(modbusCrc16(data)), crc);
    const QByteArray framed = appendModbusCrc(data);
    QCOMPARE(framed.size(), data.size() + 2);
    // The CRC goes out low byte first: 0xCDC5 ends the frame as C5 CD.
    QCOMPARE(quint8(framed.at(framed.size() - 2)), quint8(crc & 0xFF));
    // Flipping a single bit must make the frame invalid. Without data the frame is just the two
    // CRC bytes, and its validity is left unchecked.
    if (!data.isEmpty()) {
        QVERIFY(modbusCrcValid(framed));
        QByteArray broken = framed;
        broken[0] = static_cast<char>(broken.at(0) ^ 1);
        QVERIFY(!modbusCrcValid(broken));
    }
}

QTEST_GUILESS_MAIN(tst_Bytes)
#include "tst_bytes.moc"
