/*
 * Renders a snapshot of server figures as Prometheus text and keeps the clock behind the uptime.
 * prometheusText passes the snapshot's values to a local Writer, which appends lines to one string
 * and converts it to UTF-8 at the end, so the order of the calls is the order of the output. It
 * does not read the clock itself: the caller has to put the uptime into the snapshot.
 */
#include "servermetrics.h"

#include <QElapsedTimer>

namespace {

// Started when the program loads.
struct structProcessClock
{
    // A default-made QElapsedTimer is invalid until start is called, so the constructor does it.
    structProcessClock() { timer.start(); }
    QElapsedTimer timer;
};
const structProcessClock gProcessClock;

// A label value: backslash, double quote and line feed escaped.
QString labelValue(const QString &text)
{
    // Looks at each input character once, so a backslash added here is not escaped again: a"b
    // becomes a\"b and a\b becomes a\\b.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

class Writer
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        // The name fills %1 in both lines. The three-argument arg replaces all places in one pass,
        // so a percent sign in the help text is not taken for a placeholder.
        mText += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                     .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    void sample(const char *name, quint64 value)
    {
        mText += QStringLiteral("%1 %2\n").arg(QLatin1String(name)).arg(value);
    }
    // Takes the object name as it is and escapes it here; a caller that escaped it first would get
    // doubled backslashes.
    void objectSample(const char *name, const QString &object, quint64 value)
    {
        mText += QStringLiteral("%1{object=\"%2\"} %3\n").arg(QLatin1String(name), labelValue(object)).arg(value);
    }
    QByteArray bytes() const { return mText.toUtf8(); }

private:
    QString mText;
};

} // namespace

qint64 processUptimeSeconds()
{
    // Whole seconds, rounded down: 1999 ms gives 1.
    return gProcessClock.timer.elapsed() / 1000;
}

QByteArray prometheusText(const structServerMetrics &m)
{
    Writer w;
    w.family("brumo_server_running", "gauge", "1 while the server runs, 0 while it is stopped.");
    w.sample("brumo_server_running", m.running ? 1 : 0);
    w.family("brumo_uptime_seconds", "gauge", "Seconds since the process started.");
    // A negative value is cut to 0 before the cast, or -1 would be printed as
    // 18446744073709551615.
    w.sample("brumo_uptime_seconds", quint64(qMax<qint64>(0, m.uptimeSeconds)));
    w.family("brumo_objects_configured", "gauge", "Objects of the running server.");
    w.sample("brumo_objects_configured", quint64(m.objectsConfigured));
    w.family("brumo_objects_online", "gauge", "Objects whose modem is online.");
    w.sample("brumo_objects_online", quint64(m.objectsOnline));
    w.family("brumo_users_connected", "gauge", "Users logged in.");
    w.sample("brumo_users_connected", quint64(m.usersConnected));
    w.family("brumo_users_attached", "gauge", "Users attached to an object.");
    w.sample("brumo_users_attached", quint64(m.usersAttached));
    w.family("brumo_modem_received_bytes_total", "counter", "Bytes read from modem connections.");
    w.sample("brumo_modem_received_bytes_total", m.modemBytesIn);
    w.family("brumo_modem_sent_bytes_total", "counter", "Bytes written to modem connections.");
    w.sample("brumo_modem_sent_bytes_total", m.modemBytesOut);
    w.family("brumo_user_received_bytes_total", "counter", "Message bytes received from users.");
    w.sample("brumo_user_received_bytes_total", m.userBytesIn);
    w.family("brumo_user_sent_bytes_total", "counter", "Message bytes sent to users.");
    w.sample("brumo_user_sent_bytes_total", m.userBytesOut);

    w.family("brumo_object_online", "gauge", "1 while the object's modem is online.");
    // One loop per family rather than one per object, because the format wants all samples of a
    // metric together. With no objects the header lines stand alone. Names must differ between
    // objects, as two equal ones would give the same series twice.
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_object_online", o.name, o.online ? 1 : 0);
    w.family("brumo_modbus_polls_total", "counter", "Modbus RTU poll requests sent for the object's IEC 104 tags.");
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_modbus_polls_total", o.name, o.modbusPolls);
    w.family("brumo_modbus_poll_failures_total", "counter", "Polls answered with a wrong or damaged answer.");
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_modbus_poll_failures_total", o.name, o.modbusPollFailures);
    w.family("brumo_modbus_poll_timeouts_total", "counter", "Polls left without an answer in time.");
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_modbus_poll_timeouts_total", o.name, o.modbusPollTimeouts);
    w.family("brumo_iec104_connections", "gauge", "Open IEC 104 client connections of the object.");
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_iec104_connections", o.name, quint64(o.iec104Connections));
    w.family("brumo_iec104_queued_asdus", "gauge", "ASDUs waiting to be sent to the object's IEC 104 clients.");
    for (const structObjectMetrics &o : m.objects)
        w.objectSample("brumo_iec104_queued_asdus", o.name, quint64(o.iec104QueuedAsdus));
    return w.bytes();
}
