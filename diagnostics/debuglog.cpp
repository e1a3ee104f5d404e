#include "debuglog.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtDebug>

namespace {
const QString kTraceFile = QStringLiteral("logForDebug");
const QString kPreviousTraceFile = QStringLiteral("logForDebug.1");
QAtomicInteger<qint64> gMaxFileSize = DebugLog::DefaultMaxFileSize;

QMutex &traceLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

QString debugTimePrefix()
{
    return QStringLiteral("-> ")
           + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz "));
}

QString debugThreadId()
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
}

void writeDebugLog(const QString &text)
{
    QMutexLocker locker(&traceLock());
    // The file is never created here: its presence is the switch.
    if (!QFile::exists(kTraceFile))
        return;
    const QString line = text.isEmpty() ? QStringLiteral("\n")
                                         : debugTimePrefix() + text + QStringLiteral(" (thread = ") +
                                               debugThreadId() + QStringLiteral(")\n");
    const QByteArray bytes = line.toUtf8();
    QFile file(kTraceFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (file.size() > 0 && file.size() + bytes.size() > gMaxFileSize.loadRelaxed()) {
        // The switch stays on: the file is moved aside and made anew.
        file.close();
        QFile::remove(kPreviousTraceFile);
        if (!QFile::rename(kTraceFile, kPreviousTraceFile) ||
            !file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(bytes);
    file.close();
    if (!text.isEmpty())
        qDebug().noquote() << line;
}

void lockMutex(QMutex *mutex, const QString &name, bool trace)
{
    if (!mutex)
        return;
    if (!trace) {
        mutex->lock();
        return;
    }
    writeDebugLog(QStringLiteral("lockMutex - start: ") + name + QStringLiteral(" (") + debugThreadId()
                  + QStringLiteral(")"));
    mutex->lock();
    writeDebugLog(QStringLiteral("lockMutex - stop: ") + name + QStringLiteral(" (") + debugThreadId()
                  + QStringLiteral(")"));
}

void unlockMutex(QMutex *mutex, const QString &name, bool trace)
{
    if (!mutex)
        return;
    if (!trace) {
        mutex->unlock();
        return;
    }
    writeDebugLog(QStringLiteral("unlockMutex - start: ") + name);
    mutex->unlock();
    writeDebugLog(QStringLiteral("unlockMutex - stop: ") + name);
}

namespace DebugLog {

void setMaxFileSize(qint64 bytes)
{
    gMaxFileSize.storeRelaxed(bytes > 0 ? bytes : DefaultMaxFileSize);
}

qint64 maxFileSize()
{
    return gMaxFileSize.loadRelaxed();
}

} // namespace DebugLog
