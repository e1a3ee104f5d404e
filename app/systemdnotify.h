#pragma once
// Tells systemd how the service is doing, when the process runs as a
// Type=notify service (NOTIFY_SOCKET set); otherwise every call does nothing.
// READY=1 once the server has started, STOPPING=1 when it begins to stop, and
// WATCHDOG=1 from the event loop at half the watchdog interval when the unit
// sets WatchdogSec (a stuck event loop then gets the service restarted).

#include <QObject>
#include <QTimer>

class SystemdNotifier : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemdNotifier)

public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    void notifyReady();
    // Once; later calls do nothing.
    void notifyStopping();
    // Interval of the WATCHDOG=1 keep-alives in ms; 0 when systemd asked for none.
    int watchdogIntervalMs() const;

private slots:
    void slot_mWatchdogTimer_timeout();

private:
    QTimer mWatchdogTimer;
    bool mStopping = false;
};
