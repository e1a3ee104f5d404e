// ThreadSanitizer builds only (BRUMO_TSAN): makes Qt's synchronisation
// visible to ThreadSanitizer.
//
// Debian's Qt is not built with ThreadSanitizer. A QMutex is an atomic word in
// the (uninstrumented) Qt library that waits on a futex when contended; a
// queued signal or posted event crosses threads through Qt's own post-event
// lock; QThread::wait, QSemaphore and QWaitCondition synchronise inside Qt as
// well. ThreadSanitizer sees none of it and would report every hand-over of
// data between threads as a race.
//
// This object file is linked into every program of the build, and it defines
// some of Qt's out-of-line functions again. The program's own calls (the
// project's code, and inline Qt code such as QMutexLocker compiled into it)
// bind to these definitions, which call Qt's (found with dlsym(RTLD_NEXT)) and
// tell ThreadSanitizer what happened. Calls inside Qt stay with Qt's own
// functions (Debian's Qt binds its internal calls directly), so Qt's internal
// locking stays invisible; the suppressions in tests/tsan.supp cover it.
//
// The model and its limits:
// - QMutex (and QRecursiveMutex, which is a QMutex): a mutex, with lock-order
//   checking. QWaitCondition::wait releases and retakes it.
// - QSemaphore: release() is a release of the semaphore, a successful
//   acquire() an acquire of it.
// - QThread: the end of a thread (its finished signal, in the thread) is a
//   release of the thread object; a successful QThread::wait() acquires it.
// - Signals and events: every signal emitted, method invoked, event posted
//   and object released with deleteLater by the program releases one global
//   point; every queued call (QEvent::MetaCall) and deferred delete delivered
//   in any thread acquires it. This over-synchronises: a delivery is ordered
//   after every earlier emit of every thread, not only after the one that
//   queued it, so a race between a sender's later work and an unrelated
//   receiver can be missed. Direct calls, shared data under a QMutex and
//   QAtomic counters are modelled exactly.
// - QThreadPool::start(function): the start is a release, the task's begin an
//   acquire; the task's end is a release of the pool, waitForDone() acquires.
// - QMetaObject::invokeMethod with a functor: the functor's call and its
//   creation are ordered before its freeing, wherever each happens.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Qt's own definition of a function that this file defines again.
template <typename F> F qtFunction(const char *mangledName)
{
    void *symbol = dlsym(RTLD_NEXT, mangledName);
    if (!symbol) {
        std::fprintf(stderr, "qtsynctsan: %s not found in Qt\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

#define QT_FUNCTION(type, mangled) static const auto real = qtFunction<type>(mangled);

// The one point that every emit and post releases and every delivery of a
// queued call acquires (see the model's limits above).
char gSignalsAndEvents;

// The pool's start token sits one byte after the pool object's address, its
// end token at the address itself.
void *poolStartToken(QThreadPool *pool)
{
    return reinterpret_cast<char *>(pool) + 1;
}

unsigned mutexFlags(QMutex *mutex)
{
    return mutex->isRecursive() ? __tsan_mutex_write_reentrant : 0u;
}

void annotateRelock(QMutex *mutex)
{
    __tsan_mutex_pre_lock(mutex, mutexFlags(mutex));
    __tsan_mutex_post_lock(mutex, mutexFlags(mutex), 0);
}

void annotateUnlockForWait(QMutex *mutex)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

bool onEvent(void **data)
{
    // data: receiver, event, result; returning false lets Qt deliver it.
    const QEvent *event = static_cast<const QEvent *>(data[1]);
    if (event && (event->type() == QEvent::MetaCall || event->type() == QEvent::DeferredDelete))
        __tsan_acquire(&gSignalsAndEvents);
    return false;
}

const bool gEventHookRegistered = QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);

} // namespace

// --- QMutex ---------------------------------------------------------------

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutex4lockEv")
    const unsigned flags = mutexFlags(this);
    __tsan_mutex_pre_lock(this, flags);
    real(this);
    __tsan_mutex_post_lock(this, flags, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    QT_FUNCTION(bool (*)(QMutex *, int), "_ZN6QMutex7tryLockEi")
    const unsigned flags = mutexFlags(this) | __tsan_mutex_try_lock;
    __tsan_mutex_pre_lock(this, flags);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, locked ? flags : flags | __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutex6unlockEv")
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}

QMutex::~QMutex()
{
    // A mutex's memory may be reused for another one (on the stack too).
    __tsan_mutex_destroy(this, 0);
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutexD2Ev")
    real(this);
}

// --- QWaitCondition -----------------------------------------------------------

bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    QT_FUNCTION(bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer),
                "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer")
    annotateUnlockForWait(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    annotateRelock(lockedMutex);
    __tsan_acquire(this);
    return woken;
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    QT_FUNCTION(bool (*)(QWaitCondition *, QMutex *, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm")
    annotateUnlockForWait(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    annotateRelock(lockedMutex);
    __tsan_acquire(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    QT_FUNCTION(void (*)(QWaitCondition *), "_ZN14QWaitCondition7wakeOneEv")
    __tsan_release(this);
    real(this);
}

void QWaitCondition::wakeAll()
{
    QT_FUNCTION(void (*)(QWaitCondition *), "_ZN14QWaitCondition7wakeAllEv")
    __tsan_release(this);
    real(this);
}

// --- QSemaphore ---------------------------------------------------------------

void QSemaphore::acquire(int n)
{
    QT_FUNCTION(void (*)(QSemaphore *, int), "_ZN10QSemaphore7acquireEi")
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    QT_FUNCTION(bool (*)(QSemaphore *, int), "_ZN10QSemaphore10tryAcquireEi")
    const bool acquired = real(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    QT_FUNCTION(bool (*)(QSemaphore *, int, int), "_ZN10QSemaphore10tryAcquireEii")
    const bool acquired = real(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

void QSemaphore::release(int n)
{
    QT_FUNCTION(void (*)(QSemaphore *, int), "_ZN10QSemaphore7releaseEi")
    __tsan_release(this);
    real(this, n);
}

// --- QThread --------------------------------------------------------------------

void QThread::start(Priority priority)
{
    QT_FUNCTION(void (*)(QThread *, Priority), "_ZN7QThread5startENS_8PriorityE")
    static const char kHooked[] = "_brumo_tsan_end_hook";
    if (!property(kHooked).toBool()) {
        setProperty(kHooked, true);
        // Emitted in the ending thread, before QThread::wait() can return.
        connect(
            this, &QThread::finished, this, [this]() { __tsan_release(this); }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    QT_FUNCTION(bool (*)(QThread *, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer")
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    QT_FUNCTION(bool (*)(QThread *, unsigned long), "_ZN7QThread4waitEm")
    const bool ended = real(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

// --- QThreadPool ----------------------------------------------------------------

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    QT_FUNCTION(void (*)(QThreadPool *, std::function<void()>, int), "_ZN11QThreadPool5startESt8functionIFvvEEi")
    __tsan_release(poolStartToken(this));
    real(
        this,
        [this, function = std::move(functionToRun)]() {
            __tsan_acquire(poolStartToken(this));
            function();
            __tsan_release(this);
        },
        priority);
}

bool QThreadPool::waitForDone(int msecs)
{
    QT_FUNCTION(bool (*)(QThreadPool *, int), "_ZN11QThreadPool11waitForDoneEi")
    const bool done = real(this, msecs);
    if (done)
        __tsan_acquire(this);
    return done;
}

// --- Signals, invoked methods, posted events --------------------------------------

void QMetaObject::activate(QObject *sender, const QMetaObject *metaObject, int localSignalIndex, void **argv)
{
    QT_FUNCTION(void (*)(QObject *, const QMetaObject *, int, void **), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv")
    __tsan_release(&gSignalsAndEvents);
    real(sender, metaObject, localSignalIndex, argv);
}

void QMetaObject::activate(QObject *sender, int signalOffset, int localSignalIndex, void **argv)
{
    QT_FUNCTION(void (*)(QObject *, int, int, void **), "_ZN11QMetaObject8activateEP7QObjectiiPPv")
    __tsan_release(&gSignalsAndEvents);
    real(sender, signalOffset, localSignalIndex, argv);
}

namespace {
// A queued functor (its captures) is called in the receiver's thread and
// freed by whichever thread lets go of it last, ordered only by Qt's own
// reference count. This wrapper orders the freeing after the call and after
// the wrapping.
class OrderedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlot(QtPrivate::QSlotObjectBase *inner) : QSlotObjectBase(&impl), mInner(inner)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret)
    {
        auto *self = static_cast<OrderedSlot *>(base);
        switch (which) {
        case Call:
            __tsan_acquire(self);
            self->mInner->call(receiver, args);
            __tsan_release(self);
            break;
        case Compare:
            *ret = self->mInner->compare(args);
            break;
        case Destroy:
            __tsan_acquire(self);
            self->mInner->destroyIfLastRef();
            delete self;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *mInner;
};
} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    QT_FUNCTION(bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *),
                "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv")
    __tsan_release(&gSignalsAndEvents);
    // Qt takes over the functor (and frees it on every path).
    return real(object, slot ? new OrderedSlot(slot) : slot, type, ret);
}

bool QMetaObject::invokeMethod(QObject *obj, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9)
{
    QT_FUNCTION(bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument),
                "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16"
                "QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_")
    __tsan_release(&gSignalsAndEvents);
    return real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    QT_FUNCTION(void (*)(QObject *, QEvent *, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi")
    __tsan_release(&gSignalsAndEvents);
    real(receiver, event, priority);
}

void QObject::deleteLater()
{
    QT_FUNCTION(void (*)(QObject *), "_ZN7QObject11deleteLaterEv")
    __tsan_release(&gSignalsAndEvents);
    real(this);
}
