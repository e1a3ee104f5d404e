// What every test of an object's IEC 104 server starts from: the server on a
// free port of 127.0.0.1 with no pause before a restart, a test master,
// spies on the server's start, stop and command reports, and the stop at the
// end. The test answers the server's Modbus requests (signal_sendData) as
// the modem would.
#pragma once

#include "iec_60870_5_104.h"
#include "iecmaster.h"

#include <QList>
#include <QSignalSpy>

namespace iectest {

struct ServerHarness
{
    iec_60870_5_104 server;
    TestMaster master;
    quint16 port = 0;
    QSignalSpy started{&server, &iec_60870_5_104::signal_iecServerStarted};
    QSignalSpy stopped{&server, &iec_60870_5_104::signal_iecServerStoped};
    QSignalSpy errorStart{&server, &iec_60870_5_104::signal_iecServerErrorStart};
    QSignalSpy failed{&server, &iec_60870_5_104::signal_commandFailed};

    ServerHarness() { server.setStopPauseMs(0); }
    ~ServerHarness() { stop(); }
    ServerHarness(const ServerHarness &) = delete;
    ServerHarness &operator=(const ServerHarness &) = delete;

    // The tags, on a port free at this moment.
    void configure(const QList<tagIec104> &tags)
    {
        port = testmaster::freePort();
        server.setSettingsIec104(QStringLiteral("127.0.0.1"), port, tags);
    }

    // Starts the server and waits for its start report; then connects the
    // master when asked.
    bool start(bool connectMaster = true)
    {
        server.startServer();
        if (!waitUntil([this]() { return started.count() > 0; }))
            return false;
        return !connectMaster || master.connectTo(port);
    }

    // Stops the server thread and waits for it; again does nothing.
    void stop()
    {
        server.requestStop();
        server.wait();
    }

    // Every used monitor tag has been read with good quality.
    bool allGood()
    {
        for (const tagIec104 &t : server.tags()) {
            if (t.use && t.isMonitor() && t.quality != TagQuality::Good)
                return false;
        }
        return true;
    }

    tagIec104 tagAt(int index) { return server.tags().value(index); }

    tagIec104 byIoa(int ioa)
    {
        for (const tagIec104 &t : server.tags()) {
            if (t.addrIec104 == ioa)
                return t;
        }
        return tagIec104();
    }

    // The last object the master got for ioa, from any ASDU; ioa -1 when none.
    InfoObject seen(int ioa) const
    {
        InfoObject last;
        last.ioa = -1;
        for (const Asdu &a : master.asdus) {
            for (const InfoObject &io : a.objects) {
                if (io.ioa == ioa)
                    last = io;
            }
        }
        return last;
    }
};

} // namespace iectest
