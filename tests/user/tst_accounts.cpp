// Accounts and the password digest.

#include "accounts.h"
#include "bytes.h"
#include "identificationuser.h"

#include <QProcess>
#include <QtTest>

// Checks the digest against an independent implementation, then the login rules built on it.
// Logins pass the digest as text with one character per byte, hence the bytesToLatin1() calls.
class tst_Accounts : public QObject
{
    Q_OBJECT

private slots:
    // Keccak-512 computed by Debian's python3-pycryptodome over the UTF-16BE
    // bytes of the password.
    void digestMatchesIndependentKeccak_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("latin") << QStringLiteral("secret");
        QTest::newRow("cyrillic") << QStringLiteral("пароль123");
        QTest::newRow("mixed") << QStringLiteral("Ключ-key ✓ ß");
    }
    void digestMatchesIndependentKeccak()
    {
        QFETCH(QString, password);
        // The password bytes arrive on standard input, so no shell or argument encoding can alter
        // them. The module name depends on how the package was installed, so both are tried.
        const QString script = QStringLiteral("import sys\n"
                                              "try:\n from Crypto.Hash import keccak\n"
                                              "except ImportError:\n from Cryptodome.Hash import keccak\n"
                                              "d = sys.stdin.buffer.read()\n"
                                              "print(keccak.new(digest_bits=512, data=d).hexdigest())\n");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
        if (!python.waitForStarted(5000))
            QSKIP("/usr/bin/python3 is not available");
        python.write(utf16BeToBytes(password));
        // The script reads until end of input; without this it would wait forever and the check
        // below would time out.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(20000));
        // A failed import ends the script with a non-zero code, so a machine without the package
        // skips the test instead of failing it.
        if (python.exitCode() != 0)
            QSKIP("python3-pycryptodome is not installed");
        const QByteArray expected = QByteArray::fromHex(python.readAllStandardOutput().trimmed());
        // fromHex() drops invalid characters silently, so the size is checked first: 512 bits are
        // 64 bytes.
        QCOMPARE(expected.size(), 64);
        QCOMPARE(passwordDigest(password).toHex(), expected.toHex());
    }

    // SHA3-512 pads its input differently from the original Keccak, so the two give different
    // digests for the same bytes. Swapping one for the other would make every stored digest
    // useless.
    void digestIsNotSha3()
    {
        const QByteArray bytes = utf16BeToBytes(QStringLiteral("secret"));
        QVERIFY(passwordDigest(QStringLiteral("secret")) !=
                QCryptographicHash::hash(bytes, QCryptographicHash::Sha3_512));
    }

    void addUserRefusesDuplicates()
    {
        IdentificationUser idUser(nullptr);
        // addUser() returns an empty string on success and the message for the user on refusal.
        QCOMPARE(idUser.addUser(QStringLiteral("ivanov"), passwordDigest(QStringLiteral("a"))), QString());
        QCOMPARE(idUser.addUser(QStringLiteral("ivanov"), passwordDigest(QStringLiteral("b"))),
                 QStringLiteral("Пользователь с данным логином уже существует"));
        // The first account stays.
        QVERIFY(
            idUser.checkLoginAndPassword(QStringLiteral("ivanov"), bytesToLatin1(passwordDigest(QStringLiteral("a")))));
        QVERIFY(!idUser.checkLoginAndPassword(QStringLiteral("ivanov"),
                                              bytesToLatin1(passwordDigest(QStringLiteral("b")))));
        // Letter case makes another login.
        QCOMPARE(idUser.addUser(QStringLiteral("Ivanov"), passwordDigest(QStringLiteral("c"))), QString());
    }

    void checkLoginAndPassword_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<bool>("accepted");
        const QByteArray digest = passwordDigest(QStringLiteral("пароль"));
        QByteArray oneDifferent = digest;
        // Flips the lowest bit of the last byte, so a comparison that stops early would wrongly
        // accept this digest.
        oneDifferent[63] = char(oneDifferent.at(63) ^ 1);
        QTest::newRow("exact") << QStringLiteral("петров") << digest << true;
        // A prefix of the right digest must not pass, nor the right digest with something
        // appended, as in the next row.
        QTest::newRow("one byte short") << QStringLiteral("петров") << digest.left(63) << false;
        QTest::newRow("one byte longer") << QStringLiteral("петров") << digest + 'x' << false;
        QTest::newRow("one byte different") << QStringLiteral("петров") << oneDifferent << false;
        QTest::newRow("other case") << QStringLiteral("Петров") << digest << false;
        QTest::newRow("empty login") << QString() << digest << false;
        QTest::newRow("unknown login") << QStringLiteral("x") << digest << false;
    }
    void checkLoginAndPassword()
    {
        QFETCH(QString, login);
        QFETCH(QByteArray, digest);
        QFETCH(bool, accepted);
        IdentificationUser idUser(nullptr);
        QVERIFY(idUser.addUser(QStringLiteral("петров"), passwordDigest(QStringLiteral("пароль"))).isEmpty());
        QCOMPARE(idUser.checkLoginAndPassword(login, bytesToLatin1(digest)), accepted);
    }

    // Digest bytes of 128 and above travel as the characters of those codes.
    void highDigestBytes()
    {
        QString password;
        QByteArray digest;
        // Searches for a password whose digest starts with a byte of 128 or more. About half of
        // all digests do, so the loop normally ends after a few tries, and it finds the same
        // password on every run.
        for (int i = 0; i < 1000; ++i) {
            password = QStringLiteral("p%1").arg(i);
            digest = passwordDigest(password);
            if (quint8(digest.at(0)) >= 128)
                break;
        }
        // Fails if the loop ran out without a match, since the checks below would then prove
        // nothing about high bytes.
        QVERIFY(quint8(digest.at(0)) >= 128);
        IdentificationUser idUser(nullptr);
        QVERIFY(idUser.addUser(QStringLiteral("u"), digest).isEmpty());
        // A byte such as 0x80 becomes the single character U+0080. In UTF-8 it would be the two
        // bytes C2 80, so the text in the next check has more than 64 characters and cannot match.
        QVERIFY(idUser.checkLoginAndPassword(QStringLiteral("u"), bytesToLatin1(digest)));
        // A client that sent the UTF-8 bytes instead fails.
        QVERIFY(
            !idUser.checkLoginAndPassword(QStringLiteral("u"), QString::fromLatin1(bytesToLatin1(digest).toUtf8())));
    }
};

QTEST_GUILESS_MAIN(tst_Accounts)
#include "tst_accounts.moc"
