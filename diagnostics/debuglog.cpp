/*
 * Appends trace lines to a file whose presence is the on/off switch, and wraps mutex calls in such
 * lines. A line passes the switch check first, then is built, measured against the size cap and
 * written under one lock shared by the whole process. The switch, its next check time and the
 * limits are atomics, so they are read without that lock. The mutex wrappers call the writer
 * before and after touching the caller's mutex, so the trace lock is not held while a thread waits
 * for that mutex.
 */
#include "debuglog.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <chrono>
#include <limits>

namespace {
const QString kTraceFile = QStringLiteral("logForDebug");
const QString kPreviousTraceFile = QStringLiteral("logForDebug.1");
QAtomicInteger<qint64> gMaxFileSize = DebugLog::DefaultMaxFileSize;

// The switch as last seen, and when (monotonic milliseconds) the file is to
// be looked at again; the lowest value means "look now".
constexpr qint64 kLookNow = std::numeric_limits<qint64>::min();
std::atomic<bool> gEnabled{false};
std::atomic<qint64> gNextCheckMs{kLookNow};
std::atomic<int> gCheckIntervalMs{DebugLog::DefaultCheckIntervalMs};

// A steady clock, so setting the system time neither stretches nor cuts short the check interval.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Built on first use; C++ guarantees this happens once even when threads race for it.
QMutex &traceLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

QString debugTimePrefix()
{
    return QStringLiteral("-> ") + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz "));
}

// The address of the thread's QThread object, not the system's thread number; a later thread may
// get the same address.
QString debugThreadId()
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
}

void writeDebugLog(const QString &text)
{
    if (!DebugLog::enabled())
        return;
    // Held from the time stamp to the write, so lines are stamped in the order they are written
    // and no other thread writes between the size check and the move.
    QMutexLocker locker(&traceLock());
    // An empty text gives a bare line break without time or thread, and is not echoed to qDebug
    // below.
    const QString line = text.isEmpty() ? QStringLiteral("\n")
                                        : debugTimePrefix() + text + QStringLiteral(" (thread = ") + debugThreadId() +
                                              QStringLiteral(")\n");
    const QByteArray bytes = line.toUtf8();
    // The file is never created here: its presence is the switch, and it may
    // have been deleted since the switch was last looked at.
    QFile file(kTraceFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        // With a positive check interval this stops the other callers too, until the next look at
        // the file.
        gEnabled.store(false, std::memory_order_relaxed);
        return;
    }
    // With a cap of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 moves the
    // file. An empty file takes a line of whatever length, as moving it would gain nothing.
    if (file.size() > 0 && file.size() + bytes.size() > gMaxFileSize.loadRelaxed()) {
        // The switch stays on: the file is moved aside and made anew.
        file.close();
        // QFile::rename does not overwrite, so the older file has to go first. If the move or the
        // new open fails, this line is dropped.
        QFile::remove(kPreviousTraceFile);
        if (!QFile::rename(kTraceFile, kPreviousTraceFile) || !file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(bytes);
    file.close();
    if (!text.isEmpty())
        qDebug().noquote() << line;
}

// The start line is written before blocking and the stop line once the mutex is held, so a start
// without its stop points to a thread still waiting. A null mutex is ignored.
void lockMutex(QMutex *mutex, const QString &name, bool trace)
{
    if (!mutex)
        return;
    // The unit's own switch is tested first, which spares untraced locks the file check.
    if (!trace || !DebugLog::enabled()) {
        mutex->lock();
        return;
    }
    writeDebugLog(QStringLiteral("lockMutex - start: ") + name + QStringLiteral(" (") + debugThreadId() +
                  QStringLiteral(")"));
    mutex->lock();
    writeDebugLog(QStringLiteral("lockMutex - stop: ") + name + QStringLiteral(" (") + debugThreadId() +
                  QStringLiteral(")"));
}

bool tryLockMutex(QMutex *mutex, const QString &name, bool trace)
{
    if (!mutex)
        return false;
    if (!trace || !DebugLog::enabled())
        return mutex->tryLock();
    writeDebugLog(QStringLiteral("lockMutex - start: ") + name + QStringLiteral(" (") + debugThreadId() +
                  QStringLiteral(")"));
    const bool taken = mutex->tryLock();
    writeDebugLog((taken ? QStringLiteral("lockMutex - stop: ") : QStringLiteral("lockMutex - busy: ")) + name +
                  QStringLiteral(" (") + debugThreadId() + QStringLiteral(")"));
    return taken;
}

// The stop line comes after the release, so another thread's "lockMutex - stop" for the same mutex
// may precede it.
void unlockMutex(QMutex *mutex, const QString &name, bool trace)
{
    if (!mutex)
        return;
    if (!trace || !DebugLog::enabled()) {
        mutex->unlock();
        return;
    }
    writeDebugLog(QStringLiteral("unlockMutex - start: ") + name);
    mutex->unlock();
    writeDebugLog(QStringLiteral("unlockMutex - stop: ") + name);
}

namespace DebugLog {

// Zero or a negative size brings the default back.
void setMaxFileSize(qint64 bytes)
{
    gMaxFileSize.storeRelaxed(bytes > 0 ? bytes : DefaultMaxFileSize);
}

qint64 maxFileSize()
{
    return gMaxFileSize.loadRelaxed();
}

bool enabled()
{
    const int interval = gCheckIntervalMs.load(std::memory_order_relaxed);
    if (interval > 0) {
        // With an interval of 500, a look at 1000 sets the next to 1500: calls up to 1499 get the
        // stored answer, and the first from 1500 on moves the time to its own now + 500 and checks
        // the file.
        qint64 next = gNextCheckMs.load(std::memory_order_acquire);
        const qint64 now = monotonicMs();
        if (now < next)
            return gEnabled.load(std::memory_order_relaxed);
        // One caller looks at the file; the others keep the last answer.
        if (!gNextCheckMs.compare_exchange_strong(next, now + interval, std::memory_order_acq_rel))
            return gEnabled.load(std::memory_order_relaxed);
    }
    const bool on = QFile::exists(kTraceFile);
    gEnabled.store(on, std::memory_order_relaxed);
    return on;
}

void setCheckIntervalMs(int ms)
{
    gCheckIntervalMs.store(ms > 0 ? ms : 0, std::memory_order_relaxed);
    // Without this a new, shorter interval would take effect only once the old one had run out.
    gNextCheckMs.store(kLookNow, std::memory_order_release);
}

int checkIntervalMs()
{
    return gCheckIntervalMs.load(std::memory_order_relaxed);
}

} // namespace DebugLog
