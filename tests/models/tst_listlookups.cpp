// The look-ups of the object and user lists by name, modem IMEI and login:
// each gives the first matching row as a walk from the top would, and
// follows renames and removals.

#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "rows.h"

#include <QSignalSpy>
#include <QtTest>

// The object tests fill the same seven rows, apply one change and then ask each look-up. A look-up
// that keeps an index of its own must therefore have renewed it after the change.
class tst_ListLookups : public QObject
{
    Q_OBJECT

private slots:
    void objectLookups_data();
    void objectLookups();
    void userLookups_data();
    void userLookups();
    void setUserState_data();
    void setUserState();
};

namespace {
// Rows: 0 object "ПС-1" (111), 1 its device "Реле", 2 object "ПС-2" (222),
// 3 its device "ПС-3" (a device named like the object after it),
// 4 object "ПС-3" (333), 5 its device "Реле", 6 object "ПС-1" again (444).
void fillObjects(BrumoObjList &list)
{
    // Row numbers matter: applyChange() and the expected values of objectLookups_data() refer to
    // them directly, so a row added here shifts them all.
    list.push_back_item(rows::object(QStringLiteral("ПС-1"), QStringLiteral("111")));
    list.push_back_item(rows::device(QStringLiteral("Реле"), QStringLiteral("ПС-1")));
    list.push_back_item(rows::object(QStringLiteral("ПС-2"), QStringLiteral("222")));
    list.push_back_item(rows::device(QStringLiteral("ПС-3"), QStringLiteral("ПС-2")));
    list.push_back_item(rows::object(QStringLiteral("ПС-3"), QStringLiteral("333")));
    list.push_back_item(rows::device(QStringLiteral("Реле"), QStringLiteral("ПС-3")));
    list.push_back_item(rows::object(QStringLiteral("ПС-1"), QStringLiteral("444")));
}

// One change to the filled list before the look-ups.
enum Change { NoChange, RenameSecond, ReImeiFirst, RemoveFirstObject, RemoveDeviceRow };

// Each case changes the list through setItem() or removeAt(), the calls the look-ups have to
// follow. Rows are addressed by their numbers in fillObjects().
void applyChange(BrumoObjList &list, int change)
{
    switch (change) {
    case RenameSecond: {
        BrumoObjItem row = list.itemAt(2);
        row.name = QStringLiteral("ПС-2а");
        list.setItem(2, row);
        break;
    }
    case ReImeiFirst: {
        BrumoObjItem row = list.itemAt(0);
        row.obj_modemIMEI = QStringLiteral("999");
        list.setItem(0, row);
        break;
    }
    case RemoveFirstObject:
        // The device row goes first. Removing row 0 first would move it up to row 0, and
        // removeAt(1) would then hit "ПС-2".
        list.removeAt(1);
        list.removeAt(0);
        break;
    case RemoveDeviceRow:
        // This removes the device "ПС-3", so the object of that name moves from row 4 to 3 and its
        // device from 5 to 4.
        list.removeAt(3);
        break;
    default:
        break;
    }
}
} // namespace

void tst_ListLookups::objectLookups_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<int>("object");        // indexOfObject(name)
    QTest::addColumn<int>("rowNamed");      // indexOfRowNamed(name)
    QTest::addColumn<int>("modem");         // indexOfModem(imei)
    QTest::addColumn<QString>("modemName"); // nameOfModem(imei)

    // "ПС-1" stands in rows 0 and 6, and the upper one wins.
    QTest::newRow("found first of two") << int(NoChange) << "ПС-1"
                                        << "111" << 0 << 0 << 0 << "ПС-1";
    // indexOfRowNamed() takes any kind of row and stops at the device in row 3, while
    // indexOfObject() passes over it to row 4.
    QTest::newRow("object row, not the device of the same name") << int(NoChange) << "ПС-3"
                                                                 << "333" << 4 << 3 << 4 << "ПС-3";
    QTest::newRow("a device name is no object") << int(NoChange) << "Реле"
                                                << "" << -1 << 1 << -1 << "";
    QTest::newRow("not found") << int(NoChange) << "ПС-9"
                               << "999" << -1 << -1 << -1 << "";
    // The name and the modem are separate keys: "ПС-2" is gone, but modem 222 still leads to row 2
    // and gives the new name.
    QTest::newRow("old name after rename") << int(RenameSecond) << "ПС-2"
                                           << "222" << -1 << -1 << 2 << "ПС-2а";
    QTest::newRow("new name after rename") << int(RenameSecond) << "ПС-2а"
                                           << "" << 2 << 2 << -1 << "";
    // A changed IMEI drops the old key only. The object is still found by its name in row 0.
    QTest::newRow("old IMEI after change") << int(ReImeiFirst) << "ПС-1"
                                           << "111" << 0 << 0 << -1 << "";
    QTest::newRow("new IMEI after change") << int(ReImeiFirst) << "ПС-1"
                                           << "999" << 0 << 0 << 0 << "ПС-1";
    // Two rows above it are gone, so the second "ПС-1" moves from row 6 to 4 and becomes the first
    // match.
    QTest::newRow("second of two after removal") << int(RemoveFirstObject) << "ПС-1"
                                                 << "444" << 4 << 4 << 4 << "ПС-1";
    QTest::newRow("removed IMEI") << int(RemoveFirstObject) << "ПС-2"
                                  << "111" << 0 << 0 << -1 << "";
    // With the device of the same name removed, both name look-ups agree on row 3.
    QTest::newRow("rows move up after removal") << int(RemoveDeviceRow) << "ПС-3"
                                                << "333" << 3 << 3 << 3 << "ПС-3";
}

void tst_ListLookups::objectLookups()
{
    QFETCH(int, change);
    QFETCH(QString, name);
    QFETCH(QString, imei);
    BrumoObjList list;
    fillObjects(list);
    applyChange(list, change);

    // QTEST compares the result with the column of that name in the current data row.
    QTEST(list.indexOfObject(name), "object");
    QTEST(list.indexOfRowNamed(name), "rowNamed");
    QTEST(list.indexOfModem(imei), "modem");
    QTEST(list.nameOfModem(imei), "modemName");
    // A device is found under its own object only.
    const int deviceOfThird = change == RemoveFirstObject ? 3 : change == RemoveDeviceRow ? 4 : 5;
    QCOMPARE(list.indexOfDevice(QStringLiteral("ПС-3"), QStringLiteral("Реле")), deviceOfThird);
    // After the removal a device "Реле" still exists under "ПС-3", but it must not be given for
    // "ПС-1". The answer is -1, although another object "ПС-1" is still in the list.
    QCOMPARE(list.indexOfDevice(QStringLiteral("ПС-1"), QStringLiteral("Реле")), change == RemoveFirstObject ? -1 : 1);
    // The device "ПС-3" belongs to "ПС-2", so asking for it under the object of its own name finds
    // nothing.
    QCOMPARE(list.indexOfDevice(QStringLiteral("ПС-3"), QStringLiteral("ПС-3")), -1);
}

namespace {
// All users share one full name, so the login alone tells the rows apart.
BrumoUserItem userRow(const QString &login)
{
    return rows::user(login, QStringLiteral("Иванов И.И."));
}
} // namespace

void tst_ListLookups::userLookups_data()
{
    QTest::addColumn<int>("change"); // 0 none, 1 rename row 1 to "boris", 2 remove row 0
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("index");

    QTest::newRow("found") << 0 << "vera" << 1;
    QTest::newRow("first of two") << 0 << "anna" << 0;
    QTest::newRow("not found") << 0 << "boris" << -1;
    QTest::newRow("new login after rename") << 1 << "boris" << 1;
    QTest::newRow("old login after rename") << 1 << "vera" << -1;
    // The rows are anna, vera, anna. Without row 0 they are vera, anna, so "anna" is now found in
    // row 1 and "vera" in row 0.
    QTest::newRow("second of two after removal") << 2 << "anna" << 1;
    QTest::newRow("rows move up after removal") << 2 << "vera" << 0;
    QTest::newRow("empty login, no such row") << 0 << "" << -1;
}

void tst_ListLookups::userLookups()
{
    QFETCH(int, change);
    QFETCH(QString, login);
    BrumoUserList list;
    for (const char *name : {"anna", "vera", "anna"})
        list.push_back_item(userRow(QString::fromLatin1(name)));
    if (change == 1)
        list.setItem(1, userRow(QStringLiteral("boris")));
    else if (change == 2)
        list.removeAt(0);
    QTEST(list.indexOfLogin(login), "index");
}

void tst_ListLookups::setUserState_data()
{
    // The expected state and object are those of row 1, the user "vera". Where the login is not
    // found they repeat its starting values, 2 and "old".
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<QString>("expectedObject");
    QTest::addColumn<int>("setItemSignals");

    // The row starts logged in, attached to "old".
    QTest::newRow("attach") << "vera" << int(UserAttachedToObject) << true << 2 << "ПС-1" << 1;
    // The test passes "ПС-1" as the object in every case. It is kept for the attached state only;
    // the other states clear the field.
    QTest::newRow("detach") << "vera" << int(UserLoggedIn) << true << 1 << "" << 1;
    QTest::newRow("log out") << "vera" << int(UserNotOnline) << true << 0 << "" << 1;
    // A state outside the known ones is stored as 0 and not as given.
    QTest::newRow("unknown state is not online") << "vera" << 7 << true << 0 << "" << 1;
    QTest::newRow("unknown login") << "boris" << int(UserLoggedIn) << false << 2 << "old" << 0;
    QTest::newRow("empty login") << "" << int(UserLoggedIn) << false << 2 << "old" << 0;
}

void tst_ListLookups::setUserState()
{
    QFETCH(QString, login);
    QFETCH(int, state);
    BrumoUserList list;
    list.push_back_item(userRow(QStringLiteral("anna")));
    BrumoUserItem vera = userRow(QStringLiteral("vera"));
    vera.applyState(UserAttachedToObject, QStringLiteral("old"));
    list.push_back_item(vera);
    // This row has no login, so a plain comparison would match it when an empty login is asked
    // for. setUserState() must refuse that request and leave the row attached to "old".
    BrumoUserItem nameless = userRow(QString());
    nameless.applyState(UserAttachedToObject, QStringLiteral("old"));
    list.push_back_item(nameless);
    // The spy starts after the rows are filled in, so it counts the signals of setUserState()
    // alone.
    QSignalSpy changed(&list, &BrumoUserList::signal_set_item);

    QTEST(list.setUserState(login, state, QStringLiteral("ПС-1")), "found");
    QTEST(list.itemAt(1).state, "expectedState");
    QTEST(list.itemAt(1).object, "expectedObject");
    // The cast matches the int column, since the type that count() returns depends on the Qt
    // version.
    QTEST(int(changed.count()), "setItemSignals");
    // Cases with an unknown login emit nothing, and at(0) on an empty spy would be an invalid
    // access.
    if (!changed.isEmpty())
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
    // The other rows are left alone.
    QCOMPARE(list.itemAt(0).state, int(UserNotOnline));
    QCOMPARE(list.itemAt(2).object, QStringLiteral("old"));
}

QTEST_GUILESS_MAIN(tst_ListLookups)
#include "tst_listlookups.moc"
