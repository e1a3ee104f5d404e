// The three list/model pairs: every change announced with the right rows and
// in the right order, edits through the model, binding and unbinding.

#include "brumoobjlist.h"
#include "brumoobjmodel.h"
#include "brumouserlist.h"
#include "brumousermodel.h"
#include "logslist.h"
#include "logsmodel.h"
#include "rows.h"
#include "textlists.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The name is also the tail of the IMEI, so rows made from different names differ in both keys.
BrumoObjItem objRow(const QString &name)
{
    return rows::object(name, QStringLiteral("35000000000000") + name);
}

// The digest contains a zero byte, so a copy that stopped there would fail the check in setData().
BrumoUserItem userRow(const QString &login)
{
    return rows::user(login, QStringLiteral("Иванов И.И."), QByteArray::fromHex("00ff10"));
}

// The time is the same in every row; log rows differ by their text alone.
LogsItem logRow(const QString &text)
{
    return LogsItem{QStringLiteral("12:00:00.000"), text};
}

// Records every row announcement of a model as "<kind> first-last".
class RowLog : public QObject
{
public:
    // The lambdas need no Q_OBJECT here. Passing this as the context ends the connections when the
    // log is destroyed. All objects live in one thread, so the signals arrive directly and the
    // entries stand in the order of emission.
    explicit RowLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &, int a, int b) { add("pre-insert", a, b); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int a, int b) { add("insert", a, b); });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int a, int b) { add("pre-remove", a, b); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int a, int b) { add("remove", a, b); });
        // Only the end of a reset is recorded, so one complete reset gives one "reset" entry.
        connect(model, &QAbstractItemModel::modelReset, this, [this]() { events << QStringLiteral("reset"); });
        connect(
            model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &a, const QModelIndex &b, const QVector<int> &roles) {
                // An edit of role 257 in row 1 is recorded as "changed 1-1 [257]". An empty role
                // list gives "[]", which in Qt means that all roles may have changed.
                QStringList r;
                for (int role : roles)
                    r << QString::number(role);
                events << QStringLiteral("changed %1-%2 [%3]").arg(a.row()).arg(b.row()).arg(r.join(QLatin1Char(',')));
            });
    }
    // Reading also empties the log, so each check sees just what happened since the previous one.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }

private:
    void add(const char *kind, int a, int b)
    {
        events << QStringLiteral("%1 %2-%3").arg(QLatin1String(kind)).arg(a).arg(b);
    }
    QStringList events;
};

// The announcement rules shared by the three pairs.
template <typename List, typename Model, typename Item> void checkAnnouncements(Item (*make)(const QString &))
{
    // The steps build on each other: the expected row numbers depend on what earlier steps left in
    // the list.
    List list;
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&list);
    QCOMPARE(model.list(), &list);
    // The log is connected after setList(), so the reset of the binding is not in it.
    RowLog log(&model);

    list.push_back_item(make(QStringLiteral("a")));
    // The announcement before the change must come first, because Qt lets views and proxies
    // prepare while the old row count still holds.
    QCOMPARE(log.take(), strings({"pre-insert 0-0", "insert 0-0"}));
    list.remove_item(0);
    QCOMPARE(log.take(), strings({"pre-remove 0-0", "remove 0-0"}));

    list.push_back_item(make(QStringLiteral("a")));
    list.push_back_item(make(QStringLiteral("b")));
    list.push_back_item(make(QStringLiteral("c")));
    QCOMPARE(log.take(),
             strings({"pre-insert 0-0", "insert 0-0", "pre-insert 1-1", "insert 1-1", "pre-insert 2-2", "insert 2-2"}));
    QCOMPARE(model.rowCount(), 3);

    // Out-of-range removals do nothing.
    list.remove_item(-1);
    // With three rows, 3 is the first index past the end.
    list.remove_item(3);
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(list.size(), 3);

    // setItem: an equal item is not stored or announced; a changed one is
    // announced for its row with all roles.
    QVERIFY(!list.setItem(1, list.itemAt(1)));
    // Writing just past the end or before the start is refused and does not add a row.
    QVERIFY(!list.setItem(3, make(QStringLiteral("x"))));
    QVERIFY(!list.setItem(-1, make(QStringLiteral("x"))));
    QCOMPARE(log.take(), QStringList());
    QVERIFY(list.setItem(1, make(QStringLiteral("x"))));
    // Unlike an edit through the model, which names its role, a whole item replaced in the list
    // carries no role list, so views reread the row.
    QCOMPARE(log.take(), strings({"changed 1-1 []"}));
    QCOMPARE(list.itemAt(1), make(QStringLiteral("x")));
    // setItemAt stores silently.
    QVERIFY(list.setItemAt(1, make(QStringLiteral("y"))));
    QCOMPARE(log.take(), QStringList());

    list.remove_all();
    // Rows go one at a time from the last to the first, each with its own pair of announcements,
    // so the row count is right after every step.
    QCOMPARE(log.take(),
             strings({"pre-remove 2-2", "remove 2-2", "pre-remove 1-1", "remove 1-1", "pre-remove 0-0", "remove 0-0"}));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(list.size(), 0);
    // Clearing an empty list must announce nothing, not even an empty range.
    list.remove_all();
    QCOMPARE(log.take(), QStringList());
}

// itemAt outside the vector, flags, and the data() guards.
template <typename List, typename Model, typename Item> void checkBounds(Item (*make)(const QString &))
{
    List list;
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    // Qt::UserRole + 1 is a role in all three models, so the refusal is due to the missing list
    // and not to the role.
    QVERIFY(!model.setData(model.index(0), QStringLiteral("x"), Qt::UserRole + 1));
    model.setList(&list);
    list.push_back_item(make(QStringLiteral("a")));
    // An index outside the list gives a default-made item, so callers can read without a check but
    // cannot tell such a result from a stored default item.
    QCOMPARE(list.itemAt(-1), Item());
    QCOMPARE(list.itemAt(1), Item());
    QCOMPARE(list.items().size(), 1);
    QCOMPARE(model.flags(model.index(0)), Qt::ItemFlags(Qt::ItemIsEditable));
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::NoItemFlags));
    // The role is valid here and the index is not. The next two checks turn this round: row 0
    // exists, but the role is unknown.
    QVERIFY(!model.data(QModelIndex(), Qt::UserRole).isValid());
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(0), Qt::UserRole + 100).isValid());
    // The models are flat, so a valid row must report no children; otherwise a tree view or the
    // tester would descend into it.
    QCOMPARE(model.rowCount(model.index(0)), 0);
}

// Rebinding resets the model and cuts it off from the old list; a list
// destroyed under a bound model leaves it empty, not dangling.
template <typename List, typename Model, typename Item> void checkBinding(Item (*make)(const QString &))
{
    List first;
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    first.push_back_item(make(QStringLiteral("a")));
    model.setList(&first);
    QCOMPARE(model.rowCount(), 1);
    RowLog log(&model);
    {
        // The second list lives in this inner block on purpose: it is destroyed at the closing
        // brace while the model is still bound to it.
        List second;
        second.push_back_item(make(QStringLiteral("b")));
        second.push_back_item(make(QStringLiteral("c")));
        model.setList(&second);
        // The switch is announced as one reset. Single row removals and insertions would describe
        // a change that neither list made.
        QCOMPARE(log.take(), strings({"reset"}));
        QCOMPARE(model.rowCount(), 2);
        // The old list grows and is then emptied. Neither may reach the model, which still shows
        // the two rows of the second list.
        first.push_back_item(make(QStringLiteral("d")));
        first.remove_all();
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(model.rowCount(), 2);
    }
    // This reset comes from the destruction of the bound list. The model must drop its pointer at
    // that point, since the next rowCount() would otherwise read freed memory.
    QCOMPARE(log.take(), strings({"reset"}));
    QCOMPARE(model.list(), nullptr);
    QCOMPARE(model.rowCount(), 0);
    // Unbinding a model that has no list is allowed and leaves it empty.
    model.setList(nullptr);
    QCOMPARE(model.rowCount(), 0);
    // Destroying the model leaves the list as it was.
    {
        // The order is reversed here: the model dies first and the list goes on emitting. Its next
        // append must not call into the destroyed model.
        Model other;
        other.setList(&first);
        first.push_back_item(make(QStringLiteral("e")));
        QCOMPARE(other.rowCount(), 1);
    }
    first.push_back_item(make(QStringLiteral("f")));
    // The list was emptied by remove_all() above, so only "e" and "f" are in it.
    QCOMPARE(first.size(), 2);
}

// An edit of one role of row 1 (of two) through the model: stored and read
// back, announced once for that row and role, not announced by the list,
// the other row and the row's other roles untouched; the same value again
// is neither stored nor announced. A role the model does not have and a row
// outside the list are refused. `edited`, when given, checks the edited row.
template <typename List, typename Model, typename Item>
void checkSetData(Item (*make)(const QString &), int role, const QVariant &value,
                  void (*edited)(const Item &) = nullptr)
{
    List list;
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&list);
    list.push_back_item(make(QStringLiteral("a")));
    list.push_back_item(make(QStringLiteral("b")));
    // Row 0 is kept as a copy and compared as a whole item after the edit of row 1.
    const Item untouched = list.itemAt(0);
    const QList<int> roles = model.roleNames().keys();
    // The values of every role of row 1 are saved before the edit, so a write that lands in a
    // neighbouring field is found, whichever role is under test.
    QHash<int, QVariant> before;
    for (int r : roles)
        before.insert(r, model.data(model.index(1), r));
    // The signal is taken from ItemListBase, so the same line serves all three lists.
    QSignalSpy listSpy(&list, &ItemListBase::signal_set_item);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(model.setData(model.index(1), value, role));
    QCOMPARE(model.data(model.index(1), role), value);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1));
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>({role}));
    // The model announces its own edit. A signal from the list as well would make the bound model
    // announce the same change twice.
    QCOMPARE(listSpy.count(), 0);
    QCOMPARE(list.itemAt(0), untouched);
    for (int r : roles) {
        if (r != role)
            QCOMPARE(model.data(model.index(1), r), before.value(r));
    }
    if (edited)
        edited(list.itemAt(1));

    // The value is already stored, so the second attempt must return false. The count of
    // dataChanged at the end is still 1, which shows that this and the refusals below are silent.
    QVERIFY(!model.setData(model.index(1), value, role));
    QVERIFY(!model.setData(model.index(1), value, Qt::DisplayRole));
    // The roles are numbered without gaps from Qt::UserRole, so adding their count gives the first
    // unused number: 12 object roles end at 267, and 268 is refused.
    QVERIFY(!model.setData(model.index(1), value, Qt::UserRole + roles.size()));
    // Two rows end at index 1, so index(2) comes back invalid.
    QVERIFY(!model.setData(model.index(2), value, role));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.size(), 2);
}

} // namespace

// Most of the tests are thin: they run one template check for the object, user and log pairs, so a
// rule stated once holds for all three.
class tst_ListModels : public QObject
{
    Q_OBJECT
private slots:
    void announcements();
    void bounds();
    void binding();
    void roleNames();
    void setData_data();
    void setData();
    void userApplyState_data();
    void userApplyState();
    void comparisonUsesFieldsWithoutRole();
    void insertFrontItems();
    void keyLookupsFollowEveryChange();
};

void tst_ListModels::announcements()
{
    // List and model are named here, and the item type is deduced from the function passed. A
    // failed comparison returns from the helper alone, so the pairs after it are still checked.
    checkAnnouncements<BrumoObjList, BrumoObjModel>(&objRow);
    checkAnnouncements<BrumoUserList, BrumoUserModel>(&userRow);
    checkAnnouncements<LogsList, LogsModel>(&logRow);
}

void tst_ListModels::bounds()
{
    checkBounds<BrumoObjList, BrumoObjModel>(&objRow);
    checkBounds<BrumoUserList, BrumoUserModel>(&userRow);
    checkBounds<LogsList, LogsModel>(&logRow);
}

void tst_ListModels::binding()
{
    checkBinding<BrumoObjList, BrumoObjModel>(&objRow);
    checkBinding<BrumoUserList, BrumoUserModel>(&userRow);
    checkBinding<LogsList, LogsModel>(&logRow);
}

void tst_ListModels::roleNames()
{
    const QHash<int, QByteArray> obj = BrumoObjModel().roleNames();
    // The order of the names is the order of the role numbers: "isDevice" is 256 and
    // "obj_pollPeriod", at position 11, is 267. The size check finds a role that was added without
    // a name here.
    const QList<QByteArray> objNames = {
        "isDevice",       "name",  "rollUp", "obj_modemIMEI", "obj_portIec104", "dev_show", "dev_nameParent",
        "dev_modbusAddr", "state", "login",  "fio",           "obj_pollPeriod"};
    QCOMPARE(obj.size(), objNames.size());
    for (int i = 0; i < objNames.size(); ++i)
        QCOMPARE(obj.value(256 + i), objNames.at(i));

    const QHash<int, QByteArray> user = BrumoUserModel().roleNames();
    const QList<QByteArray> userNames = {"login", "FIO", "state", "object"};
    QCOMPARE(user.size(), userNames.size());
    for (int i = 0; i < userNames.size(); ++i)
        QCOMPARE(user.value(256 + i), userNames.at(i));

    const QHash<int, QByteArray> logs = LogsModel().roleNames();
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs.value(256), QByteArray("date"));
    QCOMPARE(logs.value(257), QByteArray("text"));
}

void tst_ListModels::setData_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    // Each value must differ from the one in a row made by objRow(), userRow() or logRow() for
    // "b", because checkSetData() expects the first edit to succeed. The plain role numbers are
    // those pinned in roleNames().
    QTest::newRow("objects: isDevice") << "objects" << 256 << QVariant(true);
    QTest::newRow("objects: name") << "objects" << 257 << QVariant(QStringLiteral("Подстанция 2"));
    QTest::newRow("objects: rollUp") << "objects" << 258 << QVariant(true);
    QTest::newRow("objects: obj_modemIMEI") << "objects" << 259 << QVariant(QStringLiteral("123456789012345"));
    QTest::newRow("objects: obj_portIec104") << "objects" << 260 << QVariant(QStringLiteral("2405"));
    QTest::newRow("objects: dev_show") << "objects" << 261 << QVariant(true);
    QTest::newRow("objects: dev_nameParent") << "objects" << 262 << QVariant(QStringLiteral("ПС-1"));
    QTest::newRow("objects: dev_modbusAddr") << "objects" << 263 << QVariant(QStringLiteral("17"));
    QTest::newRow("objects: state") << "objects" << 264 << QVariant(2);
    QTest::newRow("objects: login") << "objects" << 265 << QVariant(QStringLiteral("operator"));
    QTest::newRow("objects: fio") << "objects" << 266 << QVariant(QStringLiteral("Петров П.П."));
    QTest::newRow("objects: obj_pollPeriod") << "objects" << 267 << QVariant(QStringLiteral("1.5"));
    QTest::newRow("users: login") << "users" << 256 << QVariant(QStringLiteral("user2"));
    QTest::newRow("users: FIO") << "users" << 257 << QVariant(QStringLiteral("Сидоров С.С."));
    QTest::newRow("users: state") << "users" << 258 << QVariant(1);
    QTest::newRow("users: object") << "users" << 259 << QVariant(QStringLiteral("ПС-1"));
    QTest::newRow("logs: date") << "logs" << int(LogsModel::DateRole) << QVariant(QStringLiteral("13:00:00.000"));
    QTest::newRow("logs: text") << "logs" << int(LogsModel::TextRole) << QVariant(QStringLiteral("Stop Server"));
}

void tst_ListModels::setData()
{
    QFETCH(QString, list);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    // The "list" column selects the template instance, since types cannot be data. In the users
    // branch the plus sign turns the lambda into a function pointer, which the deduction of the
    // item type in checkSetData() requires.
    if (list == QLatin1String("objects")) {
        checkSetData<BrumoObjList, BrumoObjModel>(&objRow, role, value);
    } else if (list == QLatin1String("users")) {
        // The digest has no role and is never touched by an edit.
        checkSetData<BrumoUserList, BrumoUserModel>(
            &userRow, role, value,
            +[](const BrumoUserItem &edited) { QCOMPARE(edited.password, QByteArray::fromHex("00ff10")); });
    } else {
        checkSetData<LogsList, LogsModel>(&logRow, role, value);
    }
}

void tst_ListModels::userApplyState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<QString>("expectedObject");
    // Only state 2 keeps the object passed in. States 1 and 0 clear it, and a number outside 0 to
    // 2 is treated as 0.
    QTest::newRow("online") << 1 << 1 << QString();
    QTest::newRow("attached") << 2 << 2 << QStringLiteral("ПС-1");
    QTest::newRow("offline") << 0 << 0 << QString();
    QTest::newRow("unknown 3") << 3 << 0 << QString();
    QTest::newRow("unknown -1") << -1 << 0 << QString();
}

void tst_ListModels::userApplyState()
{
    QFETCH(int, state);
    QFETCH(int, expectedState);
    QFETCH(QString, expectedObject);
    BrumoUserItem item = userRow(QStringLiteral("a"));
    // The fields are set directly, so each case starts attached to "old". An object left over from
    // before would show up in the comparison.
    item.state = 2;
    item.object = QStringLiteral("old");
    item.applyState(state, QStringLiteral("ПС-1"));
    QCOMPARE(item.state, expectedState);
    QCOMPARE(item.object, expectedObject);
}

void tst_ListModels::comparisonUsesFieldsWithoutRole()
{
    BrumoUserList list;
    list.push_back_item(userRow(QStringLiteral("a")));
    BrumoUserItem item = list.itemAt(0);
    // The password can't be read through the model, so a comparison by roles would take this item
    // for unchanged and lose the new digest. setItem() has to compare the fields themselves.
    item.password = QByteArray::fromHex("01");
    QSignalSpy spy(&list, &BrumoUserList::signal_set_item);
    QVERIFY(list.setItem(0, item));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
}

// The macro needs only the class declaration above, so the tests defined after it still run. The
// moc file comes at the end of the source.
QTEST_GUILESS_MAIN(tst_ListModels)

// New rows put before the first one are announced as one insertion at the
// top; the rows already there are not touched.
void tst_ListModels::insertFrontItems()
{
    LogsList list;
    list.push_back_item(logRow(QStringLiteral("old 1")));
    list.push_back_item(logRow(QStringLiteral("old 2")));
    LogsModel model;
    model.setList(&list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    RowLog log(&model);

    // The block keeps its own order: "new 1" becomes row 0 and "new 2" row 1, while "old 1" moves
    // from row 0 to 2.
    list.insert_front_items({logRow(QStringLiteral("new 1")), logRow(QStringLiteral("new 2"))});
    // An empty block must be silent. Its range would run from 0 to -1, which is not a valid
    // insertion for a model.
    list.insert_front_items({});

    QCOMPARE(log.take(), (QStringList{QStringLiteral("pre-insert 0-1"), QStringLiteral("insert 0-1")}));
    QStringList texts;
    // The rows are read through the model, so the check covers what a view would show after the
    // announcement.
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row), LogsModel::TextRole).toString();
    QCOMPARE(texts, strings({"new 1", "new 2", "old 1", "old 2"}));
}

namespace {
// The first row a walk from the top finds, as the lookups promise.
int walkObj(const BrumoObjList &list, int key, const QString &text)
{
    // This plain walk is the reference for indexOfKey(). It keeps nothing between calls, so it
    // can't go stale after a change.
    const QVector<BrumoObjItem> rows = list.items();
    for (int i = 0; i < rows.size(); ++i) {
        const BrumoObjItem &row = rows.at(i);
        // Rows without an IMEI never match. Device rows are not left out for this key, unlike for
        // the name key below.
        if (key == BrumoObjList::KeyModemIMEI && !row.obj_modemIMEI.isEmpty() && row.obj_modemIMEI == text)
            return i;
        if (key == BrumoObjList::KeyObjectName && !row.isDevice && row.name == text)
            return i;
    }
    // A miss is -1, the value indexOfKey() gives as well, so hits and misses are compared in the
    // same way.
    return -1;
}
} // namespace

void tst_ListModels::keyLookupsFollowEveryChange()
{
    // A long mixed run of appends, removals, insertions in front and edits
    // (renames, IMEI changes, rows turning into device rows, state changes
    // that keep the keys), with repeated names and IMEIs: after every step
    // each lookup gives what a walk of the rows gives.
    BrumoObjList objects;
    BrumoUserList users;
    // Few names and IMEIs over many rows make duplicates common, and with them the cases where the
    // first match is removed or renamed and the next one has to take over.
    const QStringList names = strings({"a", "b", "c", "d", "e"});
    const QStringList imeis = strings({"", "1", "2", "3"});
    // The fixed seed makes every run identical, so a step number in a failure message can be
    // reproduced.
    quint32 seed = 12345;
    const auto next = [&seed](int n) {
        // Unsigned arithmetic wraps at 32 bits by definition. The upper half is used because the
        // low bits of such a generator repeat quickly. The first call gives a seed of 3554416254,
        // an upper half of 54236 and, for n = 6, the result 2. n must not be 0, as it is the
        // divisor.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    for (int step = 0; step < 600; ++step) {
        const int op = next(6);
        BrumoObjItem row;
        row.name = names.at(next(names.size()));
        row.obj_modemIMEI = imeis.at(next(imeis.size()));
        // About one row in four is a device, which the name key must pass over.
        row.isDevice = next(4) == 0;
        // An empty list always gets an append, which keeps next() from being called with 0 in the
        // branches below. In the first step op is 2, a removal, but the list is empty and a row is
        // added.
        if (op <= 1 || objects.size() == 0) {
            objects.push_back_item(row);
        } else if (op == 2) {
            objects.removeAt(next(objects.size()));
        } else if (op == 3) {
            // An insertion in front moves every row down by one, so all the row numbers a look-up
            // may have kept change at once.
            objects.insert_front_items({row});
        } else if (op == 4) {
            // The whole row is replaced, so the name, the IMEI and the device flag may all change
            // in one call.
            objects.setItem(next(objects.size()), row);
        } else {
            // Here the keys stay as they are and only the state and login change, so the look-ups
            // must give the same rows as before.
            const int at = next(objects.size());
            BrumoObjItem same = objects.itemAt(at);
            same.state = next(3);
            same.login = names.at(next(names.size()));
            objects.setItem(at, same);
        }
        for (int key : {int(BrumoObjList::KeyModemIMEI), int(BrumoObjList::KeyObjectName)}) {
            // Every text is tried under both keys. A name asked for as an IMEI must give -1, so
            // the two keys can't get mixed up.
            for (const QString &text : names + imeis) {
                if (text.isEmpty())
                    continue;
                QVERIFY2(objects.indexOfKey(key, text) == walkObj(objects, key, text),
                         qPrintable(QStringLiteral("step %1 key %2 text %3").arg(step).arg(key).arg(text)));
            }
        }

        // The users go through the same kind of run. Removal, replacement and append each get
        // about a third of the steps, and the size checks turn the first two into an append while
        // the list is empty.
        BrumoUserItem user = userRow(names.at(next(names.size())));
        if (next(3) == 0 && users.size() > 0)
            users.removeAt(next(users.size()));
        else if (next(2) == 0 && users.size() > 0)
            users.setItem(next(users.size()), user);
        else
            users.push_back_item(user);
        for (const QString &login : names) {
            // The loop stops as soon as walked is no longer negative, so it keeps the first match
            // and stays at -1 when there is none.
            int walked = -1;
            for (int i = 0; i < users.size() && walked < 0; ++i)
                walked = users.itemAt(i).login == login ? i : -1;
            QCOMPARE(users.indexOfKey(BrumoUserList::KeyLogin, login), walked);
        }
    }
    // An empty text is skipped in the loop above and checked here once: it finds nothing.
    QCOMPARE(objects.indexOfKey(BrumoObjList::KeyObjectName, QString()), -1);
    // A key number that the list does not know gives -1, even for a text that is in use as a name.
    QCOMPARE(objects.indexOfKey(99, QStringLiteral("a")), -1);
}
#include "tst_listmodels.moc"
