/*
 * Runs delayed callbacks on Qt timers, which need an event loop in the context's thread, and takes
 * key seeds from calendar seconds.
 */
#include "userlinktransport.h"

#include <QDateTime>
#include <QTimer>

void WallClock::singleShot(int delayMs, QObject *context, std::function<void()> callback)
{
    QTimer::singleShot(delayMs, context, std::move(callback));
}

quint32 WallClock::keySeed() const
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}
