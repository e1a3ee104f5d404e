// A recorded IEC 104 session decoded by an independent decoder: the APDUs
// (one packet each) are written into a capture file with text2pcap and read
// back by tshark's IEC 60870-5-104 dissector, one row of fields per packet.
// The master's packets come from port 40000, the station's from port 2404.
#pragma once

#include "testmaster.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

namespace capture {

inline bool toolsInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("text2pcap")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

struct Decoded
{
    QString error; // empty when both tools ran
    QStringList rows;
};

// One row per packet, the fields separated by ';', repeated fields joined by
// ','. desegment false reads every packet on its own, as the session wrote
// it; true leaves tshark's defaults, under which an ASDU that is cut short
// shows as "Malformed Packet".
inline Decoded decode(const QVector<testmaster::Chunk> &packets, const QStringList &fields, bool desegment = false)
{
    Decoded out;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out.error = QStringLiteral("no temporary folder");
        return out;
    }
    QFile text(dir.filePath(QStringLiteral("session.txt")));
    if (!text.open(QIODevice::WriteOnly)) {
        out.error = QStringLiteral("cannot write the session text");
        return out;
    }
    for (const testmaster::Chunk &c : packets) {
        QByteArray line = c.fromMaster ? "I 000000" : "O 000000";
        for (char b : c.bytes)
            line += ' ' + QByteArray(1, b).toHex();
        text.write(line + '\n');
    }
    text.close();

    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("text2pcap")),
            {"-q", "-D", "-4", "127.0.0.1,127.0.0.1", "-T", "40000,2404", text.fileName(),
             dir.filePath(QStringLiteral("session.pcap"))});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        out.error = QStringLiteral("text2pcap failed: ") + QString::fromUtf8(p.readAllStandardError());
        return out;
    }
    QStringList args = {"-r", dir.filePath(QStringLiteral("session.pcap")), "-d", "tcp.port==2404,iec60870_104"};
    if (!desegment)
        args << "-o"
             << "tcp.desegment_tcp_streams:FALSE";
    args << "-T"
         << "fields"
         << "-E"
         << "separator=;"
         << "-E"
         << "occurrence=a"
         << "-E"
         << "aggregator=,";
    for (const QString &f : fields)
        args << "-e" << f;
    p.start(QStandardPaths::findExecutable(QStringLiteral("tshark")), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        out.error = QStringLiteral("tshark failed: ") + QString::fromUtf8(p.readAllStandardError());
        return out;
    }
    out.rows = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return out;
}

} // namespace capture
