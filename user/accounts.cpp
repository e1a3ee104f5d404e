/*
 * Turns a password into its digest and looks for a login and digest pair with a linear scan that
 * stops at the first match.
 */
#include "accounts.h"

#include "bytes.h"

#include <QCryptographicHash>

QByteArray passwordDigest(const QString &password)
{
    return QCryptographicHash::hash(utf16BeToBytes(password), QCryptographicHash::Keccak_512);
}

bool accountMatches(const QList<structInfoUser> &accounts, const QString &login, const QByteArray &password)
{
    for (const structInfoUser &account : accounts) {
        if (account.login == login && account.password == password)
            return true;
    }
    return false;
}
