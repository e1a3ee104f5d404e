// The accounts of IdentificationUser: the list filled at server start, the
// login check and the operator's forced disconnection.

#include "identificationuser.h"

#include "bytes.h"
#include "debuglog.h"
#include "tracedlocker.h"
#include "usertexts.h"
#include "webserver.h"

namespace {
constexpr bool kMethods = TraceSwitch::IdentificationUserMethods;
constexpr bool kLocks = TraceSwitch::IdentificationUserLocks;
} // namespace

QString IdentificationUser::addUser(const QString &login, const QByteArray &password)
{
    writeDebugLog(QStringLiteral("IdentificationUser::addUser - start"));
    {
        // Search and append share one lock, so two calls with the same login cannot both add it; a
        // taken login returns the error text and leaves the stored password as it was.
        const TracedLocker locker(&mMutexListInfoUsers, "mMutexListInfoUsers", kLocks);
        for (const structInfoUser &account : qAsConst(mListInfoUsers)) {
            if (account.login == login)
                return UserTexts::loginTaken();
        }
        structInfoUser account;
        account.login = login;
        account.password = password;
        mListInfoUsers.append(account);
    }
    writeDebugLog(QStringLiteral("IdentificationUser::addUser - stop"));
    return QString();
}

bool IdentificationUser::checkLoginAndPassword(const QString &login, const QString &password)
{
    TraceScope trace(kMethods, "IdentificationUser::checkLoginAndPassword");
    // The password comes as a byte string, one character per byte, and must become bytes to be
    // comparable with what addUser stored.
    const QByteArray digest = latin1ToBytes(password);
    const TracedLocker locker(&mMutexListInfoUsers, "mMutexListInfoUsers", kLocks);
    return accountMatches(mListInfoUsers, login, digest);
}

void IdentificationUser::disconnectUser(const QString &login)
{
    TraceScope trace(kMethods, "IdentificationUser::disconnectUser");
    // The id is copied out under the lock and used after the block, because the transport must not
    // be called with mMutexListUsers held; it stays -1 when no connection carries the login. The
    // record itself is left for connectionGone to remove.
    int id = -1;
    {
        const TracedLocker locker(&mMutexListUsers, "mMutexListUsers", kLocks);
        const int i = findUser(-1, login);
        id = i >= 0 ? mListUsers.at(i).id : -1;
    }
    if (mTransport)
        mTransport->deleteSocket(id);
}
