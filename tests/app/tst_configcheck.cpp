// What the configuration check finds in hand-written files, and that the
// writers never replace a file the server could not read whole. Each test
// runs in a fresh temporary working directory.

#include "../user/testcertificate.h"
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "configcheck.h"
#include "configfiles.h"
#include "configfixture.h"
#include "rows.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An object entry that serves IEC 104 (it has one tag) on the given port.
QJsonObject iecObject(const QString &name, const QString &imei, const QJsonValue &port)
{
    // The port is a QJsonValue so that a row can also pass the wrong type, such as the number
    // 2404.
    QJsonObject entry = objectEntry(name, imei, port, {});
    // One tag is what makes the object serve IEC 104. Without it the port would not be checked at
    // all.
    entry.insert(QStringLiteral("obj_tagsIec104"), QJsonArray{QJsonObject{{"tags", "U"},
                                                                          {"addrDevModbusRTU", 1},
                                                                          {"addrModbusRTU", 0},
                                                                          {"typeValueModbusRTU", 1},
                                                                          {"fixPointOrBit", 0},
                                                                          {"addrIec104", 100},
                                                                          {"typeTagIec104", 1},
                                                                          {"useSpont", true},
                                                                          {"useTag", true}}});
    return entry;
}

// A digest is stored as text with one character per byte, so 64 characters of code 0xAB make a
// digest of the right length. The password is a QJsonValue so that rows can replace it with a bad
// one.
QJsonObject userEntry(const QString &login, const QJsonValue &password = QString(64, QChar(0xAB)))
{
    return QJsonObject{{"login", login}, {"password", password}, {"FIO", "ФИО"}};
}

// Turns the problems into text in the order they were found, so the comparisons below cover
// wording, order and number at once.
QStringList lines(const QList<structConfigProblem> &problems)
{
    QStringList out;
    for (const structConfigProblem &problem : problems)
        out << problem.toString();
    return out;
}

} // namespace

class TestConfigCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test, and for a table before and after each
    // row, so no row sees the files of another.
    void init();
    void cleanup();

    void parsePort_data();
    void parsePort();

    void objectsFile_data();
    void objectsFile();
    void usersFile_data();
    void usersFile();
    void otherFile_data();
    void otherFile();
    void userTlsFilesMadeForTheSite();
    void iecPortEqualToListenerPort();
    void missingFilesAreNoProblem();

    void unreadableFileIsNotOverwritten_data();
    void unreadableFileIsNotOverwritten();
    void rowsFromDamagedFileAreNotWrittenOverRepairedFile();

private:
    // Deleting the QTemporaryDir removes the directory with its files. The pointer allows a new
    // one for each run of init.
    std::unique_ptr<QTemporaryDir> mDir;
    QString mOldCwd;
};

void TestConfigCheck::init()
{
    // The configuration paths are relative, so the current directory decides which files the
    // server code reads and writes.
    mOldCwd = QDir::currentPath();
    mDir = std::make_unique<QTemporaryDir>();
    // A failure here keeps the test from running, so it cannot write into the directory the
    // program was started from.
    QVERIFY(mDir->isValid());
    QVERIFY(QDir::setCurrent(mDir->path()));
    QVERIFY(QDir().mkdir(QStringLiteral("Config")));
}

void TestConfigCheck::cleanup()
{
    // Leaves the directory before it is deleted: some systems refuse to remove the current one,
    // and the process would otherwise stand in a path that is gone.
    QDir::setCurrent(mOldCwd);
    mDir.reset();
}

void TestConfigCheck::parsePort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Compared only in the valid rows; the 0 in the others is a filler.
    QTest::addColumn<int>("port");

    QTest::newRow("plain") << "2404" << true << 2404;
    QTest::newRow("lowest") << "1" << true << 1;
    QTest::newRow("highest") << "65535" << true << 65535;
    // Blanks at the ends are ignored, while a blank between digits, as in "50 01" below, makes the
    // text invalid.
    QTest::newRow("blanks around") << " 7701 " << true << 7701;
    // A leading zero does not mean octal: the text is read as decimal 8080.
    QTest::newRow("leading zero") << "08080" << true << 8080;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("zero") << "0" << false << 0;
    QTest::newRow("one too high") << "65536" << false << 0;
    // 70000 - 65536 = 4464, so a conversion that narrowed before checking the range would return a
    // wrong but valid port.
    QTest::newRow("cut to 16 bits would be 4464") << "70000" << false << 0;
    // Too large even for 64 bits, so the conversion itself must report the overflow.
    QTest::newRow("huge") << "99999999999999999999" << false << 0;
    QTest::newRow("negative") << "-1" << false << 0;
    QTest::newRow("plus sign") << "+80" << false << 0;
    QTest::newRow("letters") << "80a" << false << 0;
    QTest::newRow("hex") << "0x50" << false << 0;
    QTest::newRow("blank inside") << "50 01" << false << 0;
    QTest::newRow("fraction") << "80.0" << false << 0;
}

void TestConfigCheck::parsePort()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, port);
    quint16 parsed = 0;
    // The :: picks the free function, which the test slot of the same name hides here.
    QCOMPARE(::parsePort(text, &parsed), valid);
    if (valid)
        QCOMPARE(int(parsed), port);
}

void TestConfigCheck::objectsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    // The expected lines in order. Those ending in [unreadable] mark content the server could not
    // read whole, the others values that were read but cannot be used.
    QTest::addColumn<QStringList>("problems");

    const QString f = QStringLiteral("Error config Config/Objects: ");
    QTest::newRow("good file") << doc({iecObject("A", "111", "2404"), iecObject("B", "222", "2405")}) << QStringList();
    // The text is 10 bytes long, so the error position is its end, where the object was still
    // open.
    QTest::newRow("not JSON") << QByteArray("[{\"name\": ")
                              << QStringList{f + "not valid JSON (unterminated object at byte 10) [unreadable]"};
    // A key named twice would lose the first value's memory in Qt's parser.
    QTest::newRow("key named twice") << QByteArray(R"([{"name": "A", "devices": [{}], "devices": []}])")
                                     << QStringList{f + "not valid JSON (a key named twice in one object at byte "
                                                        "32) [unreadable]"};
    // The byte \xcf opens a two-byte UTF-8 sequence, but \xd1 cannot continue one, so the text is
    // refused before its JSON is looked at.
    QTest::newRow("not UTF-8") << QByteArray("[{\"name\": \"\xcf\xd1 \xd1\xe5\xe2\xe5\xf0\"}]")
                               << QStringList{f + "the file is not in UTF-8 [unreadable]"};
    QTest::newRow("top level object") << QByteArray("{}")
                                      << QStringList{f + "the top level is not a JSON array [unreadable]"};
    // Entries are counted from 1 in the messages, not from 0 as in the array.
    QTest::newRow("entry not an object") << QByteArray("[1]")
                                         << QStringList{f + "entry 1 is not a JSON object [unreadable]"};
    // One mistake gives two problems: the number is not taken over, so the port is left empty, and
    // an object with a tag needs a valid port.
    QTest::newRow("port as number") << doc({iecObject("A", "111", 2404)})
                                    << QStringList{f + "entry 1 (\"A\"): \"obj_portIec104\" is a number, not a string "
                                                       "[unreadable]",
                                                   f + "object \"A\": IEC 104 port \"\" is not a port 1-65535"};
    // The object has no tags, so its empty port causes no second problem. Devices are counted from
    // 1 like entries.
    QTest::newRow("device address as number")
        << doc({objectEntry("A", "111", "", {deviceEntry("d", "A", 5)})})
        << QStringList{f + "entry 1 (\"A\"), device 1: \"dev_modbusAddr\" is a number, not a string [unreadable]"};
    // The lambda is called on the spot, because the entry has to be changed before it is turned
    // into text. The tag keys left out here are not reported, only the one of the wrong type.
    QTest::newRow("tag member of wrong type") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_tagsIec104", QJsonArray{QJsonObject{{"tags", "U"}, {"addrIec104", "100"}}});
        return doc({entry});
    }() << QStringList{f + "entry 1 (\"A\"), tag 1: \"addrIec104\" is a string, not a number [unreadable]"};
    // The settings that are not named keep usable defaults, so a partial object is no problem.
    QTest::newRow("IEC 104 settings usable") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_settingsIec104",
                     QJsonObject{{"commonAddress", 5}, {"allowedMasters", QJsonArray{"10.0.0.1"}}});
        return doc({entry});
    }() << QStringList();
    // With k = 6 the limit for w is 2/3 * 6 = 4, so 5 is one too many.
    QTest::newRow("IEC 104 settings that do not hold together") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_settingsIec104", QJsonObject{{"k", 6}, {"w", 5}});
        return doc({entry});
    }() << QStringList{f + "object \"A\": IEC 104 settings: w не должно превышать 2/3 k"};
    // Settings of the wrong type do not fall back to the defaults: the common address is then out
    // of range too, which gives the second problem.
    QTest::newRow("IEC 104 settings not an object")
        <<
        [] {
            QJsonObject entry = iecObject("A", "111", "2404");
            entry.insert("obj_settingsIec104", QJsonArray{});
            return doc({entry});
        }()
        << QStringList{f + "entry 1 (\"A\"): \"obj_settingsIec104\" is an array, not an object [unreadable]",
                       f + "object \"A\": IEC 104 settings: Общий адрес ASDU должен быть от 1 до 65534"};
    // One TLS file named out of three is an error, not a connection without TLS.
    QTest::newRow("IEC 104 TLS incomplete")
        <<
        [] {
            QJsonObject entry = iecObject("A", "111", "2404");
            entry.insert("obj_settingsIec104", QJsonObject{{"tlsCertificate", "station.crt"}});
            return doc({entry});
        }()
        << QStringList{f + "object \"A\": IEC 104 settings: Для TLS нужны все три файла: сертификат станции, её "
                           "закрытый ключ и сертификаты центров сертификации"};
    // None of the three files exists, but only the first is reported.
    QTest::newRow("IEC 104 TLS file missing") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_settingsIec104", QJsonObject{{"tlsCertificate", "absent/station.crt"},
                                                       {"tlsPrivateKey", "absent/station.key"},
                                                       {"tlsCaCertificates", "absent/ca.crt"}});
        return doc({entry});
    }() << QStringList{f + "object \"A\": IEC 104 settings: Не удалось прочитать файл \"absent/station.crt\""};
    QTest::newRow("port not a number") << doc({iecObject("A", "111", "24o4")})
                                       << QStringList{f + "object \"A\": IEC 104 port \"24o4\" is not a port 1-65535"};
    QTest::newRow("poll period not seconds") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_pollPeriod", "1 s");
        return doc({entry});
    }() << QStringList{f + "object \"A\": poll period \"1 s\" is not a number of seconds 0-86400"};
    // Reported once, unlike the numeric port above: the value that is left after the wrong type
    // raises no problem of its own.
    QTest::newRow("poll period as number") << [] {
        QJsonObject entry = iecObject("A", "111", "2404");
        entry.insert("obj_pollPeriod", 1);
        return doc({entry});
    }() << QStringList{f + "entry 1 (\"A\"): \"obj_pollPeriod\" is a number, not a string [unreadable]"};
    QTest::newRow("port out of range") << doc({iecObject("A", "111", "70000")})
                                       << QStringList{f + "object \"A\": IEC 104 port \"70000\" is not a port 1-65535"};
    // Neither "" nor "0" is a valid port, but without tags it is not used and so not reported.
    QTest::newRow("port of an object without tags is not used")
        << doc({objectEntry("A", "111", "", {}), objectEntry("B", "222", "0", {})}) << QStringList();
    // The entries are told apart by number alone, since the name they share is already in the
    // message. For a shared IMEI or port the names are added.
    QTest::newRow("same name") << doc({iecObject("A", "111", "2404"), iecObject("A", "222", "2405")})
                               << QStringList{f + "object name \"A\" is used by entry 1, entry 2"};
    QTest::newRow("same IMEI") << doc({iecObject("A", "111", "2404"), iecObject("B", "111", "2405")})
                               << QStringList{f + "modem IMEI \"111\" is used by entry 1 (\"A\"), entry 2 (\"B\")"};
    // Ports are compared as numbers, so "2404" and "02404" clash although the texts differ.
    QTest::newRow("same IEC 104 port, written differently")
        << doc({iecObject("A", "111", "2404"), iecObject("B", "222", "02404")})
        << QStringList{f + "IEC 104 port 2404 is used by entry 1 (\"A\"), entry 2 (\"B\")"};
    // The two characters are written as \x0d and \x0a, so a name cannot split a message into
    // several log lines.
    QTest::newRow("control characters in a name stay on one line")
        << doc({iecObject("A\r\nB", "111", "x")})
        << QStringList{f + "object \"A\\x0d\\x0aB\": IEC 104 port \"x\" is not a port 1-65535"};
}

void TestConfigCheck::objectsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, problems);
    // The check takes no path. It finds the file through the current directory that init has set.
    writeText(QStringLiteral("Config/Objects"), file);
    QCOMPARE(lines(checkObjectsFile()), problems);
}

void TestConfigCheck::usersFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("problems");

    const QString f = QStringLiteral("Error config Config/Users: ");
    QTest::newRow("good file") << doc({userEntry("anna"), userEntry("boris")}) << QStringList();
    QTest::newRow("not JSON") << QByteArray("[")
                              << QStringList{f + "not valid JSON (unterminated array at byte 1) [unreadable]"};
    // Lists just the entries that share the login, 1 and 3, and passes over boris between them.
    QTest::newRow("same login") << doc({userEntry("anna"), userEntry("boris"), userEntry("anna")})
                                << QStringList{f + "login \"anna\" is used by entry 1, entry 3"};
    // The wrong type leaves the login empty, so the entry is shown as "". The password has 64
    // characters so that it adds no problem.
    QTest::newRow("login of wrong type") << doc({QJsonObject{{"login", 7}, {"password", QString(64, 'x')}}})
                                         << QStringList{f + "entry 1 (\"\"): \"login\" is a number, not a string "
                                                            "[unreadable]"};
    // A digest of the wrong length was still read whole, so this line is not marked [unreadable],
    // unlike the next row.
    QTest::newRow("digest too short") << doc({userEntry("anna", "abc")})
                                      << QStringList{f + "entry 1 (\"anna\"): the password digest is 3 bytes, not 64"};
    // The length is right, but the character 0x416 does not fit into one byte, so the digest
    // cannot be turned back into bytes.
    QTest::newRow("digest beyond bytes") << doc({userEntry("anna", QString(64, QChar(0x416)))})
                                         << QStringList{f + "entry 1 (\"anna\"): the password digest holds characters "
                                                            "above 255 [unreadable]"};
}

void TestConfigCheck::usersFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, problems);
    writeText(QStringLiteral("Config/Users"), file);
    QCOMPARE(lines(checkUsersFile()), problems);
}

void TestConfigCheck::otherFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("problems");

    const QString f = QStringLiteral("Error config Config/Other: ");
    QTest::newRow("good file") << QByteArray("[General]\nportModem=7701\nportUser=7702\nportHealth=9100\n"
                                             "addressHealth=0.0.0.0\nlogsKeepDays=30\n")
                               << QStringList();
    // Ports that are not set yet are no problem; only values that are present are checked.
    QTest::newRow("no ports yet") << QByteArray("") << QStringList();
    QTest::newRow("port not a number") << QByteArray("[General]\nportModem=77o1\nportUser=7702\n")
                                       << QStringList{f + "portModem = \"77o1\" is not a port 1-65535"};
    QTest::newRow("port zero") << QByteArray("[General]\nportModem=7701\nportUser=0\n")
                               << QStringList{f + "portUser = \"0\" is not a port 1-65535"};
    QTest::newRow("port out of range") << QByteArray("[General]\nportModem=70000\n")
                                       << QStringList{f + "portModem = \"70000\" is not a port 1-65535"};
    // The comma makes the value a list, so the message says "a list" where the other rows quote
    // the text.
    QTest::newRow("port as a list") << QByteArray("[General]\nportModem=1, 2\n")
                                    << QStringList{f + "portModem = a list is not a port 1-65535"};
    QTest::newRow("same port twice") << QByteArray("[General]\nportModem=7701\nportUser=7701\n")
                                     << QStringList{f + "portModem and portUser are the same port 7701"};
    // The health port is compared with the other listeners as well, since two of them cannot share
    // one port.
    QTest::newRow("health on the user port") << QByteArray("[General]\nportUser=7702\nportHealth=7702\n")
                                             << QStringList{f + "portUser and portHealth are the same port 7702"};
    // A host name is not looked up; the value has to be an address in numbers.
    QTest::newRow("health address") << QByteArray("[General]\naddressHealth=localhost\n")
                                    << QStringList{f + "addressHealth = \"localhost\" is not an IP address"};
    // The message also tells the effect: with an unusable value no log is deleted.
    QTest::newRow("days not a number") << QByteArray("[General]\nlogsKeepDays=month\n")
                                       << QStringList{f + "logsKeepDays = \"month\" is not a number of days 1-36500 "
                                                          "(all logs are kept)"};
    // Zero is outside 1-36500, so it does not mean that logs are deleted at once.
    QTest::newRow("zero days") << QByteArray("[General]\nlogsKeepDays=0\n")
                               << QStringList{f + "logsKeepDays = \"0\" is not a number of days 1-36500 (all logs "
                                                  "are kept)"};
    QTest::newRow("TLS key without certificate")
        << QByteArray("[General]\nprivateKeyUser=user.key\n")
        << QStringList{f + "certificateUser and privateKeyUser name the user port's TLS files together "
                           "(the user port stays closed)"};
    // An empty value counts as not given, so this is the same problem as a missing line.
    QTest::newRow("TLS certificate with empty key")
        << QByteArray("[General]\ncertificateUser=user.crt\nprivateKeyUser=\n")
        << QStringList{f + "certificateUser and privateKeyUser name the user port's TLS files together "
                           "(the user port stays closed)"};
    // Both files are missing, but only the certificate is reported.
    QTest::newRow("TLS files missing") << QByteArray("[General]\ncertificateUser=user.crt\nprivateKeyUser=user.key\n")
                                       << QStringList{f +
                                                      "TLS of the user port: cannot read the certificate file user.crt "
                                                      "(the user port stays closed)"};
    // The bad bytes are in a comment line and the port is good, yet the whole file counts as
    // unreadable.
    QTest::newRow("not UTF-8") << QByteArray("[General]\nportModem=7701\n; \xcf\xee\xf0\xf2\n")
                               << QStringList{f + "the file is not in UTF-8 [unreadable]"};
}

void TestConfigCheck::otherFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, problems);
    writeText(QStringLiteral("Config/Other"), file);
    QCOMPARE(lines(checkOtherFile()), problems);
}

void TestConfigCheck::userTlsFilesMadeForTheSite()
{
    // Without a TLS backend neither a certificate nor a key could be loaded, so the test is
    // skipped rather than failed.
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    TestCertificate site;
    QVERIFY(site.make(QStringLiteral("Config"), QStringLiteral("user")));
    // The paths are relative to the working directory, not to Config, so they repeat the directory
    // name.
    writeText(QStringLiteral("Config/Other"),
              "[General]\nportUser=7702\ncertificateUser=Config/user.crt\nprivateKeyUser=Config/user.key\n");
    QCOMPARE(lines(checkOtherFile()), QStringList());
    // The key file named as the certificate: told, with the file's name only.
    writeText(QStringLiteral("Config/Other"),
              "[General]\ncertificateUser=Config/user.key\nprivateKeyUser=Config/user.key\n");
    QCOMPARE(lines(checkOtherFile()),
             QStringList{"Error config Config/Other: TLS of the user port: no certificate in the file "
                         "Config/user.key (the user port stays closed)"});
}

void TestConfigCheck::iecPortEqualToListenerPort()
{
    writeText(QStringLiteral("Config/Other"), "[General]\nportModem=7701\nportUser=7702\n");
    // Object C names the modem port too but has no tags, so it is missing from the expected
    // problems.
    writeText(QStringLiteral("Config/Objects"),
              doc({iecObject("A", "111", "7701"), iecObject("B", "222", "7702"), objectEntry("C", "3", "7701", {})}));
    // This clash spans two files, so it takes the check of the whole configuration. The brackets
    // around the list keep the macro from splitting it at its comma.
    QCOMPARE(lines(checkConfigFiles()),
             (QStringList{"Error config Config/Objects: object \"A\": IEC 104 port 7701 is the modem port",
                          "Error config Config/Objects: object \"B\": IEC 104 port 7702 is the user port"}));
}

void TestConfigCheck::missingFilesAreNoProblem()
{
    QVERIFY(checkConfigFiles().isEmpty());
    // A missing file must not count as unreadable, or the first write of a new installation would
    // be refused.
    QVERIFY(!configFileUnreadable(objectsFilePath()));
}

void TestConfigCheck::unreadableFileIsNotOverwritten_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("objects, not JSON") << "Config/Objects" << QByteArray("[{\"name\": \"Подстанция\", ");
    // This is valid JSON, but the numeric port reads as empty, so writing the rows back would lose
    // 2404.
    QTest::newRow("objects, numeric port")
        << "Config/Objects" << doc({objectEntry("A", "111", 2404, {deviceEntry("d", "A", "1")})});
    QTest::newRow("objects, cp1251") << "Config/Objects" << QByteArray("[{\"name\": \"\xcf\xd1\"}]");
    QTest::newRow("users, not JSON") << "Config/Users" << QByteArray("[{\"login\": \"anna\",");
    // Only one of the two logins could survive reading, so writing the rows back would drop the
    // other.
    QTest::newRow("users, key named twice")
        << "Config/Users" << QByteArray(R"([{"login": "anna", "login": "boris", "password": ""}])");
    QTest::newRow("users, numeric login") << "Config/Users" << doc({QJsonObject{{"login", 42}}});
}

void TestConfigCheck::unreadableFileIsNotOverwritten()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, file);
    writeText(path, file);

    // What the server makes of it at start, then an apply of those rows (or of
    // rows the operator added since).
    BrumoObjList objects;
    BrumoUserList users;
    // The rows of the table cover both files; this picks the matching reader and writer below.
    const bool objectsFile = path == QLatin1String("Config/Objects");
    // Reading returns true even for a damaged file, so the result does not tell whether the rows
    // are whole.
    QVERIFY(objectsFile ? readListObjectsFromFile(&objects) : readListUsersFromFile(&users));
    // Gives the object list something to write, so a refusal cannot be put down to an empty list.
    objects.push_back_item(rows::object(QStringLiteral("Новый")));

    QStringList log;
    const EventLogWriter writer = [&log](const QString &text) { log << text; };
    const bool written = objectsFile ? writeListObjectsToFile(&objects, writer) : writeListUsersToFile(&users, writer);
    QVERIFY(!written);
    // Compared byte for byte: a file rewritten with equal content in another layout would fail
    // too.
    QCOMPARE(readText(path), file);
    // One refused write gives one log line, which has to name the file.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Error config ") + path + QStringLiteral(": not overwritten")),
             qPrintable(log.first()));

    // Moved away by the operator: the next apply writes a new file.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    log.clear();
    // The same lists that were refused before are written now, because there is no damaged file
    // left to lose.
    QVERIFY(objectsFile ? writeListObjectsToFile(&objects, writer) : writeListUsersToFile(&users, writer));
    QVERIFY(QFile::exists(path));
}

void TestConfigCheck::rowsFromDamagedFileAreNotWrittenOverRepairedFile()
{
    writeText(QStringLiteral("Config/Users"), "[{\"login\": \"anna\",");
    BrumoUserList users;
    QVERIFY(readListUsersFromFile(&users));
    // The damaged file gave no rows, so writing this list would produce a file without users.
    QCOMPARE(users.items().size(), 0);

    // Repaired by hand while the server runs; the empty rows must not replace it.
    const QByteArray repaired = doc({userEntry("anna")});
    writeText(QStringLiteral("Config/Users"), repaired);
    QStringList log;
    // The file itself is good by now, so looking at it is not enough: the refusal comes from the
    // list having been read from the damaged version.
    QVERIFY(!writeListUsersToFile(&users, [&log](const QString &text) { log << text; }));
    QCOMPARE(readText(QStringLiteral("Config/Users")), repaired);
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().contains(QStringLiteral("read from a damaged version")));

    // Read again (the next start): the rows are whole, writing works again.
    QVERIFY(readListUsersFromFile(&users));
    QCOMPARE(users.items().size(), 1);
    // The log writer may be left empty, as here, where the write succeeds.
    QVERIFY(writeListUsersToFile(&users, nullptr));
}

QTEST_GUILESS_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"
