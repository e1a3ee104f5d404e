/*
 * Reports the service state through sd_notify: the constructor starts a keep-alive timer if a
 * watchdog is set, and notifyStopping ends it.
 */
#include "systemdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

SystemdNotifier::SystemdNotifier(QObject *parent) : QObject(parent)
{
    uint64_t usec = 0;
    // Only when WATCHDOG_USEC is meant for this process (WATCHDOG_PID).
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Microseconds to milliseconds, and half of that: 30000000 gives 15000.
        const uint64_t ms = usec / 2000;
        // At least 1, as a zero interval would fire on every pass of the event loop; the 24-hour
        // cap, 86400000, fits an int.
        mWatchdogTimer.setInterval(int(qBound<uint64_t>(1, ms, uint64_t{24} * 3600 * 1000)));
        connect(&mWatchdogTimer, &QTimer::timeout, this, &SystemdNotifier::slot_mWatchdogTimer_timeout);
        mWatchdogTimer.start();
    }
}

void SystemdNotifier::notifyReady()
{
    sd_notify(0, "READY=1\nSTATUS=Server running");
}

void SystemdNotifier::notifyStopping()
{
    if (mStopping)
        return;
    mStopping = true;
    mWatchdogTimer.stop();
    sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
}

int SystemdNotifier::watchdogIntervalMs() const
{
    return mWatchdogTimer.isActive() ? mWatchdogTimer.interval() : 0;
}

void SystemdNotifier::slot_mWatchdogTimer_timeout()
{
    sd_notify(0, "WATCHDOG=1");
}
