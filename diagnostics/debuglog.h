#pragma once
// The debug trace and the named locks shared by every unit.
//
// The trace is written only while a file "logForDebug" exists in the working
// directory; an operator switches it on by creating that file and off by
// deleting it. Each unit has two build-time switches: one for its method
// start/stop lines, one for its lock lines (passed to lockMutex/unlockMutex).

#include <QString>
#include <QtGlobal>

class QMutex;

void writeDebugLog(const QString &text);

// The trace file is capped: a line that would take it past this size first
// moves it to "logForDebug.1" (replacing an older one) and starts it afresh,
// so tracing stays on and at most two files' worth is kept.
namespace DebugLog {
constexpr qint64 DefaultMaxFileSize = qint64(100) * 1024 * 1024; // 100 MiB
// Tests shorten the cap; product code keeps the default.
void setMaxFileSize(qint64 bytes);
qint64 maxFileSize();

// Whether the trace is on. By default the file is looked at on every call,
// so creating or deleting it takes effect from the next line on; a traced
// call that finds it absent costs one file check and builds no text. A
// positive interval keeps the answer for that long between looks (an
// atomic read per call), for a measurement that wants the check out of the
// way. Call it before building a trace text.
bool enabled();
constexpr int DefaultCheckIntervalMs = 0;
void setCheckIntervalMs(int ms);
int checkIntervalMs();
} // namespace DebugLog
QString debugTimePrefix();
QString debugThreadId();

void lockMutex(QMutex *mutex, const QString &name, bool trace);
void unlockMutex(QMutex *mutex, const QString &name, bool trace);
// Takes the mutex only if it is free at once; true when taken. Traced as
// lockMutex, with "lockMutex - busy" in place of "lockMutex - stop" when the
// mutex was held elsewhere.
bool tryLockMutex(QMutex *mutex, const QString &name, bool trace);

// Build-time trace switches of each unit: method lines on, lock lines off.
namespace TraceSwitch {
constexpr bool IdentificationModemMethods = true;
constexpr bool IdentificationModemLocks = false;
constexpr bool TcpServerMethods = true;
constexpr bool TcpServerLocks = false;
constexpr bool IdentificationUserMethods = true;
constexpr bool IdentificationUserLocks = false;
constexpr bool WebServerMethods = true;
constexpr bool WebServerLocks = false;
constexpr bool Iec104Methods = true;
constexpr bool Iec104Locks = false;
constexpr bool MainCodeMethods = true;
constexpr bool MainCodeLocks = false;
} // namespace TraceSwitch

// Writes "<Class>::<method> - start" on construction and "... - stop" when
// the scope ends normally, if the unit's method switch is on. Whether the
// trace is on is looked at once, at the start: a call traced from its start
// gets its stop line (unless the file is gone by then: writeDebugLog looks
// again), a call begun while it was off gets neither.
// Use TRACE_METHOD(switch, "Class::method") at the top of a traced method.
class TraceScope
{
public:
    TraceScope(bool on, const char *name) : mOn(on && DebugLog::enabled()), mName(name)
    {
        if (mOn)
            writeDebugLog(QString::fromLatin1(mName) + QStringLiteral(" - start"));
    }
    ~TraceScope()
    {
        if (mOn)
            writeDebugLog(QString::fromLatin1(mName) + QStringLiteral(" - stop"));
    }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    bool mOn;
    const char *mName;
};
