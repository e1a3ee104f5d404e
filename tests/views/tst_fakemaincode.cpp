// The view tests run against FakeMainCode; this keeps it honest: every qml_
// operation and every property that MainCode has must exist in the fake with
// the same signature and type, so a view that works with the fake calls
// MainCode the same way.

#include "fakemaincode.h"
#include "maincode.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QtTest>

class tst_FakeMainCode : public QObject
{
    Q_OBJECT

private slots:
    void sameOperations()
    {
        const QMetaObject &real = MainCode::staticMetaObject;
        const QMetaObject &fake = FakeMainCode::staticMetaObject;
        int checked = 0;
        for (int i = real.methodOffset(); i < real.methodCount(); ++i) {
            const QMetaMethod method = real.method(i);
            if (!method.name().startsWith("qml_"))
                continue;
            const int j = fake.indexOfMethod(method.methodSignature());
            QVERIFY2(j >= 0, method.methodSignature().constData());
            QCOMPARE(QByteArray(fake.method(j).typeName()), QByteArray(method.typeName()));
            QVERIFY2(fake.method(j).access() == QMetaMethod::Public, method.methodSignature().constData());
            ++checked;
        }
        QVERIFY(checked > 0);
    }

    void sameProperties()
    {
        const QMetaObject &real = MainCode::staticMetaObject;
        const QMetaObject &fake = FakeMainCode::staticMetaObject;
        QVERIFY(real.propertyCount() > real.propertyOffset());
        for (int i = real.propertyOffset(); i < real.propertyCount(); ++i) {
            const QMetaProperty property = real.property(i);
            const int j = fake.indexOfProperty(property.name());
            QVERIFY2(j >= 0, property.name());
            QCOMPARE(QByteArray(fake.property(j).typeName()), QByteArray(property.typeName()));
            QCOMPARE(fake.property(j).hasNotifySignal(), property.hasNotifySignal());
            if (property.hasNotifySignal())
                QCOMPARE(fake.property(j).notifySignal().methodSignature(), property.notifySignal().methodSignature());
        }
    }
};

QTEST_GUILESS_MAIN(tst_FakeMainCode)
#include "tst_fakemaincode.moc"
