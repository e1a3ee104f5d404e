// The accounts of IdentificationUser: the list filled at server start, the
// login check and the operator's forced disconnection.

#include "identificationuser.h"

#include "bytes.h"
#include "debuglog.h"
#include "webserver.h"

namespace {
constexpr bool kMethods = TraceSwitch::IdentificationUserMethods;
constexpr bool kLocks = TraceSwitch::IdentificationUserLocks;
const QString kMutexListInfoUsers = QStringLiteral("mMutexListInfoUsers");
} // namespace

QString IdentificationUser::addUser(const QString &login, const QByteArray &password)
{
    writeDebugLog(QStringLiteral("IdentificationUser::addUser - start"));
    lockMutex(&mMutexListInfoUsers, kMutexListInfoUsers, kLocks);
    for (const structInfoUser &account : qAsConst(mListInfoUsers)) {
        if (account.login == login) {
            unlockMutex(&mMutexListInfoUsers, kMutexListInfoUsers, kLocks);
            return QStringLiteral("Пользователь с данным логином уже существует");
        }
    }
    structInfoUser account;
    account.login = login;
    account.password = password;
    mListInfoUsers.append(account);
    unlockMutex(&mMutexListInfoUsers, kMutexListInfoUsers, kLocks);
    writeDebugLog(QStringLiteral("IdentificationUser::addUser - stop"));
    return QString();
}

bool IdentificationUser::checkLoginAndPassword(const QString &login, const QString &password)
{
    TraceScope trace(kMethods, "IdentificationUser::checkLoginAndPassword");
    const QByteArray digest = latin1ToBytes(password);
    lockMutex(&mMutexListInfoUsers, kMutexListInfoUsers, kLocks);
    const bool result = accountMatches(mListInfoUsers, login, digest);
    unlockMutex(&mMutexListInfoUsers, kMutexListInfoUsers, kLocks);
    return result;
}

void IdentificationUser::disconnectUser(const QString &login)
{
    TraceScope trace(kMethods, "IdentificationUser::disconnectUser");
    lockMutex(&mMutexListUsers, QStringLiteral("mMutexListUsers"), kLocks);
    const int i = findUser(-1, login);
    const int id = i >= 0 ? mListUsers.at(i).id : -1;
    unlockMutex(&mMutexListUsers, QStringLiteral("mMutexListUsers"), kLocks);
    if (mWebServer)
        mWebServer->deleteSocket(id);
}
