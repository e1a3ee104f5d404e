// Peer text made safe for a log line: escaping and capping.

#include "peertext.h"

#include <QTest>

// Qt Test runs each _data slot first, then the slot it is named after once per row, so a column
// name must match the QFETCH variable that reads it.
class tst_PeerText : public QObject
{
    Q_OBJECT
private slots:
    void escape_data();
    void escape();
    void capped_data();
    void capped();
    void fromBytes_data();
    void fromBytes();
};

void tst_PeerText::escape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain text stays") << QStringLiteral("operator1 356938035643809")
                                      << QStringLiteral("operator1 356938035643809");
    // The explicit length of 20 (15 digits, the NUL, 4 letters) carries the text past the NUL;
    // without it the string would end there and the row would test nothing.
    QTest::newRow("NUL inside does not end the text")
        << QString::fromLatin1("356938035643809\0junk", 20) << QStringLiteral("356938035643809\\x00junk");
    QTest::newRow("C0: CR LF TAB ESC") << QStringLiteral("a\r\n\t\x1b") << QStringLiteral("a\\x0D\\x0A\\x09\\x1B");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7F");
    // The first and last characters of the C1 range, 0x80 and 0x9F, are both escaped, with one
    // from between.
    QTest::newRow("C1 bounds") << QString(QChar(0x80)) + QChar(0x85) + QChar(0x9F) << QStringLiteral("\\x80\\x85\\x9F");
    // 0x7E and 0xA0 lie just outside the escaped run 0x7F to 0x9F, so a bound off by one fails
    // here.
    QTest::newRow("beside C1 stays") << QStringLiteral("~") + QChar(0xA0) + QChar(0xFF)
                                     << QStringLiteral("~") + QChar(0xA0) + QChar(0xFF);
    QTest::newRow("Cyrillic stays") << QStringLiteral("Подстанция №1") << QStringLiteral("Подстанция №1");
}

void tst_PeerText::escape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(PeerText::escape(text), escaped);
}

void tst_PeerText::capped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("capped");
    QTest::addColumn<QString>("withLength");

    const QString digits32 = QString(32, QLatin1Char('7'));
    QTest::newRow("exactly the cap") << digits32 << 32 << digits32 << digits32;
    // The length given is that of the whole text, 33, not of the 32 characters kept.
    QTest::newRow("one over") << digits32 + QLatin1Char('8') << 32 << digits32 + QStringLiteral("...")
                              << digits32 + QStringLiteral("... (length 33)");
    QTest::newRow("60000 digits") << QString(60000, QLatin1Char('1')) << 32
                                  << QString(32, QLatin1Char('1')) + QStringLiteral("...")
                                  << QString(32, QLatin1Char('1')) + QStringLiteral("... (length 60000)");
    // The cap counts characters of the text, each escaped afterwards.
    QTest::newRow("controls escaped after the cut")
        << QString(40, QChar(0)) << 2 << QStringLiteral("\\x00\\x00...") << QStringLiteral("\\x00\\x00... (length 40)");
    // An empty text gets neither the dots nor a length.
    QTest::newRow("empty") << QString() << 32 << QString() << QString();
}

void tst_PeerText::capped()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, capped);
    QFETCH(QString, withLength);
    // Both forms must cut at the same place; they differ in the length added after the dots.
    QCOMPARE(PeerText::capped(text, maxChars), capped);
    QCOMPARE(PeerText::cappedWithLength(text, maxChars), withLength);
}

void tst_PeerText::fromBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("IMEI") << QByteArray("356938035643809") << QStringLiteral("356938035643809");
    // The count of 18 covers 15 digits, the NUL, the 0x01 byte and the x.
    QTest::newRow("IMEI, NUL and junk") << QByteArray("356938035643809\0\x01x", 18)
                                        << QStringLiteral("356938035643809\\x00\\x01x");
    // Each byte stands for the character of the same code, as in Latin-1: 0xA0 comes out as one
    // character, though alone it would be invalid UTF-8.
    QTest::newRow("bytes 0x7F..0xA0") << QByteArray::fromHex("7f809fa0")
                                      << QStringLiteral("\\x7F\\x80\\x9F") + QChar(0xA0);
    QTest::newRow("long, cut at 32 bytes")
        << QByteArray(70000, '5') << QString(32, QLatin1Char('5')) + QStringLiteral("...");
}

void tst_PeerText::fromBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The rows expect 32 characters to survive, so changing maxIdentityChars means changing the
    // long row too.
    QCOMPARE(PeerText::fromBytes(bytes, PeerText::maxIdentityChars), text);
}

QTEST_GUILESS_MAIN(tst_PeerText)
#include "tst_peertext.moc"
