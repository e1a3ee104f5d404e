// The operator's editing actions on the offline lists: the checks and their
// texts, where rows go, what a deletion takes with it, the password digest,
// the wait flag around every task, the order of tasks, and which manual the
// Help view opens. Each test runs in a fresh temporary working directory.

#include "administration.h"
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "bytes.h"
#include "rows.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Drives Administration against in-memory object and user lists and compares the resulting rows,
// log lines and wait calls with the expected ones. Before each test or data row, init builds the
// lists and an Administration over them, with handlers that record into mLog and mWaits; cleanup
// destroys them again. An adding call checks its input at once, returns an error text or an empty
// string, and on success leaves a task that changes the list later. So a test makes its calls,
// lets settle run the event loop until no task is pending, and then reads the lists. The roll-up
// and manual tests call static functions directly.
BrumoObjItem objectRow(const QString &name, const QString &imei)
{
    // The row keeps the port as text although addObject takes a number, so a test that adds an
    // object with another port has to overwrite obj_portIec104 in its expected row.
    return rows::object(name, imei, QStringLiteral("2404"));
}

// Row names in order, device rows as "parent/name".
QStringList layout(const BrumoObjList &list)
{
    QStringList out;
    // The parent prefix keeps equal names apart: object "A" is listed as "A", while the device "A"
    // of object B becomes "B/A". Without it a deletion of the wrong one could go unnoticed.
    for (const BrumoObjItem &row : list.items())
        out << (row.isDevice ? row.dev_nameParent + QLatin1Char('/') + row.name : row.name);
    return out;
}

// A with devices a1, a2; B with one device named "A" like the first object;
// C without devices.
void fillObjects(BrumoObjList &list)
{
    // Row numbers matter to several tests: A is 0, a1 is 1, a2 is 2, B is 3, its device is 4 and C
    // is 5. The devices of an object stand directly behind it, which is what the insert and delete
    // positions build on.
    list.push_back_item(objectRow("A", "111"));
    list.push_back_item(rows::device("a1", "A", "1"));
    list.push_back_item(rows::device("a2", "A", "2"));
    list.push_back_item(objectRow("B", "222"));
    list.push_back_item(rows::device("A", "B", "1"));
    list.push_back_item(objectRow("C", "333"));
}

// The layout of fillObjects, used as the expected result wherever a call must leave the list
// alone. The two have to be changed together.
const QStringList kFilled{"A", "A/a1", "A/a2", "B", "B/A", "C"};

} // namespace

// Receives the URLs the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot with exactly this name: QDesktopServices finds the handler method by the
    // string "open" through the meta-object.
    void open(const QUrl &url) { urls << url; }
};

// Qt Test runs each private slot as a test, apart from the reserved names init and cleanup and the
// slots ending in _data, which fill the table for the test of the same name. One object serves the
// whole run, so state left in the members would carry over from one data row to the next if init
// did not reset it.
class TestAdministration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addObjectPositions_data();
    void addObjectPositions();
    void addObjectRefused_data();
    void addObjectRefused();
    void addObjectTags_data();
    void addObjectTags();
    void delObject_data();
    void delObject();

    void addDevice_data();
    void addDevice();
    void delDevice();

    void addUserRefused_data();
    void addUserRefused();
    void addUserDigestAndCaseDifferentLogin();
    void digestMatchesIndependentKeccak();
    void delUser();

    void waitIsSetAroundEveryListChange();
    void tasksRunInOrderAndRecheckDuplicates();
    void destroyedWithTasksPending();

    void setRollUpForObject();

    void manualPath_data();
    void manualPath();
    void openManualOpensTheListedFile();

private:
    bool settle()
    {
        // qWaitFor keeps processing events while it waits, and the list changes need that: a plain
        // blocking wait would leave them unapplied. It gives false if tasks are still pending
        // after 10 seconds, so a stuck task fails the test instead of hanging it.
        return QTest::qWaitFor([this]() { return mAdmin->pendingTasks() == 0; }, 10000);
    }

    // Declared ahead of the objects that work inside it. Members are destroyed in reverse order,
    // so even without cleanup mAdmin would go before the two lists it points to.
    std::unique_ptr<QTemporaryDir> mDir;
    QString mOldCwd;
    std::unique_ptr<BrumoObjList> mObjects;
    std::unique_ptr<BrumoUserList> mUsers;
    std::unique_ptr<Administration> mAdmin;
    // The log lines in the order they were reported, emptied by init.
    QStringList mLog;
    // Wait calls, from the task thread.
    QMutex mMutexWaits;
    // One entry for each call of the wait handler: true when the wait is raised, false when it is
    // lowered. Written under mMutexWaits.
    QList<bool> mWaits;
    // Raised minus lowered waits at this moment. Atomic, because the handler changes it in the
    // task thread while a test reads it in the GUI thread.
    QAtomicInt mWaitLevel;
};

void TestAdministration::init()
{
    // Remembered before the switch, so that cleanup can leave the temporary directory before
    // deleting it.
    mOldCwd = QDir::currentPath();
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    // The tests name "IO" and "documents" relative to the working directory, so this switch is
    // what gives each test its own empty set of files.
    QVERIFY(QDir::setCurrent(mDir->path()));
    mObjects = std::make_unique<BrumoObjList>();
    mUsers = std::make_unique<BrumoUserList>();
    // Administration receives plain pointers; the lists stay owned by this class and must outlive
    // it.
    mAdmin = std::make_unique<Administration>(mObjects.get(), mUsers.get());
    mLog.clear();
    mWaits.clear();
    mWaitLevel = 0;
    mAdmin->setLogHandler([this](const QString &text) { mLog << text; });
    mAdmin->setWaitHandler([this](bool on) {
        // The list and the level are updated under one lock, so the order of entries in mWaits is
        // the order in which the calls arrived.
        QMutexLocker locker(&mMutexWaits);
        mWaits << on;
        if (on)
            mWaitLevel.ref();
        else
            mWaitLevel.deref();
    });
}

void TestAdministration::cleanup()
{
    // Administration goes first, while the lists its tasks refer to still exist. After
    // destroyedWithTasksPending the pointer is already null and this does nothing.
    mAdmin.reset();
    mObjects.reset();
    mUsers.reset();
    // The process must leave the temporary directory before it is removed: some systems refuse to
    // delete a current directory, and the next test would start from a path that no longer exists.
    QDir::setCurrent(mOldCwd);
    mDir.reset();
}

void TestAdministration::addObjectPositions_data()
{
    QTest::addColumn<int>("space");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("0 appends") << 0 << "A" << QStringList{"A", "A/a1", "A/a2", "B", "B/A", "C", "N"};
    QTest::newRow("0 ignores the node") << 0 << "none" << QStringList{"A", "A/a1", "A/a2", "B", "B/A", "C", "N"};
    QTest::newRow("1 before the first object") << 1 << "A" << QStringList{"N", "A", "A/a1", "A/a2", "B", "B/A", "C"};
    // Space 1 puts the new object directly before the node's row: B is row 3, so N takes index 3
    // and B moves to 4.
    QTest::newRow("1 before a middle object") << 1 << "B" << QStringList{"A", "A/a1", "A/a2", "N", "B", "B/A", "C"};
    // Space 2 goes behind the node's last device, not behind the node's own row. A is row 0 with
    // devices at 1 and 2, so N lands at 3; index 1 would cut A off from its devices.
    QTest::newRow("2 after an object and its devices")
        << 2 << "A" << QStringList{"A", "A/a1", "A/a2", "N", "B", "B/A", "C"};
    QTest::newRow("2 after the last object") << 2 << "C" << QStringList{"A", "A/a1", "A/a2", "B", "B/A", "C", "N"};
    // A place that cannot be found is not an error to the caller: the test expects an empty error
    // text for these rows too, and only the list shows that nothing went in.
    QTest::newRow("1 unknown node inserts nothing") << 1 << "X" << kFilled;
    QTest::newRow("2 unknown node inserts nothing") << 2 << "X" << kFilled;
    QTest::newRow("other space inserts nothing") << 3 << "A" << kFilled;
    QTest::newRow("negative space inserts nothing") << -1 << "A" << kFilled;
    // The node is an object row: a device row of the same name is no place
    // for an object (it would split another object's devices).
    QTest::newRow("1 node named like a device only") << 1 << "a2" << kFilled;
}

void TestAdministration::addObjectPositions()
{
    QFETCH(int, space);
    QFETCH(QString, node);
    QFETCH(QStringList, rows);
    fillObjects(*mObjects);

    // An empty string means the request was accepted. It says nothing yet about the list, which
    // changes only while settle runs.
    QCOMPARE(mAdmin->addObject("N", "999", 2405, "Не используется", space, node), QString());
    QVERIFY(settle());
    QCOMPARE(layout(*mObjects), rows);
    // The log line is written whether a row went in or not.
    QCOMPARE(mLog, QStringList{"Объект N (IMEI: 999) добавлен"});
    // One task, so one raise followed by one lower, also for the rows where the task finds no
    // place to insert.
    QCOMPARE(mWaits, (QList<bool>{true, false}));

    // The index is -1 in the rows that expect no insertion, and there is then no new row to
    // compare.
    const int at = rows.indexOf("N");
    if (at >= 0) {
        // objectRow supplies the remaining fields, so the comparison also shows that the "Не
        // используется" choice produced the same row as one made without tags.
        BrumoObjItem expected = objectRow("N", "999");
        expected.obj_portIec104 = QStringLiteral("2405");
        QCOMPARE(mObjects->itemAt(at).toString(), expected.toString());
    }
}

void TestAdministration::addObjectRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<QString>("error");

    QTest::newRow("name of an object") << "B"
                                       << "999"
                                       << "Объект с именем B уже есть!";
    // Device rows take part in the name check as well: a1 is only a device of A, yet no object may
    // be called that.
    QTest::newRow("name of a device row") << "a1"
                                          << "999"
                                          << "Объект с именем a1 уже есть!";
    QTest::newRow("IMEI of an object") << "N"
                                       << "222"
                                       << "Объект с модемом, имеющий IMEI 222, уже есть!";
    QTest::newRow("name before IMEI on one row") << "A"
                                                 << "111"
                                                 << "Объект с именем A уже есть!";
    // The check walks the rows from the top and stops at the first conflict. With C and 111, row 0
    // already matches by IMEI, while the name C comes up only at row 5, so the IMEI text is
    // returned. Checking all names first and all IMEIs afterwards would give the other text.
    QTest::newRow("first hit wins: IMEI row before name row") << "C"
                                                              << "111"
                                                              << "Объект с модемом, имеющий IMEI 111, уже есть!";
}

void TestAdministration::addObjectRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, imei);
    QFETCH(QString, error);
    fillObjects(*mObjects);

    QCOMPARE(mAdmin->addObject(name, imei, 2404, QString(), 0, QString()), error);
    // Asked before settle, because afterwards the count is zero in any case. Here it shows that a
    // refusal is decided in the call itself and leaves no task behind.
    QCOMPARE(mAdmin->pendingTasks(), 0);
    QVERIFY(settle());
    QCOMPARE(layout(*mObjects), kFilled);
    QVERIFY(mLog.isEmpty());
    QVERIFY(mWaits.isEmpty());
}

void TestAdministration::addObjectTags_data()
{
    QTest::addColumn<QString>("fileTags");
    QTest::addColumn<int>("tagCount");

    QTest::newRow("tag file in IO") << "line.io" << 2;
    QTest::newRow("no tag file chosen") << "Не используется" << 0;
    QTest::newRow("file that is not JSON") << "broken.io" << 0;
    // Names that would reach outside "IO" give no tags.
    QTest::newRow("parent folder") << "../outside.io" << 0;
    // A placeholder: the data function runs before init has made the temporary directory, so the
    // real absolute path can only be filled in by the test.
    QTest::newRow("absolute path") << "OUTSIDE_ABSOLUTE" << 0;
    QTest::newRow("empty name") << "" << 0;
}

void TestAdministration::addObjectTags()
{
    QFETCH(QString, fileTags);
    QFETCH(int, tagCount);

    // The first entry carries its values in full. The second leaves out most keys, so reading it
    // back shows the defaults; a missing addrDevModbusRTU, for example, comes back as 1.
    const QJsonArray tags{QJsonObject{{"tags", "Ia"},
                                      {"addrDevModbusRTU", 2},
                                      {"addrModbusRTU", 16},
                                      {"typeValueModbusRTU", 1},
                                      {"fixPointOrBit", 1},
                                      {"addrIec104", 700},
                                      {"typeTagIec104", 2},
                                      {"useSpont", true},
                                      {"useTag", true}},
                          QJsonObject{{"tags", "Q1"}, {"typeTagIec104", 3}, {"useTag", false}}};
    const QByteArray text = QJsonDocument(tags).toJson();
    QVERIFY(QDir().mkdir("IO"));
    // Both files get the same valid tags. A count of 0 for the outside one therefore comes from
    // its path being turned down, not from unreadable content. Each QFile closes at the end of its
    // pass, which writes the data out before addObject reads it.
    for (const QString &path : {QStringLiteral("IO/line.io"), QStringLiteral("outside.io")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QFile broken(QStringLiteral("IO/broken.io"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("[{\"tags\":");
    // Closed by hand because this object lives until the end of the function; the bytes have to be
    // on disk before the tags are read.
    broken.close();
    if (fileTags == QLatin1String("OUTSIDE_ABSOLUTE"))
        fileTags = QDir::current().absoluteFilePath("outside.io");

    // An unusable tag file does not refuse the object: the call still succeeds and the row goes in
    // with an empty tag list.
    QCOMPARE(mAdmin->addObject("N", "1", 2404, fileTags, 0, QString()), QString());
    QVERIFY(settle());
    QCOMPARE(mObjects->size(), 1);
    const QList<tagIec104> read = mObjects->itemAt(0).obj_tagsIec104;
    QCOMPARE(read.size(), tagCount);
    // The other data rows expect no tags, so indexing into the list is allowed only here.
    if (tagCount == 2) {
        QCOMPARE(read.at(0).name, QStringLiteral("Ia"));
        QCOMPARE(read.at(0).addrDevModbusRTU, 2);
        QCOMPARE(read.at(0).addrModbusRTU, 16);
        QCOMPARE(read.at(0).addrIec104, 700);
        QCOMPARE(read.at(0).typeIec104, 2);
        QCOMPARE(read.at(1).name, QStringLiteral("Q1"));
        QCOMPARE(read.at(1).addrDevModbusRTU, 1); // missing key
        QCOMPARE(read.at(1).use, false);
        QCOMPARE(read.at(1).quality, quint8(0x10));
    }
}

void TestAdministration::delObject_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("object with devices") << "A" << QStringList{"B", "B/A", "C"} << QStringList{"Объект A удален"};
    // The device "A" belongs to B and goes with it, while object A and its devices stay. Matching
    // on the name alone, without the row kind and parent, would mix the two up.
    QTest::newRow("object whose device is named like another object")
        << "B" << QStringList{"A", "A/a1", "A/a2", "C"} << QStringList{"Объект B удален"};
    QTest::newRow("last object without devices")
        << "C" << QStringList{"A", "A/a1", "A/a2", "B", "B/A"} << QStringList{"Объект C удален"};
    // A name that matches no object row leaves the list unchanged and writes no log line, unlike
    // addObject, which logs even when it found no place.
    QTest::newRow("device name is no object") << "a1" << kFilled << QStringList();
    QTest::newRow("unknown") << "X" << kFilled << QStringList();
}

void TestAdministration::delObject()
{
    QFETCH(QString, name);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, log);
    fillObjects(*mObjects);

    mAdmin->delObject(name);
    QVERIFY(settle());
    QCOMPARE(layout(*mObjects), rows);
    QCOMPARE(mLog, log);
    // The pair is expected for unknown names too: delObject does its lookup inside the task, so
    // the wait is raised before it is known whether there is anything to delete.
    QCOMPARE(mWaits, (QList<bool>{true, false}));
}

void TestAdministration::addDevice_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("after the last device") << "A"
                                           << "a3"
                                           << "3"
                                           << "" << QStringList{"A", "A/a1", "A/a2", "A/a3", "B", "B/A", "C"};
    QTest::newRow("object without devices") << "C"
                                            << "c1"
                                            << "1"
                                            << "" << QStringList{"A", "A/a1", "A/a2", "B", "B/A", "C", "C/c1"};
    // Names and addresses have to be unique within one object only. A already has an a1 and an
    // address 2, but B's single device is "A" at address 1, so both are free there.
    QTest::newRow("name used in another object") << "B"
                                                 << "a1"
                                                 << "2"
                                                 << "" << QStringList{"A", "A/a1", "A/a2", "B", "B/A", "B/a1", "C"};
    QTest::newRow("address 01 differs from 1 as text")
        << "A"
        << "a3"
        << "01"
        << "" << QStringList{"A", "A/a1", "A/a2", "A/a3", "B", "B/A", "C"};
    QTest::newRow("same name") << "A"
                               << "a2"
                               << "9"
                               << "В объекте A устройство с именем a2 уже есть!" << kFilled;
    QTest::newRow("same address") << "A"
                                  << "a9"
                                  << "2"
                                  << "В объекте A устройство с адресом 2 уже есть!" << kFilled;
    QTest::newRow("name before address on one row") << "A"
                                                    << "a1"
                                                    << "1"
                                                    << "В объекте A устройство с именем a1 уже есть!" << kFilled;
    // As with objects, the first conflicting row decides: a1 at row 1 holds address 1 and is met
    // before a2 at row 2, whose name would also clash.
    QTest::newRow("first hit wins: address row before name row")
        << "A"
        << "a2"
        << "1"
        << "В объекте A устройство с адресом 1 уже есть!" << kFilled;
    QTest::newRow("unknown object") << "X"
                                    << "x"
                                    << "1"
                                    << "Объект с таким имененм не найден!" << kFilled;
    // A device row is no object to add devices to.
    QTest::newRow("name of a device row only") << "a1"
                                               << "x"
                                               << "1"
                                               << "Объект с таким имененм не найден!" << kFilled;
}

void TestAdministration::addDevice()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(QString, addr);
    QFETCH(QString, error);
    // This local hides the namespace of the same name for ordinary use, but rows::device below
    // still compiles, since a name in front of :: is looked up among namespaces and types, not
    // variables.
    QFETCH(QStringList, rows);
    fillObjects(*mObjects);

    QCOMPARE(mAdmin->addDeviceInObject(object, name, addr), error);
    QVERIFY(settle());
    QCOMPARE(layout(*mObjects), rows);
    // An accepted device shows one log line, one wait pair and a row equal to a freshly built one.
    // A refused device shows none of these, because no task was started for it.
    if (error.isEmpty()) {
        QCOMPARE(mLog, QStringList{"Устройство " + name + " добавлено в объект " + object});
        // The index comes from the expected layout, which the comparison above has just shown to
        // match the real list.
        const BrumoObjItem added = mObjects->itemAt(rows.indexOf(object + "/" + name));
        QCOMPARE(added.toString(), rows::device(name, object, addr).toString());
        QCOMPARE(mWaits, (QList<bool>{true, false}));
    } else {
        QVERIFY(mLog.isEmpty());
        QVERIFY(mWaits.isEmpty());
    }
}

void TestAdministration::delDevice()
{
    fillObjects(*mObjects);
    // A second a1, at row 6 under C, next to A's a1 at row 1, so that a deletion by device name
    // alone would hit the wrong row first.
    mObjects->push_back_item(rows::device("a1", "C", "1"));

    mAdmin->delDeviceInObject("C", "a1"); // the one of C, not the one of A
    mAdmin->delDeviceInObject("B", "a1"); // B has none of that name
    mAdmin->delDeviceInObject("A", "a2");
    QVERIFY(settle());
    QCOMPARE(layout(*mObjects), (QStringList{"A", "A/a1", "B", "B/A", "C"}));
    QCOMPARE(mLog, (QStringList{"Устройство a1 удалено из объекта C", "Устройство a2 удалено из объекта A"}));
    // Three deletions give three pairs, although the one for B found nothing and has no log line.
    QCOMPARE(mWaits, (QList<bool>{true, false, true, false, true, false}));
}

void TestAdministration::addUserRefused_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fio");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty login") << ""
                                 << "p"
                                 << "F"
                                 << "Ошибка ввода данных";
    QTest::newRow("empty password") << "petr"
                                    << ""
                                    << "F"
                                    << "Ошибка ввода данных";
    QTest::newRow("empty full name") << "petr"
                                     << "p"
                                     << ""
                                     << "Ошибка ввода данных";
    QTest::newRow("login taken") << "ivan"
                                 << "p"
                                 << "F"
                                 << "Логин ivan занят";
}

void TestAdministration::addUserRefused()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, fio);
    QFETCH(QString, error);
    // The existing login is needed for the "login taken" row; the rows with an empty field are
    // refused whatever the list holds.
    mUsers->push_back_item(rows::user(QStringLiteral("ivan")));

    QCOMPARE(mAdmin->addUser(login, password, fio), error);
    QCOMPARE(mAdmin->pendingTasks(), 0);
    QCOMPARE(mUsers->size(), 1);
}

void TestAdministration::addUserDigestAndCaseDifferentLogin()
{
    mUsers->push_back_item(rows::user(QStringLiteral("ivan")));

    QCOMPARE(mAdmin->addUser("Ivan", "Пароль-1", "Иванов И.И."), QString());
    QVERIFY(settle());
    QCOMPARE(mUsers->size(), 2);
    const BrumoUserItem added = mUsers->itemAt(1);
    QCOMPARE(added.login, QStringLiteral("Ivan"));
    QCOMPARE(added.FIO, QStringLiteral("Иванов И.И."));
    QCOMPARE(added.state, 0);
    QCOMPARE(added.object, QString());
    QCOMPARE(added.password.size(), 64);
    // The stored value is the raw digest, 64 bytes for 512 bits, not its hex text, which would be
    // 128 characters. The password is hashed as UTF-16 with the high byte first, so hashing its
    // UTF-8 or little-endian bytes would give a different result and break logins.
    QCOMPARE(added.password,
             QCryptographicHash::hash(utf16BeToBytes(QStringLiteral("Пароль-1")), QCryptographicHash::Keccak_512));
    QCOMPARE(mLog, QStringList{"Пользователь с логином Ivan добавлен"});
    // The password itself is in no log line.
    QVERIFY(!mLog.join('\n').contains("Пароль-1"));
}

void TestAdministration::digestMatchesIndependentKeccak()
{
    // The original Keccak-512 (not SHA3-512) of the password as UTF-16BE,
    // computed by pycryptodome.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        QSKIP("no /usr/bin/python3");
    // Exit code 3 is kept for a missing library, so the test can tell "cannot check here" from a
    // script that really failed. The script decodes UTF-8 from its input and encodes again as
    // utf-16-be, which adds no byte order mark.
    const QString script = QStringLiteral("import sys\n"
                                          "try:\n"
                                          "    from Crypto.Hash import keccak\n"
                                          "except ImportError:\n"
                                          "    try:\n"
                                          "        from Cryptodome.Hash import keccak\n"
                                          "    except ImportError:\n"
                                          "        sys.exit(3)\n"
                                          "h = keccak.new(digest_bits=512)\n"
                                          "h.update(sys.stdin.buffer.read().decode('utf-8').encode('utf-16-be'))\n"
                                          "print(h.hexdigest())\n");
    // Characters outside ASCII make the byte order and encoding count: the euro sign is 20 AC in
    // big-endian order and AC 20 in little-endian order.
    const QString password = QStringLiteral("Пароль ёЁ №1 \u20AC");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script});
    QVERIFY(process.waitForStarted());
    process.write(password.toUtf8());
    // The script reads its input to the end, so without closing the channel it would wait for more
    // and the test would run into the 30 second limit.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    if (process.exitCode() == 3)
        QSKIP("python3-pycryptodome is not installed");
    QCOMPARE(process.exitCode(), 0);
    // Trimmed because print ends the digest with a newline, which would spoil the comparison with
    // toHex.
    const QByteArray expected = process.readAllStandardOutput().trimmed();

    QCOMPARE(mAdmin->addUser("u", password, "F"), QString());
    QVERIFY(settle());
    QCOMPARE(mUsers->size(), 1);
    QCOMPARE(mUsers->itemAt(0).password.toHex(), expected);
}

void TestAdministration::delUser()
{
    // Two logins that differ only in case: deleting "Ivan" must leave "ivan", so the match has to
    // be exact.
    for (const char *login : {"ivan", "Ivan", "petr"}) {
        mUsers->push_back_item(rows::user(QString::fromLatin1(login)));
    }
    mAdmin->delUser("Ivan");
    mAdmin->delUser("nobody");
    QVERIFY(settle());
    QStringList logins;
    for (const BrumoUserItem &row : mUsers->items())
        logins << row.login;
    QCOMPARE(logins, (QStringList{"ivan", "petr"}));
    QCOMPARE(mLog, QStringList{"Пользователь с логином Ivan удален"});
    QCOMPARE(mWaits, (QList<bool>{true, false, true, false}));
}

void TestAdministration::waitIsSetAroundEveryListChange()
{
    fillObjects(*mObjects);
    QList<int> levels; // wait level seen at each list change, in the GUI thread
    QList<bool> guiThread;
    // Runs inside the list's own signals, so it samples the wait level at the moment of a change
    // rather than after the task has finished.
    auto record = [&]() {
        levels << mWaitLevel.loadAcquire();
        guiThread << (QThread::currentThread() == thread());
    };
    connect(mObjects.get(), &BrumoObjList::pre_item_pushed_back, this, record);
    connect(mObjects.get(), &BrumoObjList::pre_item_removed, this, record);
    connect(mObjects.get(), &BrumoObjList::signal_set_item, this, record);
    connect(mUsers.get(), &BrumoUserList::pre_item_pushed_back, this, record);
    connect(mUsers.get(), &BrumoUserList::pre_item_removed, this, record);

    QCOMPARE(mAdmin->addObject("N", "9", 1, QString(), 1, "A"), QString());
    mAdmin->delObject("B");
    QCOMPARE(mAdmin->addDeviceInObject("A", "a0", "0"), QString());
    mAdmin->delDeviceInObject("A", "a1");
    QCOMPARE(mAdmin->addUser("u", "p", "F"), QString());
    mAdmin->delUser("u");
    QVERIFY(settle());

    // Without this, the loop below would pass on an empty list even if none of the signals had
    // arrived.
    QVERIFY(!levels.isEmpty());
    for (int level : qAsConst(levels))
        QCOMPARE(level, 1); // exactly one task at a time, wait raised
    QVERIFY(!guiThread.contains(false));
    QCOMPARE(mWaitLevel.loadAcquire(), 0);
    // Six accepted calls make six tasks, each with a raise and a lower: 12 entries. Even indexes
    // must be true and odd ones false, so no task raises the wait before the previous one has
    // lowered it.
    QCOMPARE(mWaits.size(), 12);
    for (int i = 0; i < mWaits.size(); ++i)
        QCOMPARE(mWaits.at(i), i % 2 == 0);
}

void TestAdministration::tasksRunInOrderAndRecheckDuplicates()
{
    // Started back to back, before any of them ran: each sees the list as
    // the tasks before it left it.
    QCOMPARE(mAdmin->addObject("A", "1", 1, QString(), 0, QString()), QString());
    QCOMPARE(mAdmin->addObject("B", "2", 1, QString(), 1, "A"), QString()); // needs A in place
    // The immediate check looks at the list as it is now, and that is still empty because A is
    // only waiting to be added. The device is refused and starts no task.
    QCOMPARE(mAdmin->addDeviceInObject("A", "a1", "1"), QString("Объект с таким имененм не найден!"));
    QCOMPARE(mAdmin->addObject("A", "3", 1, QString(), 0, QString()), QString()); // checked before A exists
    QCOMPARE(mAdmin->addUser("ivan", "p", "F"), QString());
    QCOMPARE(mAdmin->addUser("ivan", "q", "G"), QString()); // checked before ivan exists
    mAdmin->delObject("B");
    // The second A and the second ivan passed the immediate check, so it is their tasks that must
    // find the duplicate and drop it. The first of each wins: IMEI 1 and full name F remain.
    QVERIFY(settle());

    QCOMPARE(layout(*mObjects), QStringList{"A"});
    QCOMPARE(mObjects->itemAt(0).obj_modemIMEI, QStringLiteral("1"));
    QCOMPARE(mUsers->size(), 1);
    QCOMPARE(mUsers->itemAt(0).FIO, QStringLiteral("F"));
    // Dropped duplicates leave no line. The last line also proves the order: had B's task run
    // before A's, B would have found no node to stand before, and deleting it would have logged
    // nothing.
    QCOMPARE(mLog, (QStringList{"Объект A (IMEI: 1) добавлен", "Объект B (IMEI: 2) добавлен",
                                "Пользователь с логином ivan добавлен", "Объект B удален"}));
    // Seven requests besides the deletion's position in line come down to six tasks: three
    // objects, two users and one deletion. The refused device is not counted, while the dropped
    // duplicates are.
    QCOMPARE(mWaits.count(true), 6);
    QCOMPARE(mWaits.count(false), 6);
}

void TestAdministration::destroyedWithTasksPending()
{
    // The tasks' list changes are never applied (no event loop runs); the
    // destructor must neither hang nor touch freed memory.
    for (int i = 0; i < 20; ++i) {
        mAdmin->addUser(QStringLiteral("u%1").arg(i), "p", "F");
        mAdmin->delObject("x");
    }
    // Destroyed here rather than in cleanup, so the lists can be examined with the tasks gone.
    mAdmin.reset();
    QCOMPARE(mUsers->size(), 0);
    QMutexLocker locker(&mMutexWaits);
    // How many tasks got as far as raising the wait depends on timing, so no number is expected;
    // but each one that raised it must have lowered it again, or the wait would stay on for good.
    QCOMPARE(mWaits.count(true), mWaits.count(false));
}

void TestAdministration::setRollUpForObject()
{
    fillObjects(*mObjects);
    mObjects->push_back_item(rows::device("c1", "C", "1"));
    // The signal's first argument is the changed row, which lets the checks below name the exact
    // rows.
    QSignalSpy changed(mObjects.get(), &BrumoObjList::signal_set_item);

    Administration::setRollUpForObject(mObjects.get(), "A", true);
    // Row 0 gets rollUp and its device rows 1 and 2 get dev_show, announced in list order.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(0).at(0).toInt(), 0);
    QCOMPARE(changed.at(1).at(0).toInt(), 1);
    QCOMPARE(changed.at(2).at(0).toInt(), 2);
    QVERIFY(mObjects->itemAt(0).rollUp);
    QVERIFY(mObjects->itemAt(1).dev_show);
    QVERIFY(mObjects->itemAt(2).dev_show);
    // Object B's device named "A" is not a device of A.
    QVERIFY(!mObjects->itemAt(4).dev_show);
    QVERIFY(!mObjects->itemAt(3).rollUp);

    changed.clear();
    Administration::setRollUpForObject(mObjects.get(), "A", true); // nothing changes: nothing announced
    QCOMPARE(changed.count(), 0);
    Administration::setRollUpForObject(mObjects.get(), "C", true);
    // C at row 5 and its device c1 at row 6.
    QCOMPARE(changed.count(), 2);
    Administration::setRollUpForObject(mObjects.get(), "A", false);
    // The spy was not cleared in between: the 2 changes for C plus 3 for folding A back. C's
    // device stays shown, since each call touches one object only.
    QCOMPARE(changed.count(), 5);
    QVERIFY(!mObjects->itemAt(0).rollUp);
    QVERIFY(!mObjects->itemAt(2).dev_show);
    QVERIFY(mObjects->itemAt(6).dev_show);
}

void TestAdministration::manualPath_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("chosen");

    const QString licence = QStringLiteral("Лицензионное соглашение");
    QTest::newRow("the PDF, not the name going on after .pdf")
        << QStringList{licence + ".pdf.bak", licence + ".pdf"} << 4 << licence + ".pdf";
    QTest::newRow("name going on after .pdf alone is never taken")
        << QStringList{licence + ".pdf~", licence + " v2.pdf.old"} << 4 << QString();
    QTest::newRow("a file named .pdf alone is ignored") << QStringList{".pdf"} << 4 << QString();
    QTest::newRow("suffix is case-sensitive") << QStringList{licence + ".PDF"} << 4 << QString();
    QTest::newRow("first in name order") << QStringList{licence + " 2.pdf", licence + " 1.pdf"} << 4
                                         << licence + " 1.pdf";
    // Both manuals are present, and the modem's comes first in name order. Code 1 must still give
    // the server's, so the prefix is matched before the order decides.
    QTest::newRow("server manual") << QStringList{"БРУМО-МОДЕМ. Руководство по эксплуатации.pdf",
                                                  "БРУМО-СЕРВЕР. Руководство по эксплуатации.pdf"}
                                   << 1 << "БРУМО-СЕРВЕР. Руководство по эксплуатации.pdf";
    QTest::newRow("modem manual") << QStringList{"БРУМО-МОДЕМ. Руководство по эксплуатации.pdf"} << 2
                                  << "БРУМО-МОДЕМ. Руководство по эксплуатации.pdf";
    QTest::newRow("client manual") << QStringList{"БРУМО-КЛИЕНТ. Руководство по эксплуатации.pdf"} << 3
                                   << "БРУМО-КЛИЕНТ. Руководство по эксплуатации.pdf";
    QTest::newRow("prefix must match at the start")
        << QStringList{"Копия Лицензионное соглашение.pdf"} << 4 << QString();
    QTest::newRow("unknown code") << QStringList{licence + ".pdf"} << 5 << QString();
    QTest::newRow("code 0") << QStringList{licence + ".pdf"} << 0 << QString();
    // An empty file list makes the test skip creating "documents", so the listing meets a folder
    // that does not exist and must still return an empty path.
    QTest::newRow("no documents folder") << QStringList() << 4 << QString();
}

void TestAdministration::manualPath()
{
    QFETCH(QStringList, files);
    QFETCH(int, code);
    QFETCH(QString, chosen);
    if (!files.isEmpty())
        QVERIFY(QDir().mkdir("documents"));
    for (const QString &name : qAsConst(files)) {
        QFile file("documents/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }

    const QString path = Administration::manualPath(code);
    if (chosen.isEmpty()) {
        QCOMPARE(path, QString());
    } else {
        // The very file the listing found, in the working directory (which
        // is not the folder of this executable).
        QVERIFY(QDir::current() != QDir(QCoreApplication::applicationDirPath()));
        QCOMPARE(path, QDir::current().absoluteFilePath("documents/" + chosen));
        QVERIFY(QFileInfo(path).isFile());
    }
}

void TestAdministration::openManualOpensTheListedFile()
{
    QVERIFY(QDir().mkdir("documents"));
    const QString name = QStringLiteral("Лицензионное соглашение.pdf");
    QFile file("documents/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An empty file is enough here, because the manual is chosen by its name and the catcher does
    // not open it.
    file.close();

    UrlCatcher catcher;
    // From here on file URLs go to the catcher instead of the desktop, so the test can see what
    // would be opened without starting a viewer.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    const bool opened = Administration::openManual(4);
    // The folder holds no server manual: this must return false and send no URL, which is why a
    // single URL is expected below.
    const bool none = Administration::openManual(1);
    // Taken out before the checks, since a failing QVERIFY returns from the function at once and
    // would skip it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QVERIFY(opened);
    QVERIFY(!none);
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.at(0).toLocalFile(), QDir::current().absoluteFilePath("documents/" + name));
}

// Supplies main with the application object that settle's event processing and applicationDirPath
// depend on. The moc output is included after it because the Q_OBJECT classes are defined in this
// source and not in a header.
QTEST_MAIN(TestAdministration)
#include "tst_administration.moc"
