/*
 * Checks a scan that finds a key named twice in one JSON object, and a parser that refuses such
 * text but otherwise answers as QJsonDocument::fromJson does. The scan runs over a table of texts
 * and expected byte offsets, where -1 means nothing is repeated. The parser is tried on one
 * repeated key, then compared with Qt's own result on valid, broken and empty texts. The slots
 * share no state.
 */
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class tst_JsonText : public QObject
{
    Q_OBJECT
private slots:
    void repeatedKeyOffset_data();
    void repeatedKeyOffset();
    void parseRefusesRepeatedKey();
    void parseKeepsEverythingElse();
};

void tst_JsonText::repeatedKeyOffset_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("offset");
    // Keys named once.
    QTest::addRow("flat object") << QByteArray(R"({"a":1,"b":2})") << -1;
    QTest::addRow("same key in sibling objects") << QByteArray(R"([{"a":1},{"a":2}])") << -1;
    QTest::addRow("same key inner and outer") << QByteArray(R"({"a":{"a":1}})") << -1;
    QTest::addRow("value equal to a key") << QByteArray(R"({"a":"a","b":"a"})") << -1;
    QTest::addRow("array of equal strings") << QByteArray(R"(["a","a"])") << -1;
    // The backslash keeps the inner quote from closing the first key, so it differs from the plain
    // a after it.
    QTest::addRow("escaped quote in key") << QByteArray(R"({"a\"":1,"a":2})") << -1;
    QTest::addRow("keys differ by case") << QByteArray(R"({"op":1,"Op":2})") << -1;
    QTest::addRow("after an inner object") << QByteArray(R"({"a":{"b":1},"b":2})") << -1;
    QTest::addRow("empty text") << QByteArray() << -1;
    // The second a has no closing quote, so it does not count as a key.
    QTest::addRow("unterminated string") << QByteArray(R"({"a":1,"a)") << -1;
    // Keys named twice: the offset of the second naming's opening quote.
    QTest::addRow("flat") << QByteArray(R"({"a":1,"a":2})") << 7;
    QTest::addRow("array value dropped") << QByteArray(R"({"a":[1],"a":2})") << 9;
    QTest::addRow("object value dropped") << QByteArray(R"([{"a":{"b":1},"a":{"c":2}}])") << 14;
    QTest::addRow("nested") << QByteArray(R"({"x":[{"k":1, "k":2}]})") << 14;
    QTest::addRow("escape spells the same key") << QByteArray(R"({"op":1,"\u006fp":2})") << 8;
    QTest::addRow("after an inner object closes") << QByteArray(R"({"a":{"b":1},"a":2})") << 13;
    // The two backslashes are one escaped backslash, so the quote after them does close the key.
    QTest::addRow("key ending in a backslash") << QByteArray(R"({"a\\":1,"a\\":2})") << 9;
    QTest::addRow("escaped quote inside the key") << QByteArray(R"({"a\"b":1,"a\"b":2})") << 10;
    QTest::addRow("empty key twice") << QByteArray(R"({"":1,"":2})") << 6;
    QTest::addRow("invalid text after it") << QByteArray(R"({"a":[],"a":[]} garbage ])") << 8;
}

void tst_JsonText::repeatedKeyOffset()
{
    QFETCH(QByteArray, text);
    QFETCH(int, offset);
    QCOMPARE(jsonRepeatedKeyOffset(text), offset);
}

void tst_JsonText::parseRefusesRepeatedKey()
{
    // The parser would keep the last value and lose the array given before it
    // (the leak check of the sanitizer build reports it at exit).
    const QByteArray text = R"({"op":"getListObj","data":["x","y"],"data":""})";
    QJsonParseError error;
    const QJsonDocument document = parseJsonText(text, &error);
    QVERIFY(document.isNull());
    QCOMPARE(error.error, QJsonParseError::IllegalValue);
    // The first "data" is followed by an array, so the search passes it and finds the second, at
    // offset 36.
    QCOMPARE(error.offset, text.indexOf(R"("data":"")"));
    QVERIFY(parseJsonText(text).isNull());
}

void tst_JsonText::parseKeepsEverythingElse()
{
    const QByteArray texts[] = {
        R"({"op":"getListObj","data":"abc"})",
        R"([{"name":"Obj1","devices":[{"name":"Dev1"}]},{"name":"Obj2","devices":[]}])",
        R"({"a":{"a":{"a":[]}}})",
        "not json",
        R"({"a":1,)",
        "",
    };
    for (const QByteArray &text : texts) {
        QJsonParseError expected;
        const QJsonDocument reference = QJsonDocument::fromJson(text, &expected);
        QJsonParseError error;
        QCOMPARE(parseJsonText(text, &error), reference);
        QCOMPARE(error.error, expected.error);
        QCOMPARE(error.offset, expected.offset);
    }
}

QTEST_GUILESS_MAIN(tst_JsonText)
#include "tst_jsontext.moc"
