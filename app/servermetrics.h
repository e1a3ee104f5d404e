#pragma once
// The figures of the health and metrics page, and their Prometheus text form.

#include <QList>
#include <QString>

// One running object's figures.
struct structObjectMetrics
{
    QString name;
    bool online = false;
    quint64 modbusPolls = 0;
    quint64 modbusPollFailures = 0;
    quint64 modbusPollTimeouts = 0;
    int iec104Connections = 0;
    int iec104QueuedAsdus = 0;
};

struct structServerMetrics
{
    bool running = false;
    qint64 uptimeSeconds = 0;
    int objectsConfigured = 0;
    int objectsOnline = 0;
    int usersConnected = 0;
    int usersAttached = 0;
    quint64 modemBytesIn = 0;
    quint64 modemBytesOut = 0;
    quint64 userBytesIn = 0;
    quint64 userBytesOut = 0;
    QList<structObjectMetrics> objects;
};

// Seconds since the process started (since this library was loaded).
qint64 processUptimeSeconds();

// The text exposition format (version 0.0.4): HELP and TYPE lines, then the
// samples; object names as label values, escaped.
QByteArray prometheusText(const structServerMetrics &metrics);
