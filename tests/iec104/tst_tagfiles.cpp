// Tag JSON form, tag files in "IO" and the tag-editing operations, driven
// without a window in a temporary working directory.
#include "iec104taglist.h"
#include "tagfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// init and cleanup run around every test function and every data row, so each one starts in an
// empty directory and no tag file passes from one to the next.
class TestTagFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tagFromJson_data();
    void tagFromJson();
    void roundTripWritesAllNineKeys();
    void arrayKeepsOrderAndNonObjects();
    void iec104Options_data();
    void iec104Options();
    void modbusProfileKeys_data();
    void modbusProfileKeys();
    void oldTagFileLoadsAsBefore();

    void listingWithoutFolder();
    void listingFilesOnly();
    void createTagFile();
    void createRefusesPathNames_data();
    void createRefusesPathNames();
    void selectSaveDelete();
    void selectInvalidContents_data();
    void selectInvalidContents();
    void saveMakesEveryTagUsed();
    void otherOperationsRefusePathNames();
    void selectTagsOfObject();

    void addTag();
    void moveTag_data();
    void moveTag();
    void moveAnnouncesRowsOnly();
    void delTagAndUseAll();

private:
    // Owned by the fixture: created in init and deleted in cleanup, which also removes the
    // directory from disk.
    QTemporaryDir *mDir = nullptr;
    // Working directory from before the test, put back by cleanup.
    QString mOldCwd;
};

namespace {
// Names in list order, so comparing with an expected list checks the order as well.
QStringList names(const Iec104TagList &list)
{
    return TagFiles::allTagNames(&list);
}

// Goes through addTag, so the names must be non-empty and not yet in the list. A failed QVERIFY
// here marks the test as failed but returns only from this helper; the caller carries on.
void fill(Iec104TagList &list, const QStringList &tagNames)
{
    for (const QString &n : tagNames)
        QVERIFY(TagFiles::addTag(&list, n));
}

// The marker text tells a file that cannot be opened from an empty one, which gives an empty
// array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// The folder must already exist, since QFile does not create directories. The file is closed when
// f goes out of scope, so the bytes are on disk when the helper returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

void TestTagFiles::init()
{
    // Must be read before setCurrent below, or cleanup would return to the temporary directory.
    mOldCwd = QDir::currentPath();
    mDir = new QTemporaryDir;
    QVERIFY(mDir->isValid());
    // Tag files are addressed by the relative path IO/, so changing the working directory is what
    // keeps the tests away from real ones.
    QVERIFY(QDir::setCurrent(mDir->path()));
}

void TestTagFiles::cleanup()
{
    // Leave the directory before deleting it; Windows refuses to remove the current directory of a
    // process.
    QDir::setCurrent(mOldCwd);
    delete mDir;
    mDir = nullptr;
}

// One column for each field under test. Quality follows the use flag: 0x80 for a tag in use, 0x10
// for one that is not.
void TestTagFiles::tagFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("typeModbus");
    QTest::addColumn<int>("typeIec");
    QTest::addColumn<bool>("spont");
    QTest::addColumn<bool>("use");
    QTest::addColumn<int>("quality");

    // The defaults for absent keys: device 1, in use, everything else zero, empty or false.
    QTest::newRow("empty object") << QByteArray("{}") << "" << 1 << 0 << 0 << 0 << false << true << 0x80;
    // An absent device gives 1, but a device of the wrong type gives 0. The next row shows the
    // same for a number with a fraction.
    QTest::newRow("device as string") << QByteArray(R"({"addrDevModbusRTU":"5"})") << "" << 0 << 0 << 0 << 0 << false
                                      << true << 0x80;
    QTest::newRow("device not integral") << QByteArray(R"({"addrDevModbusRTU":2.5})") << "" << 0 << 0 << 0 << 0 << false
                                         << true << 0x80;
    QTest::newRow("useTag false") << QByteArray(R"({"useTag":false})") << "" << 1 << 0 << 0 << 0 << false << false
                                  << 0x10;
    // Absent means in use, yet a value of the wrong type means not in use. The string "true" is
    // not taken for a boolean.
    QTest::newRow("useTag mistyped") << QByteArray(R"({"useTag":"true"})") << "" << 1 << 0 << 0 << 0 << false << false
                                     << 0x10;
    // Keys are looked up by name, so their order does not matter. The tag name comes from "tags";
    // the extra key "name" is ignored.
    QTest::newRow("full, other order, extra key")
        << QByteArray(R"({"useTag":true,"useSpont":true,"typeTagIec104":2,"addrIec104":4001,"fixPointOrBit":2,)"
                      R"("typeValueModbusRTU":2,"addrModbusRTU":256,"addrDevModbusRTU":200,"tags":"T","name":"x"})")
        << "T" << 200 << 256 << 2 << 2 << true << true << 0x80;
    // Each wrong type falls back by itself and the rest of the object is still read. The number 1
    // does not count as true for useSpont.
    QTest::newRow("mistyped values") << QByteArray(R"({"tags":5,"addrModbusRTU":"1","typeTagIec104":true,)"
                                                   R"("useSpont":1,"typeValueModbusRTU":null})")
                                     << "" << 1 << 0 << 0 << 0 << false << true << 0x80;
    // JSON has one number type, so 16.0 is accepted as the integer 16.
    QTest::newRow("integral double") << QByteArray(R"({"addrModbusRTU":16.0})") << "" << 1 << 16 << 0 << 0 << false
                                     << true << 0x80;
    // 1e12 does not fit in 32 bits and gives 0; it is neither cut down nor clamped.
    QTest::newRow("out of 32-bit range") << QByteArray(R"({"addrModbusRTU":1e12})") << "" << 1 << 0 << 0 << 0 << false
                                         << true << 0x80;
}

void TestTagFiles::tagFromJson()
{
    QFETCH(QByteArray, json);
    // Text that does not parse would give an empty object here and thus a tag of defaults, so the
    // rows must hold valid JSON.
    const tagIec104 t = TagFiles::tagFromJson(QJsonDocument::fromJson(json).object());
    QTEST(t.name, "name");
    QTEST(t.addrDevModbusRTU, "device");
    QTEST(t.addrModbusRTU, "reg");
    QTEST(t.typeModbusRTU, "typeModbus");
    QTEST(t.typeIec104, "typeIec");
    QTEST(t.useSpont, "spont");
    QTEST(t.use, "use");
    // Converted to int because QTEST needs the same type as the table column.
    QTEST(int(t.quality), "quality");
    QCOMPARE(t.rawValue, 0);
    QCOMPARE(t.registerValue, quint16(0));
}

void TestTagFiles::roundTripWritesAllNineKeys()
{
    tagIec104 t;
    t.name = QStringLiteral("Ток фазы A");
    t.addrDevModbusRTU = 3;
    t.addrModbusRTU = 0x1234;
    t.typeModbusRTU = 2;
    t.fixPointOrBit = 1;
    t.addrIec104 = 700;
    t.typeIec104 = 4;
    t.useSpont = true;
    t.use = false;
    t.rawValue = 99; // run-time fields are not written
    const QJsonObject o = TagFiles::tagToJson(t);
    // The exact count shows that neither run-time fields nor options at their defaults add a key.
    QCOMPARE(o.keys().size(), 9);
    for (const char *key : {"tags", "addrDevModbusRTU", "addrModbusRTU", "typeValueModbusRTU", "fixPointOrBit",
                            "addrIec104", "typeTagIec104", "useSpont", "useTag"})
        QVERIFY2(o.contains(QLatin1String(key)), key);
    // The same tag with its run-time fields as reading leaves them: the raw value 99 is lost, and
    // quality is 0x10 because use is false.
    tagIec104 expected = t;
    expected.rawValue = 0;
    expected.quality = 0x10;
    QCOMPARE(TagFiles::tagFromJson(o), expected);
}

// Groups 1 and 16 are accepted. 17, -1 and a group given as text all give 0, meaning no group.
void TestTagFiles::iec104Options_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("timeTag");
    QTest::addColumn<int>("group");
    QTest::newRow("absent (older files)") << QByteArray("{}") << false << 0;
    QTest::newRow("both set") << QByteArray(R"({"timeTagIec104":true,"groupIec104":16})") << true << 16;
    QTest::newRow("group 1") << QByteArray(R"({"groupIec104":1})") << false << 1;
    QTest::newRow("group 17: none") << QByteArray(R"({"groupIec104":17})") << false << 0;
    QTest::newRow("group -1: none") << QByteArray(R"({"groupIec104":-1})") << false << 0;
    QTest::newRow("group as text: none") << QByteArray(R"({"groupIec104":"3"})") << false << 0;
    QTest::newRow("time tag as text: off") << QByteArray(R"({"timeTagIec104":"true"})") << false << 0;
}

void TestTagFiles::iec104Options()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, timeTag);
    QFETCH(int, group);
    const tagIec104 t = TagFiles::tagFromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(t.timeTag, timeTag);
    QCOMPARE(t.group, group);
    // Written back only when set: a tag without options keeps the nine keys.
    const QJsonObject o = TagFiles::tagToJson(t);
    // With both options set this is 9 + 1 + 1 = 11 keys; for a rejected group such as 17 it stays
    // at 9, so the bad value is not written back.
    QCOMPARE(o.keys().size(), 9 + (timeTag ? 1 : 0) + (group != 0 ? 1 : 0));
    const tagIec104 back = TagFiles::tagFromJson(o);
    QCOMPARE(back.timeTag, timeTag);
    QCOMPARE(back.group, group);
    // And an edit of either option is a change of the tag.
    tagIec104 other = t;
    // Picks a group that differs from the tag's own, whatever that is.
    other.group = group == 5 ? 6 : 5;
    QVERIFY(!sameTagConfiguration(t, other));
    // Starts again from t, so that the time tag is the only difference in the second comparison.
    other = t;
    other.timeTag = !timeTag;
    QVERIFY(!sameTagConfiguration(t, other));
}

// Four optional keys with their defaults: function 0, high word first, multiplier 1 and offset 0.
// A value of the wrong type gives the default for its own key.
void TestTagFiles::modbusProfileKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("lowWordFirst");
    QTest::addColumn<double>("multiplier");
    QTest::addColumn<double>("offset");
    QTest::newRow("absent: today's profile") << QByteArray(R"({"tags":"A"})") << 0 << false << 1.0 << 0.0;
    QTest::newRow("all set")
        << QByteArray(R"({"tags":"A","functionModbusRTU":4,"lowWordFirst":true,"multiplier":0.1,"offset":-273.15})")
        << 4 << true << 0.1 << -273.15;
    QTest::newRow("mistyped: defaults")
        << QByteArray(R"({"tags":"A","functionModbusRTU":"4","lowWordFirst":1,"multiplier":"2","offset":true})") << 0
        << false << 1.0 << 0.0;
    // A function code must be a whole number; 1.5 is not rounded but gives 0.
    QTest::newRow("fractional function") << QByteArray(R"({"functionModbusRTU":1.5})") << 0 << false << 1.0 << 0.0;
}

void TestTagFiles::modbusProfileKeys()
{
    QFETCH(QByteArray, json);
    const tagIec104 t = TagFiles::tagFromJson(QJsonDocument::fromJson(json).object());
    QTEST(t.functionModbusRTU, "function");
    QTEST(t.lowWordFirst, "lowWordFirst");
    QTEST(t.multiplier, "multiplier");
    QTEST(t.offset, "offset");
    // Written back: the same configuration; default keys are left out.
    const QJsonObject o = TagFiles::tagToJson(t);
    // Compares the configuration after a second reading, which shows that a key left out is read
    // back as the value it stood for.
    QVERIFY(sameTagConfiguration(TagFiles::tagFromJson(o), t));
    QCOMPARE(o.contains(QLatin1String("functionModbusRTU")), t.functionModbusRTU != 0);
    QCOMPARE(o.contains(QLatin1String("lowWordFirst")), t.lowWordFirst);
    // The exact comparison with 1.0 is sound: the value is either the default itself or a number
    // read from JSON, not the result of a calculation.
    QCOMPARE(o.contains(QLatin1String("multiplier")), t.multiplier != 1.0);
    QCOMPARE(o.contains(QLatin1String("offset")), t.offset != 0.0);
}

void TestTagFiles::oldTagFileLoadsAsBefore()
{
    // A tag file of the nine keys is read, saved and read again unchanged,
    // byte for byte once saved.
    QDir().mkpath(QStringLiteral("IO"));
    // One QFile object serves the whole test. It is closed after each use before it is opened
    // again or the file is read or saved by path.
    QFile file(QStringLiteral("IO/old.io"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([{"tags":"Ua","addrDevModbusRTU":2,"addrModbusRTU":16,"typeValueModbusRTU":2,"fixPointOrBit":1,
                   "addrIec104":100,"typeTagIec104":2,"useSpont":true,"useTag":true},
                  {"tags":"Cmd","addrDevModbusRTU":2,"addrModbusRTU":17,"typeValueModbusRTU":0,"fixPointOrBit":3,
                   "addrIec104":5000,"typeTagIec104":3,"useSpont":false,"useTag":true}])");
    file.close();
    Iec104TagList list;
    TagFiles::selectTagFile(&list, QStringLiteral("old.io"));
    QCOMPARE(list.size(), 2);
    // None of the profile keys is in the file, so both tags must have the values that change
    // nothing in the register reading.
    for (const tagIec104 &t : TagFiles::allTags(&list)) {
        QCOMPARE(t.functionModbusRTU, 0);
        QCOMPARE(t.lowWordFirst, false);
        QCOMPARE(t.multiplier, 1.0);
        QCOMPARE(t.offset, 0.0);
    }
    // The first save may change the spacing and key order of the text written by hand, so its
    // bytes become the reference for the second save below.
    QVERIFY(TagFiles::saveTagFile(&list, QStringLiteral("old.io")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    const QJsonArray array = QJsonDocument::fromJson(saved).array();
    QCOMPARE(array.size(), 2);
    // Saving must not add the optional keys to a tag that never had them.
    for (const QJsonValue &v : array)
        QCOMPARE(v.toObject().keys().size(), 9);
    QVERIFY(TagFiles::saveTagFile(&list, QStringLiteral("old.io")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
}

void TestTagFiles::arrayKeepsOrderAndNonObjects()
{
    // The bare 7 has no keys and becomes a tag of defaults. It is not dropped, so B stays at index
    // 2, and writing the list gives three elements again.
    const QJsonArray array = QJsonDocument::fromJson(R"([{"tags":"A"}, 7, {"tags":"B","useTag":false}])").array();
    const QList<tagIec104> tags = TagFiles::tagsFromJsonArray(array);
    QCOMPARE(tags.size(), 3);
    QCOMPARE(tags.at(0).name, QStringLiteral("A"));
    QCOMPARE(tags.at(1).name, QString());
    QCOMPARE(tags.at(1).addrDevModbusRTU, 1);
    QCOMPARE(tags.at(1).use, true);
    QCOMPARE(tags.at(2).use, false);
    QCOMPARE(TagFiles::tagsToJsonArray(tags).size(), 3);
}

void TestTagFiles::listingWithoutFolder()
{
    // The text passed in becomes the first entry, even when there is no folder to list.
    QCOMPARE(TagFiles::listTagFiles(QStringLiteral("Не используется")), QStringList{"Не используется"});
    QCOMPARE(TagFiles::listTagFiles(), QStringList());
    QVERIFY(!QDir(QStringLiteral("IO")).exists()); // not created by the listing
}

void TestTagFiles::listingFilesOnly()
{
    // A directory whose name fits the pattern must not be listed. mkpath also creates IO itself,
    // which writeFile below relies on.
    QVERIFY(QDir().mkpath(QStringLiteral("IO/folder.io")));
    for (const char *n : {"b.io", "A.io", "x.io.io", "c.IO", "d.iox", "notes.txt", ".io"})
        writeFile(QStringLiteral("IO/") + QLatin1String(n), "[]");
    // What remains is sorted. The extension is matched with its case, so c.IO is out, and x.io.io
    // is out although it ends in .io. The name .io is in, despite being a hidden file on Unix.
    QCOMPARE(TagFiles::listTagFiles(), (QStringList{".io", "A.io", "b.io"}));
    QCOMPARE(TagFiles::listTagFiles(QStringLiteral("Не используется")),
             (QStringList{"Не используется", ".io", "A.io", "b.io"}));
}

void TestTagFiles::createTagFile()
{
    // Returns an error message, empty on success. The IO folder does not exist yet and is created
    // on the way.
    QCOMPARE(TagFiles::createTagFile(QStringLiteral("station")), QString());
    QVERIFY(QFileInfo(QStringLiteral("IO/station.io")).isFile());
    QCOMPARE(QFileInfo(QStringLiteral("IO/station.io")).size(), qint64(0));

    // Puts contents into the file so that a second creation that truncated it would be noticed.
    writeFile(QStringLiteral("IO/station.io"), "[{\"tags\":\"keep\"}]");
    QCOMPARE(TagFiles::createTagFile(QStringLiteral("station")),
             QStringLiteral("Файл с именем IO/station.io уже создан"));
    QCOMPARE(readFile(QStringLiteral("IO/station.io")), QByteArray("[{\"tags\":\"keep\"}]"));
}

// Names that would lead out of IO once put into a path. The backslash is refused on every
// platform, not just where it separates folders.
void TestTagFiles::createRefusesPathNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "..";
    QTest::newRow("slash") << "../Config/Objects";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("absolute") << "/tmp/x";
}

void TestTagFiles::createRefusesPathNames()
{
    QFETCH(QString, name);
    QCOMPARE(TagFiles::createTagFile(name),
             QStringLiteral("Не удалось создать файл с именем IO/") + name + QStringLiteral(".io"));
    // Hidden entries are included because a stray file such as "...io" starts with a dot. A folder
    // that does not exist also lists as empty, so it does not matter whether IO was created before
    // the refusal.
    QCOMPARE(QDir(QStringLiteral("IO")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    // Where "../Config/Objects" would end up, seen from IO and with the extension added.
    QVERIFY(!QFileInfo::exists(QStringLiteral("Config/Objects.io")));
    // The name ".." with ".io" added gives "...io", a legal file name that must not appear either.
    QVERIFY(!QFileInfo::exists(QStringLiteral("IO/...io")));
}

void TestTagFiles::selectSaveDelete()
{
    QCOMPARE(TagFiles::createTagFile(QStringLiteral("new")), QString());
    Iec104TagList list;
    // The list starts with a tag so that a size of 0 after loading proves it was emptied.
    fill(list, {"old"});
    TagFiles::selectTagFile(&list, QStringLiteral("new.io")); // zero bytes: no tags
    QCOMPARE(list.size(), 0);
    QVERIFY(TagFiles::saveTagFile(&list, QStringLiteral("new.io")));
    QCOMPARE(QJsonDocument::fromJson(readFile(QStringLiteral("IO/new.io"))).array(), QJsonArray());

    fill(list, {"T1", "T2"});
    // itemAt is used to get a tag to edit; the change reaches the list through setItem, which also
    // announces the row.
    tagIec104 t = list.itemAt(1);
    t.addrIec104 = 42;
    t.typeIec104 = 1;
    list.setItem(1, t);
    QVERIFY(TagFiles::saveTagFile(&list, QStringLiteral("new.io")));
    // Taken after the save, because saving can itself change tags by marking them as used.
    const QList<tagIec104> saved = TagFiles::allTags(&list);

    // A second list, so what it holds can only have come from the file.
    Iec104TagList other;
    TagFiles::selectTagFile(&other, QStringLiteral("new.io"));
    QCOMPARE(TagFiles::allTags(&other), saved);

    TagFiles::deleteTagFile(QStringLiteral("new.io"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("IO/new.io")));
    TagFiles::selectTagFile(&other, QStringLiteral("new.io")); // missing file: list emptied
    QCOMPARE(other.size(), 0);
}

// Text that does not parse and valid JSON of the wrong shape are treated alike. A single tag
// object is not accepted in place of an array.
void TestTagFiles::selectInvalidContents_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not json") << QByteArray("{tags");
    QTest::newRow("object at top") << QByteArray("{\"tags\":\"A\"}");
}

void TestTagFiles::selectInvalidContents()
{
    QFETCH(QByteArray, contents);
    QVERIFY(QDir().mkpath(QStringLiteral("IO")));
    writeFile(QStringLiteral("IO/bad.io"), contents);
    Iec104TagList list;
    fill(list, {"X"});
    TagFiles::selectTagFile(&list, QStringLiteral("bad.io"));
    // The tag X is gone: contents that cannot be used empty the list and do not leave the earlier
    // tags in place.
    QCOMPARE(list.size(), 0);
}

void TestTagFiles::saveMakesEveryTagUsed()
{
    Iec104TagList list;
    fill(list, {"A", "B"});
    tagIec104 b = list.itemAt(1);
    b.use = false;
    list.setItem(1, b);
    // Attached after the edit above, so that only signals from the save are counted.
    QSignalSpy set(&list, &Iec104TagList::signal_set_item);
    QVERIFY(TagFiles::saveTagFile(&list, QStringLiteral("s.io")));
    // One signal, for row 1. Tag A was already in use and is not announced.
    QCOMPARE(set.count(), 1);
    QCOMPARE(set.at(0).at(0).toInt(), 1);
    QVERIFY(list.itemAt(1).use);
    const QJsonArray array = QJsonDocument::fromJson(readFile(QStringLiteral("IO/s.io"))).array();
    QCOMPARE(array.size(), 2);
    // The flag is set before the file is written, so the list and the file agree.
    QCOMPARE(array.at(1).toObject().value(QStringLiteral("useTag")), QJsonValue(true));
}

// The same outside name goes to three operations, and a refusal looks different in each: selecting
// leaves the list empty, saving returns false, deleting does nothing. The last check shows that
// the file outside IO kept its contents.
void TestTagFiles::otherOperationsRefusePathNames()
{
    QVERIFY(QDir().mkpath(QStringLiteral("Config")));
    writeFile(QStringLiteral("Config/Objects"), "[{\"tags\":\"outside\"}]");
    Iec104TagList list;
    TagFiles::selectTagFile(&list, QStringLiteral("../Config/Objects"));
    QCOMPARE(list.size(), 0);
    fill(list, {"A"});
    QVERIFY(!TagFiles::saveTagFile(&list, QStringLiteral("../Config/Objects")));
    TagFiles::deleteTagFile(QStringLiteral("../Config/Objects"));
    QCOMPARE(readFile(QStringLiteral("Config/Objects")), QByteArray("[{\"tags\":\"outside\"}]"));
}

void TestTagFiles::selectTagsOfObject()
{
    Iec104TagList list;
    fill(list, {"X"});
    tagIec104 a;
    a.name = QStringLiteral("A");
    a.rawValue = 5; // copied whole
    // The tag X is replaced, not added to. Two tags with the same name are kept, as this path does
    // not check names the way addTag does. The raw value survives too, unlike on the way through a
    // file.
    TagFiles::selectTags(&list, {a, a});
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.itemAt(1), a);
}

void TestTagFiles::addTag()
{
    Iec104TagList list;
    // An empty name is refused, and so is one already in the list; both return false and leave the
    // list as it was.
    QVERIFY(!TagFiles::addTag(&list, QString()));
    QVERIFY(TagFiles::addTag(&list, QStringLiteral("T1")));
    QVERIFY(!TagFiles::addTag(&list, QStringLiteral("T1")));
    QVERIFY(TagFiles::addTag(&list, QStringLiteral("t1"))); // case significant
    QCOMPARE(list.size(), 2);
    // A new tag has its name and otherwise the struct defaults.
    QCOMPARE(list.itemAt(0), tagIec104{QStringLiteral("T1")});
}

// Mode 0 moves a tag to the start, 1 to the end and 2 behind the tag named in "after". The result
// is true when the request could be met, even if the order stays the same.
void TestTagFiles::moveTag_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("order");
    const QStringList same{"T1", "T2", "T3"};
    QTest::newRow("T2 after T1") << 2 << "T2"
                                 << "T1" << true << same;
    // Moving down: once T1 is taken out, the anchor T3 slides from index 2 to 1, so T1 belongs at
    // index 2 and not at 3.
    QTest::newRow("T1 after T3") << 2 << "T1"
                                 << "T3" << true << QStringList{"T2", "T3", "T1"};
    // Moving up: the anchor T1 stays at index 0, so T3 goes to index 1 and T2 makes room.
    QTest::newRow("T3 after T1") << 2 << "T3"
                                 << "T1" << true << QStringList{"T1", "T3", "T2"};
    // The tag is its own anchor. This counts as success and changes nothing.
    QTest::newRow("T2 after itself") << 2 << "T2"
                                     << "T2" << true << same;
    // The anchor is empty because modes 0 and 1 do not need one.
    QTest::newRow("T3 to start") << 0 << "T3"
                                 << "" << true << QStringList{"T3", "T1", "T2"};
    QTest::newRow("T1 to end") << 1 << "T1"
                               << "" << true << QStringList{"T2", "T3", "T1"};
    QTest::newRow("unknown tag") << 0 << "T9"
                                 << "" << false << same;
    QTest::newRow("unknown anchor") << 2 << "T1"
                                    << "T9" << false << same;
    // Both tags exist, so the mode alone is the reason for the refusal.
    QTest::newRow("mode 3") << 3 << "T1"
                            << "T3" << false << same;
    QTest::newRow("mode -1") << -1 << "T1"
                             << "T3" << false << same;
}

void TestTagFiles::moveTag()
{
    QFETCH(int, mode);
    QFETCH(QString, move);
    QFETCH(QString, after);
    Iec104TagList list;
    fill(list, {"T1", "T2", "T3"});
    // A move must rewrite rows in place. These two signals would tell a view that the number of
    // rows changes, so neither may be sent.
    QSignalSpy inserted(&list, &Iec104TagList::pre_item_pushed_back);
    QSignalSpy removed(&list, &Iec104TagList::pre_item_removed);
    QTEST(TagFiles::moveTag(&list, mode, move, after), "result");
    // Evaluated after the move. For the refused requests it shows that the order was left alone.
    QTEST(names(list), "order");
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
}

void TestTagFiles::moveAnnouncesRowsOnly()
{
    Iec104TagList list;
    fill(list, {"T1", "T2", "T3", "T4"});
    QSignalSpy set(&list, &Iec104TagList::signal_set_item);
    QVERIFY(TagFiles::moveTag(&list, 0, QStringLiteral("T3"), QString()));
    QCOMPARE(names(list), (QStringList{"T3", "T1", "T2", "T4"}));
    QList<int> rows;
    for (const auto &args : set)
        rows.append(args.at(0).toInt());
    // T3 goes from row 2 to row 0. Rows 2, 1 and 0 get new contents (T2, T1 and T3) and are
    // announced once each, from the old place towards the new one. T4 in row 3 is not touched and
    // not announced.
    QCOMPARE(rows, (QList<int>{2, 1, 0}));
}

void TestTagFiles::delTagAndUseAll()
{
    Iec104TagList list;
    fill(list, {"A", "B", "C"});
    // An empty or unknown name returns false; deleting B afterwards still finds all three tags
    // there.
    QVERIFY(!TagFiles::delTag(&list, QString()));
    QVERIFY(!TagFiles::delTag(&list, QStringLiteral("Z")));
    QVERIFY(TagFiles::delTag(&list, QStringLiteral("B")));
    QCOMPARE(names(list), (QStringList{"A", "C"}));

    // addTag creates tags that are in use, so the flag is cleared here to give useAllTags
    // something to do.
    for (int i = 0; i < list.size(); ++i) {
        tagIec104 t = list.itemAt(i);
        t.use = false;
        list.setItem(i, t);
    }
    // Created after the loop, so the signals from clearing the flags are not counted.
    QSignalSpy set(&list, &Iec104TagList::signal_set_item);
    TagFiles::useAllTags(&list);
    QCOMPARE(set.count(), 2);
    QVERIFY(list.itemAt(0).use && list.itemAt(1).use);
    TagFiles::useAllTags(&list);
    // The count is a running total. It stays at 2 because the second call finds every tag in use
    // and announces nothing.
    QCOMPARE(set.count(), 2);
}

// Runs without a display on QCoreApplication. The moc file included below holds the meta-object
// code for the class above, and linking fails without it.
QTEST_GUILESS_MAIN(TestTagFiles)
#include "tst_tagfiles.moc"
