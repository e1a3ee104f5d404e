#pragma once
// User accounts: the record of one account and the password digest that the
// client sends in place of the password.

#include <QByteArray>
#include <QList>
#include <QString>

// One account the user link accepts.
struct structInfoUser
{
    QString login;       // unique, compared exactly (case-sensitive)
    QByteArray password; // the password digest, 64 bytes
};

// Keccak-512 (the original Keccak, not FIPS 202 SHA3-512) of the password
// written as UTF-16 big-endian, two bytes per character, high byte first.
QByteArray passwordDigest(const QString &password);

// True when some account has exactly this login and this digest.
bool accountMatches(const QList<structInfoUser> &accounts, const QString &login, const QByteArray &password);
