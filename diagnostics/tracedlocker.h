#pragma once
// The one way to hold a named lock.
//
// A TracedLocker takes its mutex on construction through lockMutex, so the
// trace shows "lockMutex - start/stop: <name>" when the unit's lock switch
// is on, and gives it back through unlockMutex on every path out of the
// scope. unlock() gives it back early (before a signal is emitted or a
// longer wait, say) and relock() takes it again; the destructor unlocks only
// what is still held.
//
//     TracedLocker locker(&mMutexList, "mMutexList", kTraceLocks);
//     if (mList.isEmpty())
//         return false;           // unlocked here
//     ...
//     locker.unlock();
//     emit signal_changed();
//
// A lock that is only worth having when it is free at once (a request
// dropped while another runs) is tried instead, and the scope goes on only
// if it was taken:
//
//     TracedLocker guard(&mMutexBusy, "mMutexBusy", kTraceLocks, TracedLocker::TryOnly);
//     if (!guard.isLocked())
//         return;                 // held elsewhere: nothing to give back
//
// The name is a string literal; it is turned into text only when the trace
// switch is on, so an untraced lock costs no more than a QMutexLocker.

#include <QtGlobal>

class QMutex;

class TracedLocker
{
public:
    TracedLocker(QMutex *mutex, const char *name, bool trace);
    // Takes the mutex only if it is free at once (see isLocked).
    enum TryOnlyTag { TryOnly };
    TracedLocker(QMutex *mutex, const char *name, bool trace, TryOnlyTag);
    ~TracedLocker();

    // Gives the lock back before the scope ends; a no-op when not held.
    void unlock();
    // Takes the lock again after unlock(); a no-op when already held.
    void relock();
    bool isLocked() const { return mLocked; }

    TracedLocker(const TracedLocker &) = delete;
    TracedLocker &operator=(const TracedLocker &) = delete;

private:
    QMutex *mMutex;
    const char *mName;
    bool mTrace;
    bool mLocked = false;
};
