/*
 * Collects the figures of the health page and opens that page. startHealthServer hands
 * HealthServer two callbacks, one for the running flag and one that renders a new serverMetrics
 * snapshot as Prometheus text. The snapshot joins the online user rows, the global traffic
 * counters and the statistics of each running object's IEC 104 server.
 */
#include "maincode.h"

#include "brumoobject.h"
#include "configcheck.h"
#include "configfiles.h"
#include "healthserver.h"
#include "tracedlocker.h"
#include "trafficcounters.h"

structServerMetrics MainCode::serverMetrics()
{
    structServerMetrics metrics;
    metrics.running = mBRUMOServerIsRun;
    metrics.uptimeSeconds = processUptimeSeconds();
    const QVector<BrumoUserItem> users = mListUserOnline.items();
    for (const BrumoUserItem &user : users) {
        // An attached user counts in both totals: three users logged in and two attached give
        // usersConnected 5 and usersAttached 2.
        if (user.state == UserLoggedIn || user.state == UserAttachedToObject)
            ++metrics.usersConnected;
        if (user.state == UserAttachedToObject)
            ++metrics.usersAttached;
    }
    metrics.modemBytesIn = TrafficCounters::modemBytesIn.load();
    metrics.modemBytesOut = TrafficCounters::modemBytesOut.load();
    metrics.userBytesIn = TrafficCounters::userBytesIn.load();
    metrics.userBytesOut = TrafficCounters::userBytesOut.load();

    // Held until the return, so a server stop cannot delete an object during the loop. The mutex
    // is not recursive: a caller that already holds it would deadlock.
    TracedLocker locker(&mMutexAllObject, "mMutexAllObject", TraceSwitch::MainCodeLocks);
    metrics.objectsConfigured = mAllObject.size();
    for (BrumoObject *object : qAsConst(mAllObject)) {
        structObjectMetrics one;
        one.name = object->getName();
        one.online = isObjectOnline(object->getState());
        const structIec104Stats stats = object->iecServer().stats();
        one.modbusPolls = stats.polls;
        one.modbusPollFailures = stats.pollFailures;
        one.modbusPollTimeouts = stats.pollTimeouts;
        one.iec104Connections = stats.connections;
        one.iec104QueuedAsdus = stats.queuedAsdus;
        if (one.online)
            ++metrics.objectsOnline;
        metrics.objects.append(one);
    }
    return metrics;
}

void MainCode::startHealthServer()
{
    const QString portText = otherSetting(otherKeyPortHealth());
    if (portText.isEmpty())
        return; // off unless asked for
    quint16 port = 0;
    if (!parsePort(portText, &port)) {
        logToFile(listenerPortError(QStringLiteral("health"), portText));
        return;
    }
    const QString addressText = otherSetting(otherKeyAddressHealth()).trimmed();
    // Without a setting the page listens on loopback only, reachable from this machine alone.
    // QHostAddress does not resolve names, so a host name gives a null address and is refused
    // below.
    const QHostAddress address(addressText.isEmpty() ? QStringLiteral("127.0.0.1") : addressText);
    if (address.isNull()) {
        logToFile(QStringLiteral("Error start Server for health. Address = ") +
                  EventLog::escapeControlChars(addressText) + QStringLiteral(" is not an IP address"));
        return;
    }
    mHealthServer = new HealthServer([this]() { return mBRUMOServerIsRun; },
                                     [this]() { return prometheusText(serverMetrics()); }, this);
    if (!mHealthServer->listen(address, port)) {
        logToFile(QStringLiteral("Error start Server for health. Port = ") + QString::number(port));
        // Reset to null so that healthListenPort reports 0 after a failed listen.
        delete mHealthServer;
        mHealthServer = nullptr;
    }
}

quint16 MainCode::healthListenPort() const
{
    return mHealthServer ? mHealthServer->serverPort() : 0;
}
