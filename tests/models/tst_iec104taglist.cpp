// The IEC 104 tag list and its model: signal order, the configuration-only
// comparison of setItemAt, editing through roles.
#include "iec104taglist.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Only name and address are set here; every other field keeps the default of tagIec104. Tests that
// need a value to change must therefore pick one that differs from that default.
tagIec104 makeTag(const char *name, int ioa = 0)
{
    tagIec104 t;
    t.name = QString::fromUtf8(name);
    t.addrIec104 = ioa;
    return t;
}
} // namespace

// QtTest runs the private slots in the order of their declaration. Each test builds its own list
// and model, so no test depends on what an earlier one left behind.
class TestIec104TagList : public QObject
{
    Q_OBJECT

private slots:
    void newTagAndTypeLabels();
    void outOfRangeGivesDefaultItem();
    void pushAndRemoveAnnounceRows();
    void removeAllGoesFromLastToFirst();
    void setItemComparesConfigurationOnly();
    // The _data suffix ties this slot to setDataPerRole(): QtTest calls it first and then runs the
    // test once for each row added here.
    void setDataPerRole_data();
    void setDataPerRole();
    void setDataUnchangedOrUnknownRole();
    void rebindingResetsAndDisconnects();
    void flagsAndRoleNames();
};

void TestIec104TagList::newTagAndTypeLabels()
{
    // A new tag is a used monitor tag, invalid until its first answer; one
    // switched off is blocked instead. (What a new tag holds is what a tag
    // file entry without keys reads as: see tst_tagfiles.)
    const tagIec104 t;
    QVERIFY(t.use);
    QVERIFY(t.isMonitor());
    QVERIFY(!t.is32Bit());
    // The starting quality follows from the use flag, so the field is compared with
    // initialQuality(t.use) and the two results of that function are pinned separately below.
    QCOMPARE(t.quality, tagIec104::initialQuality(t.use));
    QCOMPARE(tagIec104::initialQuality(true), TagQuality::Invalid);
    QCOMPARE(tagIec104::initialQuality(false), TagQuality::Blocked);

    // The Settings view shows a tag's types by the label at the type's
    // number: every type has its label and no label is left over.
    const QList<QPair<int, QString>> modbus = {
        {TypeModbusBool, QStringLiteral("bool")},     {TypeModbusUint16, QStringLiteral("uint16")},
        {TypeModbusInt16, QStringLiteral("int16")},   {TypeModbusInt32, QStringLiteral("int32")},
        {TypeModbusUint32, QStringLiteral("uint32")}, {TypeModbusFloat32, QStringLiteral("float32")}};
    // The size check finds surplus labels and the loop finds missing or misplaced ones. value()
    // gives an empty string for a number without a label, so a gap fails the comparison.
    QCOMPARE(typeModbusRTULabels().size(), modbus.size());
    for (const auto &type : modbus)
        QCOMPARE(typeModbusRTULabels().value(type.first), type.second);
    const QList<QPair<int, QString>> iec = {{TypeIec104_M_SP_NA_1, QStringLiteral("M_SP_NA_1 <1>")},
                                            {TypeIec104_M_ME_NB_1, QStringLiteral("M_ME_NB_1 <11>")},
                                            {TypeIec104_M_ME_NC_1, QStringLiteral("M_ME_NC_1 <13>")},
                                            {TypeIec104_C_SC_NA_1, QStringLiteral("C_SC_NA_1 <45>")},
                                            {TypeIec104_C_SE_NB_1, QStringLiteral("C_SE_NB_1 <49>")}};
    QCOMPARE(typeIec104Labels().size(), iec.size());
    for (const auto &type : iec) {
        QCOMPARE(typeIec104Labels().value(type.first), type.second);
        // Monitor types report, command types are written.
        tagIec104 typed;
        typed.typeIec104 = type.first;
        // The first letter of the label gives the expected answer: "M_ME_NC_1 <13>" must be a
        // monitor type, "C_SC_NA_1 <45>" must not.
        QCOMPARE(typed.isMonitor(), type.second.startsWith(QLatin1Char('M')));
    }
}

// A bad index is answered quietly on reading, writing and removing. None of these calls may change
// the list or grow it.
void TestIec104TagList::outOfRangeGivesDefaultItem()
{
    Iec104TagList list;
    list.push_back_item(makeTag("A"));
    // With one tag in the list only index 0 is valid, so -1 and 1 are the nearest wrong values at
    // either end.
    for (int index : {-1, 1}) {
        const tagIec104 t = list.itemAt(index);
        QCOMPARE(t.name, QString());
        QCOMPARE(t.addrDevModbusRTU, 0);
        // The expected quality is a plain 0 and not initialQuality(), so what a bad index gives is
        // pinned apart from what a new tag starts with.
        QCOMPARE(t.quality, quint8(0));
    }
    // Index 1 equals the size. Writing there is refused and does not act as an append, which the
    // size check below confirms.
    QVERIFY(!list.setItem(1, makeTag("B")));
    list.remove_item(5);
    list.remove_item(-1);
    QCOMPARE(list.size(), 1);
}

void TestIec104TagList::pushAndRemoveAnnounceRows()
{
    Iec104TagList list;
    Iec104TagModel model;
    // The tester listens to the model and checks its signals and row counts against the rules of
    // QAbstractItemModel; in this mode a breach is a test failure. It exists before setList(), so
    // the binding is checked as well. Being declared after the model, it is destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&list);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    list.push_back_item(makeTag("A"));
    QCOMPARE(inserted.count(), 1);
    // The arguments of rowsInserted are parent, first row and last row, so at(1) and at(2) give
    // the range. An append to an empty list must announce 0 to 0.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 0);
    list.push_back_item(makeTag("B"));
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(1), Iec104TagModel::NameRole).toString(), QStringLiteral("B"));

    list.remove_item(0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    // With row 0 gone, "B" moves up from row 1 to row 0.
    QCOMPARE(list.itemAt(0).name, QStringLiteral("B"));
}

void TestIec104TagList::removeAllGoesFromLastToFirst()
{
    Iec104TagList list;
    Iec104TagModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&list);
    for (const char *n : {"A", "B", "C"})
        list.push_back_item(makeTag(n));
    // The spy watches the list and not the model, and it starts after the three appends. What it
    // records is the index the list gives before each removal.
    QSignalSpy pre(&list, &Iec104TagList::pre_item_removed);
    list.remove_all();
    QCOMPARE(pre.count(), 3);
    // Three tags give 2, 1, 0. Going backwards, each announced index is the last row at that
    // moment and no remaining row has to move.
    QCOMPARE(pre.at(0).at(0).toInt(), 2);
    QCOMPARE(pre.at(1).at(0).toInt(), 1);
    QCOMPARE(pre.at(2).at(0).toInt(), 0);
    QCOMPARE(model.rowCount(), 0);
}

// An item that differs only in run-time fields counts as unchanged: setItem() returns false, emits
// nothing and stores nothing. One configuration difference is enough to write the whole item.
void TestIec104TagList::setItemComparesConfigurationOnly()
{
    Iec104TagList list;
    list.push_back_item(makeTag("A", 5));
    QSignalSpy set(&list, &Iec104TagList::signal_set_item);

    tagIec104 runtimeOnly = list.itemAt(0);
    // Both fields belong to the running state. The 77 must not reach the list here, and the check
    // below expects the stored 0.
    runtimeOnly.rawValue = 77;
    runtimeOnly.quality = 0;
    QVERIFY(!list.setItem(0, runtimeOnly));
    QCOMPARE(set.count(), 0);
    QCOMPARE(list.itemAt(0).rawValue, 0); // nothing written

    tagIec104 changed = runtimeOnly;
    // This copy still carries rawValue 77 from runtimeOnly. The changed useSpont is what lets the
    // item through, and the 77 goes in with it.
    changed.useSpont = true;
    QVERIFY(list.setItem(0, changed));
    QCOMPARE(set.count(), 1);
    QCOMPARE(set.at(0).at(0).toInt(), 0);
    QCOMPARE(list.itemAt(0), changed); // run-time fields written with the rest
}

void TestIec104TagList::setDataPerRole_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    // "value" is what setData() receives and "expected" what data() must give afterwards. They
    // differ where text is turned into a number, as "7" into 7. Each value must also differ from
    // the new tag's own, because setData() returns false when nothing changes.
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("name") << int(Iec104TagModel::NameRole) << QVariant(QStringLiteral("B"))
                          << QVariant(QStringLiteral("B"));
    QTest::newRow("device") << int(Iec104TagModel::AddrDevModbusRTURole) << QVariant(QStringLiteral("7"))
                            << QVariant(7);
    QTest::newRow("register") << int(Iec104TagModel::AddrModbusRTURole) << QVariant(0x100) << QVariant(0x100);
    QTest::newRow("typeModbus") << int(Iec104TagModel::TypeModbusRTURole) << QVariant(2) << QVariant(2);
    QTest::newRow("fixPoint") << int(Iec104TagModel::FixPointOrBitRole) << QVariant(3) << QVariant(3);
    QTest::newRow("ioa") << int(Iec104TagModel::AddrIec104Role) << QVariant(4001) << QVariant(4001);
    QTest::newRow("typeIec") << int(Iec104TagModel::TypeIec104Role) << QVariant(4) << QVariant(4);
    QTest::newRow("spont") << int(Iec104TagModel::UseSpontRole) << QVariant(true) << QVariant(true);
    // A new tag has use set, so only false is a change here.
    QTest::newRow("use") << int(Iec104TagModel::UseRole) << QVariant(false) << QVariant(false);
    QTest::newRow("time tag") << int(Iec104TagModel::TimeTagIec104Role) << QVariant(true) << QVariant(true);
    QTest::newRow("group") << int(Iec104TagModel::GroupIec104Role) << QVariant(QStringLiteral("16")) << QVariant(16);
    QTest::newRow("function") << int(Iec104TagModel::FunctionModbusRTURole) << QVariant(QStringLiteral("4"))
                              << QVariant(4);
    QTest::newRow("low word first") << int(Iec104TagModel::LowWordFirstRole) << QVariant(true) << QVariant(true);
    // The comma is taken as the decimal separator, so "0,25" reads back as 0.25. Both 0.25 and
    // -40.5 have exact binary forms, so no rounding disturbs the comparison.
    QTest::newRow("multiplier as text, comma")
        << int(Iec104TagModel::MultiplierRole) << QVariant(QStringLiteral("0,25")) << QVariant(0.25);
    QTest::newRow("offset as number") << int(Iec104TagModel::OffsetRole) << QVariant(-40.5) << QVariant(-40.5);
}

void TestIec104TagList::setDataPerRole()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    Iec104TagList list;
    list.push_back_item(makeTag("A"));
    // The second tag is a control: an edit of row 0 must leave its name alone.
    list.push_back_item(makeTag("X"));
    Iec104TagModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&list);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy listSet(&list, &Iec104TagList::signal_set_item);

    QVERIFY(model.setData(model.index(0), value, role));
    QCOMPARE(model.data(model.index(0), role), expected);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    // The third argument of dataChanged lists the roles concerned. It must hold just the edited
    // one, so that views need not reread the whole row.
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{role});
    QCOMPARE(listSet.count(), 0); // the model writes the list directly
    QCOMPARE(list.itemAt(1).name, QStringLiteral("X"));
}

// Every refused edit must return false and stay silent. The single count of dataChanged after the
// group covers all the refusals before it.
void TestIec104TagList::setDataUnchangedOrUnknownRole()
{
    Iec104TagList list;
    list.push_back_item(makeTag("A"));
    list.push_back_item(makeTag("B"));
    Iec104TagModel model;
    model.setList(&list);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(!model.setData(model.index(0), QStringLiteral("A"), Iec104TagModel::NameRole));
    // Qt::UserRole + 13 is 269, one past the offset role at 268 and well before the time tag role
    // at 296, so no role has this number.
    QVERIFY(!model.setData(model.index(0), 5, Qt::UserRole + 13));
    // A multiplier or offset that is not a number changes nothing.
    QVERIFY(!model.setData(model.index(0), QStringLiteral("x1"), Iec104TagModel::MultiplierRole));
    QVERIFY(!model.setData(model.index(0), QStringLiteral(""), Iec104TagModel::OffsetRole));
    QVERIFY(!model.setData(model.index(0), 5, Qt::DisplayRole));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!model.data(model.index(0), Qt::UserRole + 13).isValid());
    // Renaming to an existing name is accepted by the model.
    QVERIFY(model.setData(model.index(0), QStringLiteral("B"), Iec104TagModel::NameRole));
    // A model without a list has no rows, so index(0) is already invalid and setData() must cope
    // with that.
    Iec104TagModel unbound;
    QVERIFY(!unbound.setData(unbound.index(0), QStringLiteral("Z"), Iec104TagModel::NameRole));
    QCOMPARE(unbound.rowCount(), 0);
}

void TestIec104TagList::rebindingResetsAndDisconnects()
{
    // The lists are declared before the model and so outlive it.
    Iec104TagList first, second;
    first.push_back_item(makeTag("A"));
    Iec104TagModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setList(&first);
    // The spies start after the first binding, so the one reset counted below comes from the
    // switch to the second list.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setList(&second);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    first.push_back_item(makeTag("B"));
    // The old list still emits its signals after the switch. A connection left in place would
    // announce a row that the model does not show.
    QCOMPARE(inserted.count(), 0);
    second.push_back_item(makeTag("C"));
    QCOMPARE(inserted.count(), 1);
    // The property is read by name through the meta-object, so it must be registered as "list" and
    // carry this pointer type.
    QCOMPARE(model.property("list").value<Iec104TagList *>(), &second);
}

void TestIec104TagList::flagsAndRoleNames()
{
    Iec104TagList list;
    list.push_back_item(makeTag("A"));
    Iec104TagModel model;
    model.setList(&list);
    // The comparison is exact: a row is editable but carries neither the enabled nor the
    // selectable flag.
    QCOMPARE(model.flags(model.index(0)), Qt::ItemFlags(Qt::ItemIsEditable));
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::NoItemFlags));
    const QHash<int, QByteArray> roles = model.roleNames();
    QCOMPARE(roles.size(), 15);
    // The numbers are written out and not taken from the enum, so a role inserted in the middle,
    // which would shift those after it, fails here. The numbering jumps from 268 to 296.
    QCOMPARE(roles.value(256), QByteArray("name"));
    QCOMPARE(roles.value(259), QByteArray("typeModbusRTU"));
    QCOMPARE(roles.value(264), QByteArray("use"));
    QCOMPARE(roles.value(265), QByteArray("functionModbusRTU"));
    QCOMPARE(roles.value(268), QByteArray("offset"));
    QCOMPARE(roles.value(296), QByteArray("timeTagIec104"));
    QCOMPARE(roles.value(297), QByteArray("groupIec104"));
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIec104TagList)
#include "tst_iec104taglist.moc"
