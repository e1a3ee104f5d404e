/*
 * Locks and unlocks go through lockMutex and unlockMutex, with mLocked recording whether this
 * object has anything to give back.
 */
#include "tracedlocker.h"

#include "debuglog.h"

#include <QString>

namespace {
QString lockName(const char *name, bool trace)
{
    return trace ? QString::fromLatin1(name) : QString();
}
} // namespace

TracedLocker::TracedLocker(QMutex *mutex, const char *name, bool trace) : mMutex(mutex), mName(name), mTrace(trace)
{
    relock();
}

TracedLocker::TracedLocker(QMutex *mutex, const char *name, bool trace, TryOnlyTag)
    : mMutex(mutex), mName(name), mTrace(trace)
{
    // On failure mLocked stays false, so the destructor leaves the other holder's lock alone.
    mLocked = tryLockMutex(mMutex, lockName(mName, mTrace), mTrace);
}

TracedLocker::~TracedLocker()
{
    unlock();
}

void TracedLocker::unlock()
{
    if (!mLocked)
        return;
    unlockMutex(mMutex, lockName(mName, mTrace), mTrace);
    mLocked = false;
}

void TracedLocker::relock()
{
    // With a null mutex mLocked stays false, so the destructor's unlock() returns early too.
    if (mLocked || !mMutex)
        return;
    lockMutex(mMutex, lockName(mName, mTrace), mTrace);
    mLocked = true;
}
