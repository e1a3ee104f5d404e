// The Objects, Users and Other files: what a hand-written file reads as, what
// the writers put on disk, and that what one run writes the next run reads
// back unchanged. Each test runs in a fresh temporary working directory.

#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "configfiles.h"
#include "configfixture.h"
#include "rows.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An object row whose devices are unfolded (one of them is shown).
BrumoObjItem unfolded(BrumoObjItem row)
{
    // The row is passed by value, so the caller's row keeps its own rollUp and the helper can wrap
    // a temporary inside an initializer list.
    row.rollUp = true;
    return row;
}

// Builds a tag whose Modbus half is fixed, so that tests vary the name, the IEC 104 address and
// type, and the use flag. readObjectsTags() spells out the same fixed values in JSON (3, 0x1234,
// 2, 2, useSpont true); change them in both places or that comparison fails.
tagIec104 tag(const QString &name, int ioa, int type, bool use)
{
    tagIec104 t;
    t.name = name;
    t.addrDevModbusRTU = 3;
    t.addrModbusRTU = 0x1234;
    t.typeModbusRTU = TypeModbusInt16;
    t.fixPointOrBit = 2;
    t.addrIec104 = ioa;
    t.typeIec104 = type;
    t.useSpont = true;
    t.use = use;
    // Quality is derived from the use flag through the program's own function, so an expected tag
    // does not carry a quality value copied by hand.
    t.quality = tagIec104::initialQuality(use);
    return t;
}

// Rows are compared as text, which lets a failing QCOMPARE print the differing row. What
// toString() leaves out is not compared, so tests that care about tags, station settings or the
// poll period check those members on their own.
QStringList describe(const QVector<BrumoObjItem> &rows)
{
    QStringList out;
    for (const BrumoObjItem &row : rows)
        out << row.toString();
    return out;
}

QStringList describe(const BrumoObjList &list)
{
    return describe(list.items());
}

// Text form of what readObjectConfigsFromFile() returns. The IMEI is shown in hex because it is
// raw bytes: the text "35" appears as 3335. Tags, poll period and station settings are not part of
// this text and need their own checks.
QStringList describe(const QList<structConfigObject> &objects)
{
    QStringList out;
    for (const structConfigObject &o : objects) {
        QStringList devices;
        for (const structConfigDevice &d : o.devices)
            devices << QStringLiteral("%1@%2").arg(d.name).arg(d.modbusAddr);
        out << QStringLiteral("%1 imei=%2 port=%3 [%4]")
                   .arg(o.name, QString::fromLatin1(o.modemIMEI.toHex()))
                   .arg(o.portIec104)
                   .arg(devices.join(','));
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, apart from init(), cleanup() and the slots ending in
// _data, which supply rows to the slot of the same name. init() and cleanup() run around every
// data row too, so no row sees files left by the one before.
class TestConfigFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readObjects_data();
    void readObjects();
    void readObjectsMissingFileKeepsList();
    void readObjectsTags();
    void objectConfigs_data();
    void objectConfigs();
    void objectConfigsMissingFile();

    void objectsWrittenAreReadBackByNextRun();
    void objectsFileLayout();
    void pollPeriodText_data();
    void pollPeriodText();
    void pollPeriodStoredOnlyWhenSetAndReadByTheServer();
    void stationSettingsAndTagOptionsRoundTrip();
    void writeDropsLeadingDeviceRows();
    void arrowFollowsTheDeviceRowsUnderTheObject();
    void emptyApplyWritesEmptyArray();
    void failedWriteKeepsOldFileAndLogsError_data();
    void failedWriteKeepsOldFileAndLogsError();

    void usersRoundTripKeepsEveryDigestByte();
    void usersFileLayout();
    void readUsers_data();
    void readUsers();

    void ports();

private:
    // Held by pointer so that cleanup() can delete the folder and init() can make a new one for
    // the next test.
    std::unique_ptr<QTemporaryDir> mDir;
    // Working directory of the test process before init() changed it.
    QString mOldCwd;
    // Messages received through mWriter since the last init(), in order of arrival.
    QStringList mLog;
    // Log callback handed to the writers under test. It captures this and appends to mLog, so a
    // test can compare the exact messages.
    EventLogWriter mWriter;
};

// The code under test opens its files by paths relative to the current directory, so moving the
// process into a temporary folder is enough to isolate it. A failed check here makes Qt Test skip
// the test function.
void TestConfigFiles::init()
{
    // Must be read before setCurrent() below, or cleanup() would return to the temporary folder.
    mOldCwd = QDir::currentPath();
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    QVERIFY(QDir::setCurrent(mDir->path()));
    // The tests put their files straight into this folder, so it has to exist before the first
    // writeText() or writer call.
    QVERIFY(QDir().mkdir(QStringLiteral("Config")));
    mLog.clear();
    mWriter = [this](const QString &text) { mLog << text; };
}

void TestConfigFiles::cleanup()
{
    // Leave the folder before deleting it: some platforms, Windows among them, refuse to remove a
    // directory that is the current one of a process.
    QDir::setCurrent(mOldCwd);
    mDir.reset();
}

// Each row pairs the bytes of a file with the flat row list expected from it: an object row
// followed by the rows of its devices, in file order. The column types must match those in the
// QFETCH calls of readObjects().
void TestConfigFiles::readObjects_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVector<BrumoObjItem>>("rows");

    // The true given to the first device marks it as shown. One shown device is enough to make the
    // reader unfold the object row above it.
    QTest::newRow("object with devices") << doc({objectEntry("ПС Северная", "351234567890123", "2404",
                                                             {deviceEntry("Терминал 1", "ПС Северная", "1", true),
                                                              deviceEntry("Терминал 2", "ПС Северная", "17")})})
                                         << QVector<BrumoObjItem>{
                                                unfolded(rows::object("ПС Северная", "351234567890123", "2404")),
                                                rows::device("Терминал 1", "ПС Северная", "1", true),
                                                rows::device("Терминал 2", "ПС Северная", "17")};

    // The arrow of an object shows what its devices show at start.
    QTest::newRow("no device shown: object folded")
        << doc({objectEntry("A", "1", "2404", {deviceEntry("d1", "A", "1"), deviceEntry("d2", "A", "2")})})
        << QVector<BrumoObjItem>{rows::object("A", "1", "2404"), rows::device("d1", "A", "1"),
                                 rows::device("d2", "A", "2")};
    // Only the second device is shown, so the reader has to look past the first one. B has no
    // shown device and stays folded, which proves that the state of A does not carry over to the
    // next object.
    QTest::newRow("last device shown: object unfolded")
        << doc({objectEntry("A", "1", "2404", {deviceEntry("d1", "A", "1"), deviceEntry("d2", "A", "2", true)}),
                objectEntry("B", "2", "2405", {deviceEntry("d3", "B", "3")})})
        << QVector<BrumoObjItem>{unfolded(rows::object("A", "1", "2404")), rows::device("d1", "A", "1"),
                                 rows::device("d2", "A", "2", true), rows::object("B", "2", "2405"),
                                 rows::device("d3", "B", "3")};

    // Port 2404 and address 5 are JSON numbers here. QJsonValue::toString() gives an empty string
    // for anything but a string, so both fields come out empty rather than converted.
    QTest::newRow("numeric port reads as empty text")
        << doc({objectEntry("A", "1", 2404, {deviceEntry("d", "A", 5)})})
        << QVector<BrumoObjItem>{rows::object("A", "1", ""), rows::device("d", "A", "")};

    // The row list keeps both devices with address 7 so that the user can see the clash. The
    // server-side reader drops the second one, see objectConfigs_data().
    QTest::newRow("duplicate device addresses: both rows shown")
        << doc({objectEntry("A", "1", "2404", {deviceEntry("d1", "A", "7"), deviceEntry("d2", "A", "7")})})
        << QVector<BrumoObjItem>{rows::object("A", "1", "2404"), rows::device("d1", "A", "7"),
                                 rows::device("d2", "A", "7")};

    // Three top-level entries give four rows, as the device inside A gets a row of its own. The
    // parent names X and Y match no object, and the rows still keep their place.
    QTest::newRow("top-level device entry stays a device row in place")
        << doc({deviceEntry("lost", "X", "3"), objectEntry("A", "1", "2404", {deviceEntry("d", "A", "1")}),
                deviceEntry("stray", "Y", "4")})
        << QVector<BrumoObjItem>{rows::device("lost", "X", "3"), rows::object("A", "1", "2404"),
                                 rows::device("d", "A", "1"), rows::device("stray", "Y", "4")};

    // A device entry with a device list of its own: "inner" must not turn up anywhere in the rows,
    // since nesting is read one level deep.
    QJsonObject nested = deviceEntry("d", "A", "1");
    nested.insert("devices", QJsonArray{deviceEntry("inner", "d", "2")});
    QTest::newRow("devices of a device entry are not read")
        << doc({objectEntry("A", "1", "2404", {nested})})
        << QVector<BrumoObjItem>{rows::object("A", "1", "2404"), rows::device("d", "A", "1")};

    // The server takes every entry of an object's "devices" for a device of
    // it; the rows do too, or the next apply would write it as an object.
    QJsonObject unflagged = deviceEntry("d", "A", "1");
    // Two ways for the flag to be wrong: absent here, and present but false in the entry below.
    // Both must still give device rows because of where the entries stand.
    unflagged.remove("isDevice");
    QJsonObject flaggedObject = deviceEntry("e", "A", "2");
    flaggedObject.insert("isDevice", false);
    QTest::newRow("entries of devices are device rows whatever their flag")
        << doc({objectEntry("A", "1", "2404", {unflagged, flaggedObject})})
        << QVector<BrumoObjItem>{rows::object("A", "1", "2404"), rows::device("d", "A", "1"),
                                 rows::device("e", "A", "2")};

    // The text "yes" is not a JSON bool, so isDevice reads as false and the entry becomes an
    // object row. The number and the bool given for texts read as empty, and "none" is no array,
    // so no device rows follow.
    QTest::newRow("members of another type read as false or empty")
        << doc({QJsonObject{{"isDevice", "yes"}, {"name", 12}, {"obj_modemIMEI", true}, {"devices", "none"}}})
        << QVector<BrumoObjItem>{BrumoObjItem()};

    // The number converts to an empty JSON object, and the row is kept with default members
    // instead of being skipped, so the row count still equals the number of array elements.
    QTest::newRow("element that is not an object reads as an empty object row")
        << QByteArray("[42]") << QVector<BrumoObjItem>{BrumoObjItem()};

    // For this row and the two below, readObjects() still expects the reader to return true: a
    // file that exists but holds nothing usable clears the list, while a missing file leaves it
    // alone.
    QTest::newRow("not JSON empties the list") << QByteArray("[{\"name\": ") << QVector<BrumoObjItem>();
    QTest::newRow("top level not an array empties the list")
        << QByteArray("{\"name\": \"A\"}") << QVector<BrumoObjItem>();
    QTest::newRow("empty file empties the list") << QByteArray() << QVector<BrumoObjItem>();
}

// Writes the bytes of the data row to disk, reads them through the row reader and compares the
// text forms.
void TestConfigFiles::readObjects()
{
    QFETCH(QByteArray, file);
    QFETCH(QVector<BrumoObjItem>, rows);
    writeText(QStringLiteral("Config/Objects"), file);

    BrumoObjList list;
    // The list starts with a row that is in no test file, so a reader that appended to the list
    // instead of replacing its content would fail on every data row.
    BrumoObjItem old = rows::object("old", "9", "1");
    old.state = 2;
    list.push_back_item(old);
    QVERIFY(readListObjectsFromFile(&list));
    QCOMPARE(describe(list), describe(rows));
}

// With no file to read, the reader must report false and leave the list exactly as it was.
void TestConfigFiles::readObjectsMissingFileKeepsList()
{
    BrumoObjList list;
    list.push_back_item(rows::object("keep", "1", "2"));
    // Comparing the rows alone would not notice a list that was emptied and filled again. Zero
    // removal signals show that the row was left in place.
    QSignalSpy removed(&list, &BrumoObjList::pre_item_removed);
    QVERIFY(!readListObjectsFromFile(&list));
    QCOMPARE(describe(list), describe(QVector<BrumoObjItem>{rows::object("keep", "1", "2")}));
    QCOMPARE(removed.count(), 0);
}

// Reads one tag through both readers, the one for rows and the one for the server, and expects the
// same result from each.
void TestConfigFiles::readObjectsTags()
{
    // The file form of the tag that tag() builds below. The member names differ from the field
    // names: "tags" holds the name, "typeValueModbusRTU" the Modbus type and "useTag" the use
    // flag.
    const QJsonArray tags{QJsonObject{{"tags", "U_A"},
                                      {"addrDevModbusRTU", 3},
                                      {"addrModbusRTU", 0x1234},
                                      {"typeValueModbusRTU", 2},
                                      {"fixPointOrBit", 2},
                                      {"addrIec104", 4001},
                                      {"typeTagIec104", 1},
                                      {"useSpont", true},
                                      {"useTag", false}}};
    QJsonObject entry = objectEntry("A", "1", "2404", {});
    entry.insert("obj_tagsIec104", tags);
    writeText(QStringLiteral("Config/Objects"), doc({entry}));

    BrumoObjList list;
    QVERIFY(readListObjectsFromFile(&list));
    QCOMPARE(list.size(), 1);
    const QList<tagIec104> expected{tag("U_A", 4001, TypeIec104_M_ME_NB_1, false)};
    QCOMPARE(list.itemAt(0).obj_tagsIec104, expected);

    QList<structConfigObject> objects;
    QVERIFY(readObjectConfigsFromFile(objects));
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.at(0).tags, expected);
}

// Each row pairs a file with the server's view of it, written in the form of describe(): name,
// IMEI bytes in hex, port, then devices as name@address. Port and addresses are integers here,
// while the row list holds them as text.
void TestConfigFiles::objectConfigs_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("objects");

    // The IMEI text "35" becomes the two bytes 0x33 and 0x35, hence 3335.
    QTest::newRow("port and addresses as integers")
        << doc({objectEntry("A", "35", "2404", {deviceEntry("d1", "A", "1"), deviceEntry("d2", "A", "247")})})
        << QStringList{"A imei=3335 port=2404 [d1@1,d2@247]"};

    // Same file content as the numeric port case of readObjects_data(): what reads there as empty
    // text turns into port 0 and address 0 here.
    QTest::newRow("numeric port is port 0")
        << doc({objectEntry("A", "1", 2404, {deviceEntry("d", "A", 5)})}) << QStringList{"A imei=31 port=0 [d@0]"};

    // The third character is the letter o. The text is refused as a whole; its leading 24 is not
    // taken for a port.
    QTest::newRow("port that is no number is 0")
        << doc({objectEntry("A", "1", "24o4", {})}) << QStringList{"A imei=31 port=0 []"};

    // The first device in file order wins and the later one is left out, so one address leads to
    // one device.
    QTest::newRow("repeated address keeps the first device")
        << doc({objectEntry("A", "1", "1", {deviceEntry("d1", "A", "7"), deviceEntry("d2", "A", "7")})})
        << QStringList{"A imei=31 port=1 [d1@7]"};

    // Addresses are compared after conversion to integers: "01" becomes 1, which d1 already has,
    // so d2 is dropped.
    QTest::newRow("addresses 1 and 01 are the same integer")
        << doc({objectEntry("A", "1", "1", {deviceEntry("d1", "A", "1"), deviceEntry("d2", "A", "01")})})
        << QStringList{"A imei=31 port=1 [d1@1]"};

    // Names must differ as well. The second d is dropped although its address 2 is free, and e
    // after it is still taken, so a repeat does not end the reading.
    QTest::newRow("repeated name keeps the first device")
        << doc({objectEntry("A", "1", "1",
                            {deviceEntry("d", "A", "1"), deviceEntry("d", "A", "2"), deviceEntry("e", "A", "3")})})
        << QStringList{"A imei=31 port=1 [d@1,e@3]"};

    // The stray entry names A as its parent, but it stands outside the "devices" of A, so A ends
    // up with no devices. Position in the file decides, not the parent name.
    QTest::newRow("top-level devices make no object")
        << doc({deviceEntry("lost", "X", "3"), objectEntry("A", "1", "1", {}), deviceEntry("stray", "A", "4")})
        << QStringList{"A imei=31 port=1 []"};

    // The bytes C3 BF are UTF-8 for the single character U+00FF. It must give one byte, ff;
    // encoding the IMEI as UTF-8 would give c3bf.
    QTest::newRow("IMEI characters give their low bytes")
        << doc({objectEntry("A", QString::fromUtf8("1\xC3\xBF"), "1", {})}) << QStringList{"A imei=31ff port=1 []"};

    QTest::newRow("not JSON gives no objects") << QByteArray("garbage") << QStringList();
}

// The server-side counterpart of readObjects(), with the same kind of input and a text comparison
// through describe().
void TestConfigFiles::objectConfigs()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, objects);
    writeText(QStringLiteral("Config/Objects"), file);

    QList<structConfigObject> read;
    // A default object is already in the list, so the test fails if the reader appends to what it
    // was given instead of replacing it.
    read.append(structConfigObject());
    QVERIFY(readObjectConfigsFromFile(read));
    QCOMPARE(describe(read), objects);
}

// Like the row reader, the server reader returns false on a missing file and keeps the caller's
// list; the expected text is the untouched object with an empty IMEI, port 0 and no devices.
void TestConfigFiles::objectConfigsMissingFile()
{
    QList<structConfigObject> read;
    structConfigObject keep;
    keep.name = QStringLiteral("keep");
    read.append(keep);
    QVERIFY(!readObjectConfigsFromFile(read));
    QCOMPARE(describe(read), QStringList{"keep imei= port=0 []"});
}

// Writes a list, reads it into a fresh one as a restarted program would, writes that again, and
// finally reads the same file as the server does.
void TestConfigFiles::objectsWrittenAreReadBackByNextRun()
{
    BrumoObjList offline;
    BrumoObjItem a = rows::object("ПС Южная", "351234567890123", "2404");
    a.obj_tagsIec104 = {tag("Ia", 100, TypeIec104_M_ME_NC_1, true), tag("Q1", 101, TypeIec104_C_SC_NA_1, false)};
    a.rollUp = true; // run-time row state: not stored
    a.state = 2;
    a.login = QStringLiteral("ivan");
    a.fio = QStringLiteral("Иванов");
    offline.push_back_item(a);
    offline.push_back_item(rows::device("Терминал", "ПС Южная", "1", true));
    // Has address 1 like the device before it. Both rows must survive the round trip, while the
    // server list at the end of this test holds only the first of them.
    offline.push_back_item(rows::device("Терминал 2", "ПС Южная", "1"));
    offline.push_back_item(rows::object("B", "2", "2405"));
    QVERIFY(writeListObjectsToFile(&offline, mWriter));
    QCOMPARE(mLog, QStringList{"Настройки объектов записаны в файл"});

    // The next run: fresh lists read the file.
    BrumoObjList next;
    QVERIFY(readListObjectsFromFile(&next));
    // Start from the written row and reset what the file does not hold: state, login and fio
    // return to their empty values. rollUp stays true because the reader works it out again from
    // the devices, not because it was stored.
    BrumoObjItem stored = a;
    stored.rollUp = true; // its first device is shown
    stored.state = 0;
    stored.login.clear();
    stored.fio.clear();
    const QVector<BrumoObjItem> expected{stored, rows::device("Терминал", "ПС Южная", "1", true),
                                         rows::device("Терминал 2", "ПС Южная", "1"), rows::object("B", "2", "2405")};
    QCOMPARE(describe(next), describe(expected));
    // The tags are compared directly, so that this check does not depend on what toString()
    // prints.
    QCOMPARE(next.itemAt(0).obj_tagsIec104, a.obj_tagsIec104);

    // Written again unchanged, the file is byte for byte the same.
    const QByteArray first = readText(QStringLiteral("Config/Objects"));
    // The second write starts from rows that lack the state, login and fio of the first. Equal
    // bytes therefore show that these do not reach the file and that the output order is stable.
    QVERIFY(writeListObjectsToFile(&next, mWriter));
    QCOMPARE(readText(QStringLiteral("Config/Objects")), first);

    QList<structConfigObject> objects;
    QVERIFY(readObjectConfigsFromFile(objects));
    // Each IMEI digit gives one byte, 3 becoming 33 and 5 becoming 35, so fifteen digits make
    // thirty hex characters.
    QCOMPARE(describe(objects), (QStringList{"ПС Южная imei=333531323334353637383930313233 port=2404 [Терминал@1]",
                                             "B imei=32 port=2405 []"}));
}

// Pins the member names and JSON types on disk. A round trip alone would miss a change made to
// both the writer and the reader, which would leave existing files unreadable.
void TestConfigFiles::objectsFileLayout()
{
    BrumoObjList offline;
    offline.push_back_item(rows::object("A", "35", "2404"));
    offline.push_back_item(rows::device("d", "A", "12", true));
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    QJsonParseError error;
    const QJsonDocument written = QJsonDocument::fromJson(readText(QStringLiteral("Config/Objects")), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(written.isArray());
    QCOMPARE(written.array().size(), 1);
    const QJsonObject object = written.array().at(0).toObject();
    QStringList keys = object.keys();
    keys.sort();
    // Object entries carry the dev_ members too. There is no poll period or station settings
    // member, since those are written only when they are set.
    QCOMPARE(keys, (QStringList{"dev_modbusAddr", "dev_nameParent", "dev_show", "devices", "isDevice", "name",
                                "obj_modemIMEI", "obj_portIec104", "obj_tagsIec104"}));
    // The port has to be a JSON string: written as a number it would read back as empty text.
    QVERIFY(object.value("obj_portIec104").isString());
    QCOMPARE(object.value("obj_portIec104").toString(), QStringLiteral("2404"));
    // The fallback passed to toBool() is true, so a missing or non-bool member fails the check
    // instead of passing as false.
    QCOMPARE(object.value("isDevice").toBool(true), false);
    const QJsonArray devices = object.value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject device = devices.at(0).toObject();
    // One member fewer than the nine of an object: a device entry has no "devices".
    QCOMPARE(device.size(), 8);
    QVERIFY(!device.contains("devices"));
    QVERIFY(device.value("dev_modbusAddr").isString());
    QCOMPARE(device.value("dev_modbusAddr").toString(), QStringLiteral("12"));
    QCOMPARE(device.value("dev_nameParent").toString(), QStringLiteral("A"));
    QCOMPARE(device.value("dev_show").toBool(), true);
    QVERIFY(device.value("obj_tagsIec104").isArray());
    // Indented form.
    QVERIFY(readText(QStringLiteral("Config/Objects")).contains("\n    {"));
}

// Expected results of turning a period typed in seconds into milliseconds. 0 means polling without
// a pause, and -1 means the text is refused.
void TestConfigFiles::pollPeriodText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");
    QTest::newRow("empty: continuous") << "" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("whole seconds") << "1" << 1000;
    // Surrounding spaces are ignored, so this is 15 seconds.
    QTest::newRow("spaces around") << " 15 " << 15000;
    QTest::newRow("point") << "0.5" << 500;
    // A comma works as the decimal sign too: 2 seconds and 250 thousandths make 2250.
    QTest::newRow("comma") << "2,25" << 2250;
    QTest::newRow("milliseconds") << "0.001" << 1;
    // The upper limit is itself allowed: 86400 seconds times 1000 is 86400000, and one millisecond
    // more is refused by the next row.
    QTest::newRow("a day") << "86400" << 86400000;
    QTest::newRow("over a day") << "86400.001" << -1;
    // Three decimals reach down to one millisecond. A fourth is refused, not rounded.
    QTest::newRow("four decimals") << "1.0001" << -1;
    QTest::newRow("point without decimals") << "1." << -1;
    QTest::newRow("no whole part") << ".5" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("letters") << "1s" << -1;
    QTest::newRow("too long") << "999999" << -1;
}

void TestConfigFiles::pollPeriodText()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QCOMPARE(pollPeriodMsFromText(text), ms);
}

// The period is kept as the text the user gave and becomes a number only for the server: "1.5"
// stays "1.5" in the rows and turns into 1500 in pollPeriodMs.
void TestConfigFiles::pollPeriodStoredOnlyWhenSetAndReadByTheServer()
{
    BrumoObjList offline;
    BrumoObjItem paced = rows::object("A", "351234567890123", "2404");
    paced.obj_pollPeriod = QStringLiteral("1.5");
    offline.push_back_item(paced);
    offline.push_back_item(rows::object("B", "351234567890124", "2405"));
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    const QJsonArray written = QJsonDocument::fromJson(readText(QStringLiteral("Config/Objects"))).array();
    QCOMPARE(written.at(0).toObject().value("obj_pollPeriod").toString(), QStringLiteral("1.5"));
    // An unset period leaves no member in the file. Both readers must cope with that: the row gets
    // an empty text and the server gets 0.
    QVERIFY(!written.at(1).toObject().contains("obj_pollPeriod"));

    BrumoObjList readBack;
    QVERIFY(readListObjectsFromFile(&readBack));
    QCOMPARE(readBack.itemAt(0).obj_pollPeriod, QStringLiteral("1.5"));
    QCOMPARE(readBack.itemAt(1).obj_pollPeriod, QString());

    QList<structConfigObject> configs;
    QVERIFY(readObjectConfigsFromFile(configs));
    QCOMPARE(configs.size(), 2);
    QCOMPARE(configs.at(0).pollPeriodMs, 1500);
    QCOMPARE(configs.at(1).pollPeriodMs, 0);
}

// Follows non-default station settings and two tag options through the file into both readers,
// with object B left at its defaults as the contrast.
void TestConfigFiles::stationSettingsAndTagOptionsRoundTrip()
{
    BrumoObjList offline;
    BrumoObjItem a = rows::object("A", "35", "2404");
    // The three settings changed here are the three keys expected in the file below. Each value
    // has to differ from its default, or its key would not be written.
    a.obj_settingsIec104.commonAddress = 300;
    a.obj_settingsIec104.t3 = 60;
    a.obj_settingsIec104.allowedMasters = QStringList{"10.0.0.5", "192.168.10.0/24"};
    a.obj_tagsIec104 = {tag("Ia", 100, TypeIec104_M_ME_NC_1, true)};
    a.obj_tagsIec104[0].timeTag = true;
    a.obj_tagsIec104[0].group = 4;
    offline.push_back_item(a);
    offline.push_back_item(rows::device("d", "A", "12", true));
    offline.push_back_item(rows::object("B", "2", "2405")); // default settings
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    const QJsonArray written = QJsonDocument::fromJson(readText(QStringLiteral("Config/Objects"))).array();
    // Only what differs from the defaults is written; B has no member at all.
    const QJsonObject settings = written.at(0).toObject().value("obj_settingsIec104").toObject();
    QStringList keys = settings.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"allowedMasters", "commonAddress", "t3"}));
    QVERIFY(!written.at(1).toObject().contains("obj_settingsIec104"));
    // Station settings belong to the object, so the entry of its device must not have the member
    // either.
    QVERIFY(!written.at(0).toObject().value("devices").toArray().at(0).toObject().contains("obj_settingsIec104"));
    const QJsonObject tagObject = written.at(0).toObject().value("obj_tagsIec104").toArray().at(0).toObject();
    QCOMPARE(tagObject.value("timeTagIec104").toBool(), true);
    QCOMPARE(tagObject.value("groupIec104").toInt(), 4);

    BrumoObjList next;
    QVERIFY(readListObjectsFromFile(&next));
    // The whole settings are compared, so the values that were not written must come back as the
    // defaults they had.
    QVERIFY(next.itemAt(0).obj_settingsIec104 == a.obj_settingsIec104);
    // In the row list, the device of A takes index 1 and B is at index 2. In the server list
    // below, devices are nested and B is at index 1.
    QVERIFY(next.itemAt(2).obj_settingsIec104.isDefault());
    QCOMPARE(next.itemAt(0).obj_tagsIec104.at(0).group, 4);
    QVERIFY(next.itemAt(0).obj_tagsIec104.at(0).timeTag);

    QList<structConfigObject> objects;
    QVERIFY(readObjectConfigsFromFile(objects));
    QCOMPARE(objects.size(), 2);
    QVERIFY(objects.at(0).settingsIec104 == a.obj_settingsIec104);
    QVERIFY(objects.at(1).settingsIec104.isDefault());
    QVERIFY(objects.at(0).tags.at(0).timeTag);

    // A changed setting is a change of the row (the apply button sees it).
    BrumoObjItem changed = next.itemAt(2);
    // Changes one setting on a copy of the row; the comparison of rows has to take the settings
    // into account to see it.
    changed.obj_settingsIec104.k = 20;
    QVERIFY(changed != next.itemAt(2));
}

void TestConfigFiles::writeDropsLeadingDeviceRows()
{
    // A file with a device entry ahead of the first object: the views show
    // it, the next apply drops it; a device row after an object goes with it.
    writeText(QStringLiteral("Config/Objects"),
              doc({deviceEntry("lost", "X", "3"), objectEntry("A", "1", "2404", {deviceEntry("d", "A", "1")}),
                   deviceEntry("stray", "Y", "4")}));
    BrumoObjList offline;
    QVERIFY(readListObjectsFromFile(&offline));
    // Four rows: lost, A, d and stray. The reader keeps them all; it is the writer that has no
    // object to put the first one into.
    QCOMPARE(offline.size(), 4);
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    BrumoObjList next;
    QVERIFY(readListObjectsFromFile(&next));
    // The stray row is now stored inside the devices of A, yet its own parent text is still Y,
    // because the writer goes by row order and does not rewrite the name.
    QCOMPARE(describe(next), describe(QVector<BrumoObjItem>{rows::object("A", "1", "2404"), rows::device("d", "A", "1"),
                                                            rows::device("stray", "Y", "4")}));
}

void TestConfigFiles::arrowFollowsTheDeviceRowsUnderTheObject()
{
    // The arrow of an object shows whether the device rows under it are
    // unfolded, a shown device entry standing after the object included:
    // the next apply writes it into the object, and reading that back must
    // give the same rows.
    writeText(QStringLiteral("Config/Objects"),
              doc({objectEntry("A", "1", "2404", {deviceEntry("d", "A", "1")}), deviceEntry("stray", "A", "4", true),
                   objectEntry("B", "2", "2405", {deviceEntry("e", "B", "1")})}));
    BrumoObjList offline;
    QVERIFY(readListObjectsFromFile(&offline));
    QCOMPARE(offline.size(), 5);
    // Rows are A, d, stray, B, e. A is unfolded because of the stray row alone, as d is not shown.
    QVERIFY(offline.items().at(0).rollUp);
    // Index 3 is B. The shown stray row stands before it and must not unfold it.
    QVERIFY(!offline.items().at(3).rollUp);
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    BrumoObjList next;
    QVERIFY(readListObjectsFromFile(&next));
    // The stray entry has moved from the top level into A on disk, yet the rows read from both
    // layouts are the same.
    QCOMPARE(describe(next), describe(offline));
    QVERIFY(next.items().at(0).rollUp);
    QVERIFY(!next.items().at(3).rollUp);
}

// Applying an empty list is a real change: it must replace the earlier content with an empty
// array, not skip the write.
void TestConfigFiles::emptyApplyWritesEmptyArray()
{
    BrumoObjList offline;
    offline.push_back_item(rows::object("A", "1", "2404"));
    // Puts an object into the file first, so the check below proves that old content was
    // overwritten.
    QVERIFY(writeListObjectsToFile(&offline, mWriter));
    offline.remove_all();
    QVERIFY(writeListObjectsToFile(&offline, mWriter));

    const QJsonDocument written = QJsonDocument::fromJson(readText(QStringLiteral("Config/Objects")));
    // Needed beside the isEmpty() check: array() also returns an empty array for a document that
    // is not an array or did not parse.
    QVERIFY(written.isArray());
    QVERIFY(written.array().isEmpty());

    QList<structConfigObject> objects;
    QVERIFY(readObjectConfigsFromFile(objects));
    QVERIFY(objects.isEmpty());
    BrumoObjList next;
    // The row must disappear on reading, since an empty array is valid content and means that
    // there are no objects.
    next.push_back_item(rows::object("stale", "1", "1"));
    QVERIFY(readListObjectsFromFile(&next));
    QCOMPARE(next.size(), 0);
}

void TestConfigFiles::failedWriteKeepsOldFileAndLogsError_data()
{
    QTest::addColumn<bool>("objects");
    QTest::newRow("Objects") << true;
    QTest::newRow("Users") << false;
}

// Forces the last step of a write to fail and checks four things: the writer returns false, logs
// its error text, leaves the target as it was and cleans up after itself.
void TestConfigFiles::failedWriteKeepsOldFileAndLogsError()
{
    QFETCH(bool, objects);
    // The target is a folder with a file inside: nothing can replace it.
    const QString target = objects ? QStringLiteral("Config/Objects") : QStringLiteral("Config/Users");
    // A folder under the name of the target file makes the write fail without relying on file
    // permissions, which would not stop a test run by an administrator.
    QVERIFY(QDir().mkdir(target));
    writeText(target + QStringLiteral("/inside"), "old");

    BrumoObjList objectRows;
    objectRows.push_back_item(rows::object("A", "1", "2404"));
    BrumoUserList userRows;
    userRows.push_back_item(rows::user(QStringLiteral("ivan"), QString(), QByteArray(64, 'x')));

    if (objects) {
        QVERIFY(!writeListObjectsToFile(&objectRows, mWriter));
        QCOMPARE(mLog, QStringList{"Ошибка записи настроек объектов в файл"});
    } else {
        QVERIFY(!writeListUsersToFile(&userRows, mWriter));
        QCOMPARE(mLog, QStringList{"Ошибка записи настроек пользователь в файл"});
    }
    // The content of the folder is intact, so the writer did not clear the way by deleting what
    // stood at the target path.
    QCOMPARE(readText(target + QStringLiteral("/inside")), QByteArray("old"));
    // No temporary file is left behind.
    const QStringList left = QDir(QStringLiteral("Config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The target folder is the one entry left in Config, which rules out a leftover temporary file
    // next to it.
    QCOMPARE(left, QStringList{QFileInfo(target).fileName()});
}

// Password digests are raw bytes stored in a JSON text, so zero bytes and bytes above 0x7F are the
// ones at risk. The digest used here contains both.
void TestConfigFiles::usersRoundTripKeepsEveryDigestByte()
{
    QByteArray digest(64, '\0');
    for (int i = 0; i < 64; ++i)
        digest[i] = char((i * 4 + 3) & 0xFF); // half of them above 0x7F
    // A zero byte at the start and one in the middle: code that treats the digest as a C string
    // would cut it at the first of them.
    digest[0] = '\0';
    digest[40] = '\0';
    // A digest of nothing but zero bytes must come back 64 bytes long, not as an empty password.
    QByteArray zeros(64, '\0');

    BrumoUserList offline;
    BrumoUserItem ivan = rows::user(QStringLiteral("ivan"), QStringLiteral("Иванов Иван Иванович"), digest);
    ivan.state = 2; // run-time state: not stored
    ivan.object = QStringLiteral("ПС");
    offline.push_back_item(ivan);
    // This login differs from the first in case alone. Both users must be kept, and in this order.
    offline.push_back_item(rows::user(QStringLiteral("Ivan"), QStringLiteral("x"), zeros));
    QVERIFY(writeListUsersToFile(&offline, mWriter));
    QCOMPARE(mLog, QStringList{"Настройки пользователь записаны в файл"});

    BrumoUserList next;
    QVERIFY(readListUsersFromFile(&next));
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.itemAt(0).login, QStringLiteral("ivan"));
    // Compared as hex so that a failure prints readable text in place of raw bytes.
    QCOMPARE(next.itemAt(0).password.toHex(), digest.toHex());
    QCOMPARE(next.itemAt(0).FIO, ivan.FIO);
    QCOMPARE(next.itemAt(0).state, 0);
    QCOMPARE(next.itemAt(0).object, QString());
    QCOMPARE(next.itemAt(1).login, QStringLiteral("Ivan"));
    QCOMPARE(next.itemAt(1).password.toHex(), zeros.toHex());
}

// Pins how users look on disk: three members per entry, and a password in which one character
// stands for one byte.
void TestConfigFiles::usersFileLayout()
{
    BrumoUserList offline;
    // Four chosen bytes plus sixty fillers make the 64 bytes of a digest. The four cover zero, the
    // highest value and both sides of the 0x7F limit.
    offline.push_back_item(rows::user(QStringLiteral("petr"), QStringLiteral("Петров"),
                                      QByteArray::fromHex("00ff7f80") + QByteArray(60, 'a')));
    QVERIFY(writeListUsersToFile(&offline, mWriter));

    const QJsonDocument written = QJsonDocument::fromJson(readText(QStringLiteral("Config/Users")));
    QVERIFY(written.isArray());
    QCOMPARE(written.array().size(), 1);
    const QJsonObject entry = written.array().at(0).toObject();
    QStringList keys = entry.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"FIO", "login", "password"}));
    const QString password = entry.value("password").toString();
    // 64 characters for 64 bytes; a hex form would take 128.
    QCOMPARE(password.size(), 64);
    QCOMPARE(password.at(0).unicode(), ushort(0x00));
    // Byte FF must become U+00FF. A signed char widened carelessly would give FFFF, and decoding
    // the bytes as UTF-8 would give a replacement character.
    QCOMPARE(password.at(1).unicode(), ushort(0xFF));
    QCOMPARE(password.at(2).unicode(), ushort(0x7F));
    QCOMPARE(password.at(3).unicode(), ushort(0x80));
}

void TestConfigFiles::readUsers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("users"); // login|hex digest|FIO

    // U+0141 does not fit in a byte, and its low byte 41 is what remains. The two characters
    // before it give 00 and ff, so the digest is 00ff41.
    QTest::newRow("characters give their low bytes")
        << QByteArray("[{\"login\":\"a\",\"password\":\"\\u0000\\u00ff\\u0141\",\"FIO\":\"F\"}]")
        << QStringList{"a|00ff41|F"};
    // Both elements give a row, the bare 7 included, and each has all three fields empty, hence
    // two separators with nothing between them.
    QTest::newRow("members of another type read empty")
        << QByteArray("[{\"login\":1,\"password\":[1],\"FIO\":null}, 7]") << QStringList{"||", "||"};
    QTest::newRow("not JSON empties the list") << QByteArray("[{") << QStringList();
    QTest::newRow("top level not an array") << QByteArray("{\"login\":\"a\"}") << QStringList();
}

// Checks one file content and then, in the same run, what happens when the file is gone.
void TestConfigFiles::readUsers()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, users);
    writeText(QStringLiteral("Config/Users"), file);

    BrumoUserList list;
    // Must be gone after the read, as the reader replaces the list.
    list.push_back_item(rows::user(QStringLiteral("old")));
    QVERIFY(readListUsersFromFile(&list));
    QStringList read;
    for (const BrumoUserItem &row : list.items())
        read << QStringLiteral("%1|%2|%3").arg(row.login, QString::fromLatin1(row.password.toHex()), row.FIO);
    QCOMPARE(read, users);

    QVERIFY(QFile::remove(QStringLiteral("Config/Users")));
    // With the file removed the reader returns false, and the rows from the successful read before
    // it stay in the list.
    QVERIFY(!readListUsersFromFile(&list));
    QCOMPARE(list.size(), users.size());
}

// The two ports share the file Config/Other. The order of calls matters: the first checks need the
// file not to exist yet.
void TestConfigFiles::ports()
{
    // With no file present, both ports read as empty text rather than some default number.
    QCOMPARE(portModem(), QString());
    QCOMPARE(portUser(), QString());

    setPortModem(QStringLiteral("5000"));
    QCOMPARE(portModem(), QStringLiteral("5000"));
    QCOMPARE(portUser(), QString());
    setPortUser(QStringLiteral("6000"));
    // Writing the modem port a second time must replace its value and leave the user port from the
    // line above untouched.
    setPortModem(QStringLiteral(" 50 01"));
    QCOMPARE(portModem(), QStringLiteral(" 50 01")); // stored as given
    QCOMPARE(portUser(), QStringLiteral("6000"));

    // An INI file with the keys in the General section, read by any INI reader.
    QSettings ini(QStringLiteral("Config/Other"), QSettings::IniFormat);
    // Read through a separate QSettings object, which shows that the setters use plain INI keys
    // without a group of their own.
    QCOMPARE(ini.value("portUser").toString(), QStringLiteral("6000"));
    QVERIFY(readText(QStringLiteral("Config/Other")).contains("[General]"));
    // Checks the bytes on disk, so the setter must have written its value out by now and not just
    // hold it in memory.
    QVERIFY(readText(QStringLiteral("Config/Other")).contains("portUser=6000"));
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigFiles)
#include "tst_configfiles.moc"
