// Key pairs, the 4-byte groups and the session key decoding.

#include "keyexchange.h"
#include "userrecords.h"

#include <QRandomGenerator>
#include <QtTest>

class tst_KeyExchange : public QObject
{
    Q_OBJECT

private slots:
    void isPrime_data()
    {
        QTest::addColumn<quint32>("m");
        QTest::addColumn<bool>("prime");
        QTest::newRow("3") << 3u << true;
        QTest::newRow("5") << 5u << true;
        QTest::newRow("7") << 7u << true;
        QTest::newRow("997") << 997u << true;
        QTest::newRow("9") << 9u << false;
        QTest::newRow("25") << 25u << false;
        QTest::newRow("49") << 49u << false;
        QTest::newRow("961 = 31*31") << 961u << false;
        QTest::newRow("2 even") << 2u << false;
        QTest::newRow("4") << 4u << false;
        QTest::newRow("998") << 998u << false;
        QTest::newRow("991") << 991u << true;
    }
    void isPrime()
    {
        QFETCH(quint32, m);
        QFETCH(bool, prime);
        QCOMPARE(::isPrime(m), prime);
    }

    void randomPrimeGivesPrimesIncludingTwo()
    {
        bool sawTwo = false;
        for (quint32 seed = 0; seed < 3000; ++seed) {
            KeyRandom random(seed);
            const quint32 p = randomPrime(random);
            QVERIFY2(p == 2 || (p > 2 && p < 1000 && ::isPrime(p)), qPrintable(QString::number(p)));
            sawTwo = sawTwo || p == 2;
        }
        QVERIFY(sawTwo);
    }

    void groupLayout()
    {
        const QByteArray group = encodeKeyGroup(0x12345);
        QCOMPARE(group, QByteArray::fromHex("12233445"));
        QCOMPARE(decodeKeyGroup(group, 0), 0x12345u);
        // Every value below 2^20 survives the overlapping layout.
        for (quint32 c : {0u, 1u, 255u, 256u, 0xFFFFFu, 0xABCDEu, 997u * 991u})
            QCOMPARE(decodeKeyGroup(encodeKeyGroup(c), 0), c);
    }

    void decodeIgnoresTrailingBytes()
    {
        // Exponent 1 modulo 1000 returns each group's value, so the bytes are
        // visible directly: groups for 65 and 200, then one stray byte.
        const QByteArray bytes = encodeKeyGroup(65) + encodeKeyGroup(200) + QByteArray(1, '\x7f');
        QCOMPARE(bytes.size(), 9);
        QCOMPARE(decodeSessionKey(bytes, 1, 1000), QByteArray::fromHex("41c8"));
        QCOMPARE(decodeSessionKey(QByteArray::fromHex("010203"), 7, 1000), QByteArray());
        QCOMPARE(decodeSessionKey(QByteArray(), 7, 1000), QByteArray());
    }

    void generatedPairsAreValid()
    {
        for (quint32 seed = 1; seed < 400; ++seed) {
            structUserSocket record;
            generateKeysWithSeed(record, seed * 7919u);
            QVERIFY(record.publicB < (1u << 20));
            QCOMPARE(record.privateMod, record.publicB);
            QVERIFY(record.privateExp >= 1 && record.privateExp <= 999);
            QVERIFY(record.publicA != record.privateExp);
            QVERIFY(record.publicA >= 1);
        }
    }

    // Every byte below the modulus goes through encryption, the group layout
    // and decryption unchanged, for many key pairs.
    void roundTripEveryByte()
    {
        for (quint32 seed = 0; seed < 60; ++seed) {
            structUserSocket record;
            generateKeysWithSeed(record, QRandomGenerator::global()->generate());
            QByteArray key;
            for (int v = 0; v < 256 && quint32(v) < record.publicB; ++v)
                key.append(char(v));
            const QByteArray groups = encryptSessionKey(key, record.publicA, record.publicB);
            QCOMPARE(groups.size(), key.size() * 4);
            QCOMPARE(decodeSessionKey(groups, record.privateExp, record.privateMod), key);
        }
    }

    void roundTripRandomKeys()
    {
        for (int i = 0; i < 200; ++i) {
            structUserSocket record;
            generateKeys(record); // time-seeded, as the server does it
            if (record.publicB < 256)
                continue;
            QByteArray key(1 + int(QRandomGenerator::global()->bounded(32)), '\0');
            for (char &byte : key)
                byte = char(QRandomGenerator::global()->bounded(256));
            const QByteArray groups = encryptSessionKey(key, record.publicA, record.publicB);
            QCOMPARE(decodeSessionKey(groups, record.privateExp, record.privateMod), key);
        }
    }

    void sameSeedSameNumbers()
    {
        structUserSocket a;
        structUserSocket b;
        generateKeysWithSeed(a, 1700000000u);
        generateKeysWithSeed(b, 1700000000u);
        QCOMPARE(a.publicA, b.publicA);
        QCOMPARE(a.publicB, b.publicB);
        QCOMPARE(a.privateExp, b.privateExp);
    }

    // The server's decryption must give, byte for byte, what raising a group
    // by successive multiplications gives: for every exponent the server can
    // keep (and 0), for moduli from the smallest pair to the largest (and the
    // degenerate 0 and 1), for bases below, at and above the modulus up to
    // the largest group value. The step loop is walked once per base, its
    // value after k steps being the reference for exponent k.
    void fastDecodingGivesTheStepLoopResult()
    {
        QList<quint32> moduli = {0, 1, 2, 6, 2 * 997, 101 * 103, 991 * 997};
        QRandomGenerator random(20261215);
        QList<quint32> primes;
        for (quint32 p = 2; p < 1000; ++p) {
            if (p == 2 || ::isPrime(p))
                primes.append(p);
        }
        while (moduli.size() < 24) {
            const quint32 p = primes.at(int(random.bounded(primes.size())));
            const quint32 q = primes.at(int(random.bounded(primes.size())));
            if (p != q)
                moduli.append(p * q);
        }
        for (const quint32 mod : qAsConst(moduli)) {
            QList<quint32> bases = {0, 1, 2, 255, 256, 0xFFFFF};
            if (mod > 0)
                bases << mod - 1 << mod << mod + 1 << 2 * mod - 1;
            while (bases.size() < 400)
                bases.append(random.bounded(1u << 20));
            for (const quint32 base : qAsConst(bases)) {
                quint64 acc = 1; // the step loop after `exp` steps
                for (quint32 exp = 0; exp <= 999; ++exp) {
                    if (mod != 0 && exp > 0)
                        acc = (acc * base) % mod;
                    const quint32 expected = mod == 0 ? 0u : quint32(acc);
                    if (modPowFast(base, exp, mod) != expected) {
                        QFAIL(qPrintable(QStringLiteral("%1^%2 mod %3: %4, steps give %5")
                                             .arg(base)
                                             .arg(exp)
                                             .arg(mod)
                                             .arg(modPowFast(base, exp, mod))
                                             .arg(expected)));
                    }
                }
                QCOMPARE(modPowBySteps(base, 999, mod), mod == 0 ? 0u : quint32(acc));
            }
        }
    }

    // A whole key reply (every group value a client can write, in blocks)
    // decodes to the bytes of the step loop for exponents the server keeps.
    void decodeSessionKeyMatchesStepLoop()
    {
        QByteArray groups;
        for (quint32 c = 0; c < (1u << 20); c += 257)
            groups.append(encodeKeyGroup(c));
        groups.append(encodeKeyGroup(0xFFFFF));
        for (const quint32 exp : {0u, 1u, 2u, 3u, 577u, 998u, 999u}) {
            for (const quint32 mod : {6u, 35u, 991u * 997u}) {
                QByteArray expected;
                for (int k = 0; k < groups.size() / 4; ++k)
                    expected.append(char(modPowBySteps(decodeKeyGroup(groups, 4 * k), exp, mod) & 255));
                QCOMPARE(decodeSessionKey(groups, exp, mod), expected);
            }
        }
    }

    void modPowAgreesWithSteps()
    {
        QCOMPARE(modPowBySteps(65, 3, 391), 65u * 65u * 65u % 391u);
        for (quint32 exp : {0u, 1u, 2u, 13u, 999u})
            QCOMPARE(modPow(123, exp, 997 * 991), modPowBySteps(123, exp, 997 * 991));
    }
};

QTEST_GUILESS_MAIN(tst_KeyExchange)
#include "tst_keyexchange.moc"
