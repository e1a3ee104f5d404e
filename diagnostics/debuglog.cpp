#include "debuglog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtDebug>

namespace {
const QString kTraceFile = QStringLiteral("logForDebug");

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
    QFile file(kTraceFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (text.isEmpty()) {
        file.write("\n", 1);
    } else {
        const QString line = debugTimePrefix() + text + QStringLiteral(" (thread = ") + debugThreadId()
                             + QStringLiteral(")\n");
        file.write(line.toUtf8());
        qDebug().noquote() << line;
    }
    file.close();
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
