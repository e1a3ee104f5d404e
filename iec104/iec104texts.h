#pragma once
// The texts the IEC 104 station reports for the event log, in one place.

#include <QString>

namespace Iec104Texts {

// Why a command write failed (signal_commandFailed).
inline QString noAnswer()
{
    return QStringLiteral("no answer");
}

inline QString stoppedBeforeWrite()
{
    return QStringLiteral("server stopped before the write");
}

inline QString stoppedBeforeAnswer()
{
    return QStringLiteral("server stopped before the device answered");
}

} // namespace Iec104Texts
