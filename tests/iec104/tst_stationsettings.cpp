// An object's IEC 104 settings: the checks the Settings view and the server
// start apply, the JSON form in the Objects file and the master filter.
#include "stationsettings.h"

#include <QDir>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

// Feeds settings, JSON values and text-field values to the functions of StationSettings and
// compares the results with literal expectations. Three tests are table-driven: a data slot lists
// rows of input and expected outcome, and the slot of the same name runs once per row. An empty
// problem text means that the settings are usable, and the JSON and text tests lean on the same
// check to show that unreadable input gets refused and not silently replaced. Conversions are also
// run in both directions, so a value must survive reading and writing unchanged. The tests share
// no members; only the TLS path test touches process-wide state, the working directory, and it
// puts that back.
class TestStationSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its rows by name: check_data() fills the table that check()
    // fetches from. Renaming one without the other leaves the test without its columns, and QFETCH
    // then fails.
    void check_data();
    void check();
    void json_data();
    void json();
    void defaultsWriteNothing();
    void tlsPathRule();
    void masterFilter_data();
    void masterFilter();
    void splitMasters();
    void fieldTexts();
};

namespace {
// Starts from default-constructed settings and applies one change, so a row differs from the
// defaults only in the fields it names. This works because the defaults themselves pass the check,
// as the first row below requires; otherwise a row could fail for a reason it does not show.
structIec104Settings with(const std::function<void(structIec104Settings &)> &change)
{
    structIec104Settings s;
    change(s);
    return s;
}
} // namespace

void TestStationSettings::check_data()
{
    QTest::addColumn<structIec104Settings>("settings");
    QTest::addColumn<QString>("problem"); // empty: usable

    QTest::newRow("defaults") << structIec104Settings() << QString();
    QTest::newRow("address 65534") << with([](auto &s) { s.commonAddress = 65534; }) << QString();
    // 0 and 65535 lie just outside the accepted range and 65534 is its upper end, so these rows
    // pin the limits exactly.
    QTest::newRow("address 0") << with([](auto &s) { s.commonAddress = 0; })
                               << "Общий адрес ASDU должен быть от 1 до 65534";
    QTest::newRow("address 65535") << with([](auto &s) { s.commonAddress = 65535; })
                                   << "Общий адрес ASDU должен быть от 1 до 65534";
    // The limit is inclusive: for k = 12 two thirds are 8, so w = 8 passes and w = 9 in the next
    // row does not.
    QTest::newRow("w exactly 2k/3") << with([](auto &s) { s.k = 12, s.w = 8; }) << QString();
    QTest::newRow("w above 2k/3") << with([](auto &s) { s.k = 12, s.w = 9; }) << "w не должно превышать 2/3 k";
    // Two thirds of 1 is below 1, while w must be at least 1, so no w fits k = 1. Both values are
    // within their own ranges here, hence the message about the ratio.
    QTest::newRow("k 1 leaves no w") << with([](auto &s) { s.k = 1, s.w = 1; }) << "w не должно превышать 2/3 k";
    // The default w also exceeds two thirds of 0, yet the expected text names the range of k. The
    // range of k therefore has to be reported ahead of the ratio.
    QTest::newRow("k 0") << with([](auto &s) { s.k = 0; }) << "k должно быть от 1 до 32767";
    QTest::newRow("k 32768") << with([](auto &s) { s.k = 32768; }) << "k должно быть от 1 до 32767";
    QTest::newRow("w 0") << with([](auto &s) { s.w = 0; }) << "w должно быть от 1 до 32767";
    QTest::newRow("t2 just below t1") << with([](auto &s) { s.t1 = 15, s.t2 = 14; }) << QString();
    // The comparison is strict: equal timeouts are refused, while 14 against 15 in the row above
    // passes.
    QTest::newRow("t2 = t1") << with([](auto &s) { s.t1 = 10, s.t2 = 10; }) << "t2 должно быть меньше t1";
    QTest::newRow("t1 256") << with([](auto &s) { s.t1 = 256; }) << "t1 должно быть от 1 до 255 с";
    QTest::newRow("t2 0") << with([](auto &s) { s.t2 = 0; }) << "t2 должно быть от 1 до 255 с";
    // 48 h are 48 * 3600 = 172800 s, the inclusive upper limit. Unlike t1 and t2, t3 may go far
    // beyond 255.
    QTest::newRow("t3 48 h") << with([](auto &s) { s.t3 = 172800; }) << QString();
    QTest::newRow("t3 0") << with([](auto &s) { s.t3 = 0; }) << "t3 должно быть от 1 до 172800 с";
    QTest::newRow("masters") << with([](auto &s) {
        s.allowedMasters = QStringList{"10.0.0.1", "192.168.0.0/16", "fd00::/8"};
    }) << QString();
    // One bad entry spoils the whole list, and the message quotes that entry, not the valid one
    // before it. Names are not accepted, only addresses and networks.
    QTest::newRow("a host name") << with([](auto &s) {
        s.allowedMasters = QStringList{"10.0.0.1", "scada"};
    }) << "Не адрес и не сеть: \"scada\"";
    QTest::newRow("prefix 33") << with([](auto &s) { s.allowedMasters = QStringList{"10.0.0.0/33"}; })
                               << "Не адрес и не сеть: \"10.0.0.0/33\"";
    // An empty entry must stay an error: the JSON reader puts an empty string where an entry was
    // unreadable and counts on this refusal.
    QTest::newRow("empty entry") << with([](auto &s) { s.allowedMasters = QStringList{""}; })
                                 << "Не адрес и не сеть: \"\"";
    QTest::newRow("redundancy groups") << with([](auto &s) {
        s.redundancyGroups = {QStringList{"10.0.0.1", "10.0.0.2"}, QStringList{"10.1.0.0/16"}};
    }) << QString();
    // Groups are numbered from 1 in the message: the empty list has index 1 and is reported as
    // group 2.
    QTest::newRow("empty redundancy group") << with([](auto &s) {
        s.redundancyGroups = {QStringList{"10.0.0.1"}, QStringList()};
    }) << "Группа резервирования 2 пуста";
    // Group members follow the same address-or-network rule as the allowed masters and give the
    // same message.
    QTest::newRow("name in a redundancy group")
        << with([](auto &s) { s.redundancyGroups = {QStringList{"scada1"}}; }) << "Не адрес и не сеть: \"scada1\"";
}

void TestStationSettings::check()
{
    QFETCH(structIec104Settings, settings);
    QFETCH(QString, problem);
    QCOMPARE(StationSettings::check(settings), problem);
}

void TestStationSettings::json_data()
{
    QTest::addColumn<QByteArray>("json"); // the value of "obj_settingsIec104"; empty: absent
    QTest::addColumn<structIec104Settings>("expected");
    QTest::addColumn<bool>("usable");

    QTest::newRow("absent") << QByteArray() << structIec104Settings() << true;
    QTest::newRow("empty object") << QByteArray("{}") << structIec104Settings() << true;
    // Each number differs from the others, so a member read into the wrong field would show up.
    // The set also passes the check: w = 4 is exactly two thirds of k = 6, and t2 = 5 is below t1
    // = 20.
    QTest::newRow("every member")
        << QByteArray(R"({"commonAddress":300,"k":6,"w":4,"t1":20,"t2":5,"t3":60,"allowedMasters":["10.0.0.0/8"]})")
        << with([](auto &s) {
               s.commonAddress = 300, s.k = 6, s.w = 4, s.t1 = 20, s.t2 = 5, s.t3 = 60;
               s.allowedMasters = QStringList{"10.0.0.0/8"};
           })
        << true;
    QTest::newRow("some members") << QByteArray(R"({"commonAddress":2})") << with([](auto &s) { s.commonAddress = 2; })
                                  << true;
    // Damaged entries never fall back to the defaults: the station stays down.
    QTest::newRow("address as text") << QByteArray(R"({"commonAddress":"2"})")
                                     << with([](auto &s) { s.commonAddress = -1; }) << false;
    QTest::newRow("fractional k") << QByteArray(R"({"k":6.5})") << with([](auto &s) { s.k = -1; }) << false;
    // The unreadable list becomes a list with one empty string, not an empty list. An empty list
    // would pass the check and, by the filter's rule, let every master in.
    QTest::newRow("masters as text") << QByteArray(R"({"allowedMasters":"10.0.0.1"})")
                                     << with([](auto &s) { s.allowedMasters = QStringList{""}; }) << false;
    // The bad element keeps its place as an empty string. Dropping it would leave a shorter list
    // that looks valid.
    QTest::newRow("a master as number") << QByteArray(R"({"allowedMasters":["10.0.0.1",5]})") << with([](auto &s) {
        s.allowedMasters = QStringList{"10.0.0.1", ""};
    }) << false;
    QTest::newRow("redundancy groups")
        << QByteArray(R"({"redundancyGroups":[["10.0.0.1","10.0.0.2"],["10.1.0.0/16"]]})") << with([](auto &s) {
               s.redundancyGroups = {QStringList{"10.0.0.1", "10.0.0.2"}, QStringList{"10.1.0.0/16"}};
           })
        << true;
    QTest::newRow("a group not a list") << QByteArray(R"({"redundancyGroups":["10.0.0.1"]})")
                                        << with([](auto &s) { s.redundancyGroups = {QStringList{""}}; }) << false;
    // A value that is no object at all is marked through the address alone; the other fields keep
    // their defaults, and -1 is enough to get the whole entry refused.
    QTest::newRow("not an object") << QByteArray("[1]") << with([](auto &s) { s.commonAddress = -1; }) << false;
    // TLS files that do not exist: read as written, refused by the check.
    QTest::newRow("TLS files") << QByteArray(R"({"tlsCertificate":"tls/station.crt",)"
                                             R"("tlsPrivateKey":"/nonexistent/station.key",)"
                                             R"("tlsCaCertificates":"tls/ca.crt"})")
                               << with([](auto &s) {
                                      s.tlsCertificate = "tls/station.crt";
                                      s.tlsPrivateKey = "/nonexistent/station.key";
                                      s.tlsCaCertificates = "tls/ca.crt";
                                  })
                               << false;
    // A path of the wrong type becomes a string holding one NUL character. It is not empty, so it
    // cannot be mistaken for a path that was never set.
    QTest::newRow("a TLS path as number")
        << QByteArray(R"({"tlsCertificate":1,"tlsPrivateKey":"k","tlsCaCertificates":"c"})") << with([](auto &s) {
               s.tlsCertificate = QString(QChar(0));
               s.tlsPrivateKey = "k";
               s.tlsCaCertificates = "c";
           })
        << false;
}

void TestStationSettings::json()
{
    QFETCH(QByteArray, json);
    QFETCH(structIec104Settings, expected);
    QFETCH(bool, usable);
    // Undefined is what a lookup of a missing member yields, so the row without JSON stands for an
    // object that has no IEC 104 entry.
    QJsonValue value = QJsonValue::Undefined;
    // A JSON document is parsed here from an array, so the value is wrapped in brackets and taken
    // out again. The row "[1]" becomes "[[1]]", and its element 0 is the array [1].
    if (!json.isEmpty())
        value = QJsonDocument::fromJson("[" + json + "]").array().at(0);
    const structIec104Settings read = StationSettings::fromJson(value);
    QVERIFY(read == expected);
    QCOMPARE(StationSettings::check(read).isEmpty(), usable);
    // Only usable settings make the round trip; refused ones hold placeholders such as -1 that are
    // not meant to be written.
    if (usable) // and back, unchanged
        QVERIFY(StationSettings::fromJson(StationSettings::toJson(read)) == read);
}

void TestStationSettings::defaultsWriteNothing()
{
    QVERIFY(StationSettings::toJson(structIec104Settings()).isEmpty());
    structIec104Settings s;
    s.t3 = 30;
    // Only the field that differs from its default is written. A member missing from the file
    // therefore means the default in force when it is read, so changing a default also changes
    // stations already saved.
    QCOMPARE(StationSettings::toJson(s).keys(), QStringList{"t3"});
    // The TLS paths only when set, as typed.
    s = structIec104Settings();
    s.tlsCertificate = QStringLiteral("station.crt");
    s.tlsPrivateKey = QStringLiteral("/etc/brumo/station.key");
    s.tlsCaCertificates = QStringLiteral("ca.crt");
    const QJsonObject o = StationSettings::toJson(s);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
    // order of assignment. The extra parentheses keep the macro from splitting the list at its
    // commas.
    QCOMPARE(o.keys(), (QStringList{"tlsCaCertificates", "tlsCertificate", "tlsPrivateKey"}));
    QCOMPARE(o.value("tlsPrivateKey").toString(), QStringLiteral("/etc/brumo/station.key"));
    QVERIFY(StationSettings::fromJson(o) == s);
}

void TestStationSettings::tlsPathRule()
{
    // Relative paths are taken from the working directory's "Config".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the directory also when a QCOMPARE below fails and returns early. Being declared
    // after dir and before, the guard runs first: the path it refers to is still alive, and the
    // process has left the temporary directory before that is removed.
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    // The directory is empty, so the result is built from the text alone, whether or not the file
    // exists. Subdirectories are kept under Config, and absolute paths come back unchanged.
    QCOMPARE(StationSettings::tlsFilePath(QStringLiteral("station.crt")), QStringLiteral("Config/station.crt"));
    QCOMPARE(StationSettings::tlsFilePath(QStringLiteral("tls/ca.crt")), QStringLiteral("Config/tls/ca.crt"));
    QCOMPARE(StationSettings::tlsFilePath(QStringLiteral("/etc/brumo/ca.crt")), QStringLiteral("/etc/brumo/ca.crt"));
    // A partial set is refused before any file is read.
    structIec104Settings s;
    // One path of three is set. Only the start of the message is compared, as more text may follow
    // it.
    s.tlsPrivateKey = QStringLiteral("station.key");
    QVERIFY(StationSettings::check(s).startsWith(QStringLiteral("Для TLS нужны все три файла")));
}

void TestStationSettings::masterFilter_data()
{
    QTest::addColumn<QStringList>("masters");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");
    // An empty list means no restriction, not that everyone is refused.
    QTest::newRow("no list: anyone") << QStringList() << "203.0.113.9" << true;
    QTest::newRow("the address") << QStringList{"203.0.113.9"} << "203.0.113.9" << true;
    QTest::newRow("next address") << QStringList{"203.0.113.9"} << "203.0.113.10" << false;
    QTest::newRow("in the network") << QStringList{"203.0.113.0/24"} << "203.0.113.200" << true;
    // A /25 covers the last octets 0 to 127, so 200 falls outside, while the /24 in the row above
    // covers it.
    QTest::newRow("outside the network") << QStringList{"203.0.113.0/25"} << "203.0.113.200" << false;
    // An IPv4 peer may be reported in its IPv4-mapped IPv6 form; it must still match a network
    // written as IPv4.
    QTest::newRow("IPv4 behind IPv6") << QStringList{"203.0.113.0/24"} << "::ffff:203.0.113.7" << true;
    QTest::newRow("IPv6 network") << QStringList{"2001:db8::/32"} << "2001:db8::5" << true;
    // With a list in place, a peer whose address cannot be read is refused.
    QTest::newRow("not an address") << QStringList{"203.0.113.0/24"} << "" << false;
}

void TestStationSettings::masterFilter()
{
    QFETCH(QStringList, masters);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    QList<QPair<QHostAddress, int>> networks;
    for (const QString &m : masters) {
        QPair<QHostAddress, int> n;
        // The filter works on parsed address and prefix pairs, so each row's entries must parse
        // first; a failure here points at the row's list and not at the filter.
        QVERIFY(StationSettings::parseMaster(m, &n));
        networks.append(n);
    }
    QCOMPARE(StationSettings::masterAllowed(networks, peer), allowed);
}

void TestStationSettings::splitMasters()
{
    // Commas, semicolons and line breaks all separate entries, and the blanks around them are
    // dropped.
    QCOMPARE(StationSettings::splitMasters(" 10.0.0.1, 10.0.1.0/24;  fd00::1\n192.168.1.1 "),
             (QStringList{"10.0.0.1", "10.0.1.0/24", "fd00::1", "192.168.1.1"}));
    QCOMPARE(StationSettings::splitMasters("  "), QStringList());
    const QList<QStringList> groups = StationSettings::splitGroups("10.0.0.1, 10.0.0.2 | 10.1.0.0/16");
    QCOMPARE(groups, (QList<QStringList>{QStringList{"10.0.0.1", "10.0.0.2"}, QStringList{"10.1.0.0/16"}}));
    // joinGroups() gives back the text that was split, so showing and re-reading the groups does
    // not alter them.
    QCOMPARE(StationSettings::joinGroups(groups), QStringLiteral("10.0.0.1, 10.0.0.2 | 10.1.0.0/16"));
    // Blank text means no groups at all, which is different from one empty group, since the check
    // refuses the latter.
    QVERIFY(StationSettings::splitGroups(" ").isEmpty());
    // A group left empty between bars stays, to be refused by the check.
    QCOMPARE(StationSettings::splitGroups("10.0.0.1 | ").size(), 2);
}

void TestStationSettings::fieldTexts()
{
    structIec104Settings s;
    s.commonAddress = 300;
    s.allowedMasters = QStringList{"10.0.0.1", "10.0.1.0/24"};
    s.redundancyGroups = {QStringList{"10.0.0.1"}, QStringList{"10.0.1.0/24"}};
    const QVariantMap texts = StationSettings::toTexts(s);
    QCOMPARE(texts.value("commonAddress").toString(), QStringLiteral("300"));
    QCOMPARE(texts.value("t3").toString(), QStringLiteral("20"));
    QCOMPARE(texts.value("allowedMasters").toString(), QStringLiteral("10.0.0.1, 10.0.1.0/24"));
    QCOMPARE(texts.value("redundancyGroups").toString(), QStringLiteral("10.0.0.1 | 10.0.1.0/24"));
    QCOMPARE(texts.value("tlsCertificate").toString(), QString());
    // The whole structure must survive the way through the text fields, including the lists and
    // the TLS paths left empty.
    QVERIFY(StationSettings::fromTexts(texts) == s);
    // TLS paths as typed, without surrounding blanks.
    QVariantMap tls = texts;
    tls.insert("tlsCertificate", " station.crt ");
    tls.insert("tlsPrivateKey", "station.key");
    tls.insert("tlsCaCertificates", "ca.crt\n");
    const structIec104Settings read = StationSettings::fromTexts(tls);
    QCOMPARE(read.tlsCertificate, QStringLiteral("station.crt"));
    QCOMPARE(read.tlsCaCertificates, QStringLiteral("ca.crt"));
    QCOMPARE(StationSettings::toTexts(read).value("tlsPrivateKey").toString(), QStringLiteral("station.key"));
    // A field that is not a number is refused with that field's message.
    QVariantMap typed = texts;
    // The second character is the letter O, not a zero. The text must not be read as 1, which
    // would be a valid t2.
    typed.insert("t2", "1O");
    QCOMPARE(StationSettings::check(StationSettings::fromTexts(typed)), QStringLiteral("t2 должно быть от 1 до 255 с"));
    typed = texts;
    // An emptied field is refused and does not fall back to the default, unlike a member missing
    // from the JSON.
    typed.insert("commonAddress", "");
    QCOMPARE(StationSettings::check(StationSettings::fromTexts(typed)),
             QStringLiteral("Общий адрес ASDU должен быть от 1 до 65534"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStationSettings)
#include "tst_stationsettings.moc"
