// Test fixture: one controlled station of the IEC 104 layer on a free port of
// 127.0.0.1, with shortened timers when asked and recording handlers.
#pragma once

#include "cs104.h"
#include "testmaster.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

// Runs a slave whose two static handlers get the fixture's address as their parameter and find
// their settings and records through it. start() registers both handlers and opens the port, so a
// test sets the mode and its timers before that call. onInterrogation plays the reply to an
// interrogation, onAsdu records a command and answers as asduMode says. Tests poll the atomic
// counters freely but lock the mutex to read the details of the last command.
struct Station
{
    // Each mode fixes two independent things: what onAsdu sends, and whether it reports the ASDU
    // as handled.
    enum class AsduMode { Confirm, Gateway, Silent, NotHandled, AnswerTwiceNotHandled };

    CS104_Slave slave = nullptr;
    quint16 port = 0;
    int points = 10;  // points sent per station interrogation (single points)
    // Must not exceed what fits in one ASDU, because a reply is sent when its count equals this
    // number. With 70 points and 32 per ASDU, the replies carry 32, 32 and 6.
    int perAsdu = 32; // objects per reply ASDU
    std::atomic<int> interrogations{0};
    std::atomic<int> lastQoi{-1};
    std::atomic<int> commands{0};
    AsduMode asduMode = AsduMode::Confirm;
    CS104_ServerMode mode = CS104_MODE_SINGLE_REDUNDANCY_GROUP;
    // Not used for qualifiers other than the station one when answering: those return true.
    bool interrogationReturns = true;
    bool interrogationAnswers = true;
    QMutex mutex; // guards the fields below, written on the layer's thread
    // lastIoa is -1 when no object could be read. The value, state and qualifier keep their
    // previous contents when a command of another type arrives.
    int lastType = 0, lastIoa = -1, lastValue = 0, lastQualifier = -1;
    bool lastState = false, lastSelect = false;
    QThread *handlerThread = nullptr;

    explicit Station(int lowQueue = 10) { slave = CS104_Slave_create(lowQueue, 10); }
    // The slave goes first: members are destroyed after this body, so the mutex and counters still
    // exist while it shuts down.
    ~Station() { CS104_Slave_destroy(slave); }
    // A copy would destroy the same slave twice, and the handlers hold this object's address.
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    CS104_APCIParameters apci() { return CS104_Slave_getConnectionParameters(slave); }

    // Starts the station and brings m into data transfer: connected, STARTDT confirmed.
    bool startWithMaster(testmaster::Master &m) { return start() && m.connectTo(port) && m.startDt(); }

    bool start()
    {
        port = testmaster::freePort();
        CS104_Slave_setLocalAddress(slave, "127.0.0.1");
        CS104_Slave_setLocalPort(slave, port);
        CS104_Slave_setServerMode(slave, mode);
        CS104_Slave_setInterrogationHandler(slave, &Station::onInterrogation, this);
        CS104_Slave_setASDUHandler(slave, &Station::onAsdu, this);
        CS104_Slave_start(slave);
        // The start call gives no result, so success is read back here; on false,
        // startWithMaster() does not try to connect.
        return CS104_Slave_isRunning(slave);
    }

    // One spontaneous single point with the given address.
    void enqueuePoint(int ioa, bool value = true)
    {
        CS101_ASDU a = CS101_ASDU_create(CS104_Slave_getAppLayerParameters(slave), false, CS101_COT_SPONTANEOUS, 0, 1,
                                         false, false);
        InformationObject io = SinglePointInformation_create(nullptr, ioa, value, 0);
        CS101_ASDU_addInformationObject(a, io);
        InformationObject_destroy(io);
        CS104_Slave_enqueueASDU(slave, a);
        // Enqueueing leaves the ASDU with the caller, which frees it.
        CS101_ASDU_destroy(a);
    }

    static bool onInterrogation(void *p, IMasterConnection c, CS101_ASDU asdu, QualifierOfInterrogation qoi)
    {
        auto *s = static_cast<Station *>(p);
        ++s->interrogations;
        s->lastQoi = qoi;
        {
            QMutexLocker lock(&s->mutex);
            s->handlerThread = QThread::currentThread();
        }
        if (!s->interrogationAnswers)
            return s->interrogationReturns;
        // The last argument marks the confirmation negative, so any qualifier but the station one
        // is refused and gets no data.
        IMasterConnection_sendACT_CON(c, asdu, qoi != IEC60870_QOI_STATION);
        if (qoi != IEC60870_QOI_STATION)
            return true;
        CS101_AppLayerParameters params = IMasterConnection_getApplicationLayerParameters(c);
        CS101_ASDU reply = nullptr;
        for (int i = 0; i < s->points; ++i) {
            if (!reply)
                reply = CS101_ASDU_create(params, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
            InformationObject io = SinglePointInformation_create(nullptr, 1000 + i, i % 2, 0);
            CS101_ASDU_addInformationObject(reply, io);
            InformationObject_destroy(io);
            // The second condition flushes the last, partly filled reply. With zero points the
            // loop is skipped and termination directly follows confirmation.
            if (CS101_ASDU_getNumberOfElements(reply) == s->perAsdu || i == s->points - 1) {
                IMasterConnection_sendASDU(c, reply);
                CS101_ASDU_destroy(reply);
                reply = nullptr;
            }
        }
        IMasterConnection_sendACT_TERM(c, asdu);
        return s->interrogationReturns;
    }

    static bool onAsdu(void *p, IMasterConnection c, CS101_ASDU asdu)
    {
        auto *s = static_cast<Station *>(p);
        ++s->commands;
        InformationObject io = CS101_ASDU_getElement(asdu, 0);
        {
            // The lock covers only the recording and is released before anything is sent.
            QMutexLocker lock(&s->mutex);
            s->handlerThread = QThread::currentThread();
            s->lastType = CS101_ASDU_getTypeID(asdu);
            s->lastIoa = io ? InformationObject_getObjectAddress(io) : -1;
            if (s->lastType == C_SC_NA_1) {
                s->lastState = SingleCommand_getState(io);
                s->lastQualifier = SingleCommand_getQU(io);
                s->lastSelect = SingleCommand_isSelect(io);
            } else if (s->lastType == C_SE_NB_1) {
                s->lastValue = SetpointCommandScaled_getValue(io);
                s->lastQualifier = SetpointCommandScaled_getQL(io);
                s->lastSelect = SetpointCommandScaled_isSelect(io);
            }
        }
        // Kept in a local because the object is freed next and the Gateway case still needs the
        // address.
        const int ioa = io ? InformationObject_getObjectAddress(io) : -1;
        InformationObject_destroy(io);
        switch (s->asduMode) {
        case AsduMode::Confirm:
            // The received ASDU itself is turned into the reply, so the master gets its own
            // command back with a new cause.
            CS101_ASDU_setCOT(asdu, CS101_COT_ACTIVATION_CON);
            IMasterConnection_sendASDU(c, asdu);
            return true;
        case AsduMode::Gateway:
            // Like the gateway's handler: answers itself, but reports false.
            if (CS101_ASDU_getCOT(asdu) != CS101_COT_ACTIVATION) {
                // Nothing is sent here; only the cause in the layer's ASDU changes before false is
                // returned.
                CS101_ASDU_setCOT(asdu, CS101_COT_UNKNOWN_COT);
                return false;
            }
            if (CS101_ASDU_getTypeID(asdu) != C_SC_NA_1 && CS101_ASDU_getTypeID(asdu) != C_SE_NB_1)
                return false;
            // Address 7 plays the unknown point: a command to 7 is answered with unknown address,
            // one to 8 is confirmed.
            CS101_ASDU_setCOT(asdu, ioa == 7 ? CS101_COT_UNKNOWN_IOA : CS101_COT_ACTIVATION_CON);
            IMasterConnection_sendASDU(c, asdu);
            return false;
        case AsduMode::Silent:
            return true;
        case AsduMode::NotHandled:
            return false;
        case AsduMode::AnswerTwiceNotHandled:
            CS101_ASDU_setCOT(asdu, CS101_COT_ACTIVATION_CON);
            IMasterConnection_sendASDU(c, asdu);
            CS101_ASDU_setCOT(asdu, CS101_COT_ACTIVATION_TERMINATION);
            IMasterConnection_sendASDU(c, asdu);
            return false;
        }
        return false;
    }
};
