// The look-ups into the running objects: by IMEI, by name and by login, each
// giving what a walk of the object list in its order would give, through
// attaches, detaches and rebuilds.

#include "brumoobject.h"
#include "objectindex.h"

#include <QtTest>

#include <memory>
#include <vector>

// Checks ObjectIndex against small hand-made object lists, with no server or modem involved. Each
// test fills an Objects holder, passes its list to rebuild, and compares the look-ups with the
// pointers that add returned. Logins come in separately, through noteAttached and noteDetached
// after the rebuild, and a further rebuild drops them. The order of the add calls is the list
// order that the expected results rely on.
class tst_ObjectIndex : public QObject
{
    Q_OBJECT

private slots:
    void lookupsGiveTheFirstInListOrder();
    void loginsFollowAttachAndDetach();
    void rebuildForgetsTheOldObjects();
};

namespace {
// Owns the objects for one test, while list holds plain pointers to them in the order added. Each
// object has its own heap allocation, so those pointers stay valid when the vector grows.
struct Objects
{
    std::vector<std::unique_ptr<BrumoObject>> owned;
    QList<BrumoObject *> list;

    BrumoObject *add(const QString &name, const QByteArray &imei)
    {
        owned.push_back(std::make_unique<BrumoObject>());
        BrumoObject *object = owned.back().get();
        object->setName(name);
        object->setModemIMEI(imei);
        list.append(object);
        return object;
    }
};
} // namespace

void tst_ObjectIndex::lookupsGiveTheFirstInListOrder()
{
    Objects o;
    BrumoObject *a = o.add(QStringLiteral("A"), "111");
    // The length 8 counts three digits, the zero byte and four letters; without it the array would
    // be built only up to the zero.
    BrumoObject *b = o.add(QStringLiteral("B"), QByteArray("222\0junk", 8)); // text ends at the zero byte
    BrumoObject *a2 = o.add(QStringLiteral("A"), "333");
    BrumoObject *c = o.add(QStringLiteral("C"), "111");
    ObjectIndex index;
    index.rebuild(o.list);

    QCOMPARE(index.objectsWithIMEI(QStringLiteral("111")), (QList<BrumoObject *>{a, c}));
    QCOMPARE(index.objectsWithIMEI(QStringLiteral("222")), (QList<BrumoObject *>{b}));
    QVERIFY(index.objectsWithIMEI(QStringLiteral("999")).isEmpty());
    // Both a and a2 are named "A"; a was added first, so it is the one expected.
    QCOMPARE(index.objectNamed(QStringLiteral("A")), a);
    QCOMPARE(index.objectNamed(QStringLiteral("C")), c);
    QCOMPARE(index.objectNamed(QStringLiteral("Z")), nullptr);
    for (BrumoObject *object : {a, b, a2, c})
        QVERIFY(index.contains(object));
}

void tst_ObjectIndex::loginsFollowAttachAndDetach()
{
    Objects o;
    BrumoObject *a = o.add(QStringLiteral("A"), "111");
    BrumoObject *b = o.add(QStringLiteral("B"), "222");
    BrumoObject *c = o.add(QStringLiteral("C"), "333");
    ObjectIndex index;
    index.rebuild(o.list);

    // Noted out of list order, listed in it; noting twice lists once.
    index.noteAttached(QStringLiteral("u"), c);
    index.noteAttached(QStringLiteral("u"), a);
    // This repeat must not be counted: the single detach of c further down has to leave "u" empty.
    index.noteAttached(QStringLiteral("u"), c);
    index.noteAttached(QStringLiteral("v"), b);
    QCOMPARE(index.objectsOfLogin(QStringLiteral("u")), (QList<BrumoObject *>{a, c}));
    QCOMPARE(index.objectsOfLogin(QStringLiteral("v")), (QList<BrumoObject *>{b}));

    index.noteDetached(QStringLiteral("u"), a);
    QCOMPARE(index.objectsOfLogin(QStringLiteral("u")), (QList<BrumoObject *>{c}));
    // Detaching what was not attached changes nothing.
    index.noteDetached(QStringLiteral("v"), c);
    // Two different misses: "v" is a noted login but holds b, while "w" was not noted at all.
    index.noteDetached(QStringLiteral("w"), c);
    QCOMPARE(index.objectsOfLogin(QStringLiteral("v")), (QList<BrumoObject *>{b}));
    index.noteDetached(QStringLiteral("u"), c);
    QVERIFY(index.objectsOfLogin(QStringLiteral("u")).isEmpty());

    // An empty login or an object that is not running is not noted.
    index.noteAttached(QString(), a);
    QVERIFY(index.objectsOfLogin(QString()).isEmpty());
    BrumoObject stranger;
    index.noteAttached(QStringLiteral("x"), &stranger);
    QVERIFY(index.objectsOfLogin(QStringLiteral("x")).isEmpty());
}

void tst_ObjectIndex::rebuildForgetsTheOldObjects()
{
    Objects first;
    BrumoObject *a = first.add(QStringLiteral("A"), "111");
    ObjectIndex index;
    index.rebuild(first.list);
    index.noteAttached(QStringLiteral("u"), a);

    // The first holder stays alive here, so b cannot be given the address of a, which would make
    // the contains(a) check below meaningless.
    Objects second;
    BrumoObject *b = second.add(QStringLiteral("A"), "222");
    index.rebuild(second.list);
    QVERIFY(!index.contains(a));
    QVERIFY(index.contains(b));
    QCOMPARE(index.objectNamed(QStringLiteral("A")), b);
    QVERIFY(index.objectsWithIMEI(QStringLiteral("111")).isEmpty());
    QVERIFY(index.objectsOfLogin(QStringLiteral("u")).isEmpty());

    index.clear();
    QVERIFY(!index.contains(b));
    QCOMPARE(index.objectNamed(QStringLiteral("A")), nullptr);
}

QTEST_GUILESS_MAIN(tst_ObjectIndex)
#include "tst_objectindex.moc"
