#pragma once
// The texts the modem side reports for the event log, in one place.

#include <QString>

namespace ModemTexts {

// Why the modem port could not take a connection (signal_acceptFailed).
inline QString outOfDescriptors()
{
    return QStringLiteral("out of file descriptors");
}

inline QString noThread()
{
    return QStringLiteral("cannot start a thread");
}

} // namespace ModemTexts
