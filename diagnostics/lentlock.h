#pragma once
// A lock lent by a lookup, held for one scope.
//
// Some owners hand out an object only together with the lock that keeps it
// alive: Lookup(key) returns what it found (or null) with the owner's lock
// held either way, and Unlock() gives the lock back. A LentLock makes the
// lookup on construction and gives the lock back when its scope ends,
// whichever way it is left:
//
//     const TcpServer::SocketOnDesc lent(server, descriptor);
//     if (SocketThread *thread = lent.get())
//         thread->setStopAndDel();
//
// With no owner it finds nothing and holds nothing.

template <typename Owner, typename Found, typename Key, Found *(Owner::*Lookup)(Key), void (Owner::*Unlock)()>
class LentLock
{
public:
    LentLock(Owner *owner, Key key) : mOwner(owner), mFound(owner ? (owner->*Lookup)(key) : nullptr) {}
    ~LentLock()
    {
        if (mOwner)
            (mOwner->*Unlock)();
    }
    LentLock(const LentLock &) = delete;
    LentLock &operator=(const LentLock &) = delete;

    Found *get() const { return mFound; }

private:
    Owner *const mOwner;
    Found *const mFound;
};
