#include "usermessages.h"

#include <QJsonObject>
#include <QtTest>

class tst_UserMessages : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void tst_UserMessages::parse_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("op");
    QTest::addRow("request") << QByteArray(R"({"op":"getListObj","data":""})") << QStringLiteral("getListObj");
    QTest::addRow("not an object") << QByteArray(R"(["getListObj"])") << QString();
    QTest::addRow("not JSON") << QByteArray("getListObj") << QString();
    // A message that names a key twice is no message: each one would leave the
    // value given first (here an array) allocated in the server for good.
    QTest::addRow("op twice") << QByteArray(R"({"op":"getLogin","op":"getListObj"})") << QString();
    QTest::addRow("data twice, an array first")
        << QByteArray(R"({"op":"getListObj","data":[1,2,3],"data":""})") << QString();
    QTest::addRow("key twice in an inner object")
        << QByteArray(R"({"op":"getListObj","data":"","x":{"a":{},"a":0}})") << QString();
}

void tst_UserMessages::parse()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, op);
    const QJsonObject message = UserMessage::parse(payload);
    QCOMPARE(UserMessage::op(message), op);
    QCOMPARE(message.isEmpty(), op.isEmpty());
}

QTEST_GUILESS_MAIN(tst_UserMessages)
#include "tst_usermessages.moc"
