// Benchmark of the IEC 104 layer on loopback (not a test): a station serving
// N single points and N short floats, driven by the test master.
//  - station interrogation: from the C_IC_NA_1 act to the act term, the
//    master acknowledging every 8 I-frames (w), replies in runs of 32 objects
//    per ASDU as the gateway sends them;
//  - spontaneous rate: ASDUs of one single point each, enqueued in a burst,
//    until the last one has arrived;
//  - baseline: a TESTFR act/con round trip on the same connection.
// Prints the median of several runs. Usage: bench-cs104 [N] [runs]
#include "cs104.h"
#include "testmaster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int gPoints = 10000;
constexpr int kRun = 32;

bool onInterrogation(void *, IMasterConnection c, CS101_ASDU asdu, QualifierOfInterrogation qoi)
{
    IMasterConnection_sendACT_CON(c, asdu, qoi != IEC60870_QOI_STATION);
    if (qoi != IEC60870_QOI_STATION)
        return true;
    CS101_AppLayerParameters p = IMasterConnection_getApplicationLayerParameters(c);
    // Runs of up to 32 objects; an ASDU that is full (30 floats fit in 249
    // octets) is sent and the object goes into the next one.
    for (int type : {1, 13}) {
        CS101_ASDU a = nullptr;
        int inRun = 0;
        for (int i = 0; i < gPoints; ++i) {
            InformationObject io =
                type == 1 ? SinglePointInformation_create(nullptr, 1 + i, i % 2, 0)
                          : MeasuredValueShort_create(nullptr, 100001 + i, static_cast<float>(i) * 0.5f, 0);
            if (a && (inRun == kRun || !CS101_ASDU_addInformationObject(a, io))) {
                IMasterConnection_sendASDU(c, a);
                CS101_ASDU_destroy(a);
                a = nullptr;
            }
            if (!a) {
                a = CS101_ASDU_create(p, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
                CS101_ASDU_addInformationObject(a, io);
                inRun = 0;
            }
            ++inRun;
            InformationObject_destroy(io);
        }
        if (a) {
            IMasterConnection_sendASDU(c, a);
            CS101_ASDU_destroy(a);
        }
    }
    IMasterConnection_sendACT_TERM(c, asdu);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        gPoints = std::max(1, atoi(argv[1]));
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    const int spontCount = 10000; // a larger burst passes the backlog limit and closes

    CS104_Slave slave = CS104_Slave_create(10, 10);
    const quint16 port = testmaster::freePort();
    CS104_Slave_setLocalAddress(slave, "127.0.0.1");
    CS104_Slave_setLocalPort(slave, port);
    CS104_Slave_setInterrogationHandler(slave, &onInterrogation, nullptr);
    CS104_Slave_start(slave);
    if (!CS104_Slave_isRunning(slave)) {
        std::fprintf(stderr, "station did not start\n");
        return 1;
    }
    testmaster::Master m;
    if (!m.connectTo(port) || !m.startDt()) {
        std::fprintf(stderr, "master could not start data transfer\n");
        return 1;
    }

    std::vector<double> rttUs, giMs, spontRate;
    for (int r = 0; r < runs; ++r) {
        // Baseline: TESTFR round trips.
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer t;
            t.start();
            m.sendU(testmaster::TESTFR_ACT);
            m.read(2000);
            rttUs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
        }
        // Station interrogation.
        QElapsedTimer t;
        t.start();
        m.sendI(testmaster::interrogation());
        int objects = 0;
        for (;;) {
            auto f = m.readI(10000, 8);
            if (!f) {
                std::fprintf(stderr, "interrogation stalled after %d objects\n", objects);
                return 1;
            }
            if (f->typeId() == 100 && f->cause() == 10)
                break;
            if (f->typeId() != 100)
                objects += f->count();
        }
        giMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (objects != 2 * gPoints) {
            std::fprintf(stderr, "interrogation delivered %d of %d objects\n", objects, 2 * gPoints);
            return 1;
        }
        m.sendS();
        // Spontaneous burst.
        t.restart();
        CS101_AppLayerParameters p = CS104_Slave_getAppLayerParameters(slave);
        for (int i = 0; i < spontCount; ++i) {
            CS101_ASDU a = CS101_ASDU_create(p, false, CS101_COT_SPONTANEOUS, 0, 1, false, false);
            InformationObject io = SinglePointInformation_create(nullptr, 1 + i % gPoints, i % 2, 0);
            CS101_ASDU_addInformationObject(a, io);
            InformationObject_destroy(io);
            CS104_Slave_enqueueASDU(slave, a);
            CS101_ASDU_destroy(a);
        }
        for (int i = 0; i < spontCount; ++i) {
            if (!m.readI(10000, 8)) {
                std::fprintf(stderr, "spontaneous stalled after %d\n", i);
                return 1;
            }
        }
        spontRate.push_back(spontCount / (static_cast<double>(t.nsecsElapsed()) / 1e9));
        m.sendS();
    }
    const double gi = median(giMs);
    const double rtt = median(rttUs);
    std::printf("cs104 loopback, %d runs (medians)\n", runs);
    std::printf("  TESTFR round trip (baseline):         %8.1f us\n", rtt);
    std::printf("  station interrogation, %d SP + %d float: %8.1f ms  (%.0f objects/s, %.0f x baseline)\n", gPoints,
                gPoints, gi, 2 * gPoints / (gi / 1e3), gi * 1e3 / rtt);
    std::printf("  spontaneous ASDUs (%d per run):     %8.0f ASDU/s\n", spontCount, median(spontRate));
    CS104_Slave_destroy(slave);
    return 0;
}
