#pragma once
// The IEC 60870-5-104 server of one object: a thread that runs the object's
// controlled station on the object's TCP port while its modem is online, and
// keeps the object's tags current by polling the Modbus RTU devices behind the
// modem (coils, discrete inputs, holding and input registers), writing IEC 104
// commands back to them (a coil, one or several registers). The thread never
// touches the modem itself: it
// emits signal_sendData with one bare Modbus RTU request at a time, and the
// owning object queues each answer with addReceivedData.

#include "cs104.h"
#include "iec104settings.h"
#include "modbuspoll.h"
#include "tagiec104.h"
#include "workercontrol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

// A register write that carries out one IEC 104 command, and where its outcome
// goes: an activation termination to the master's connection, positive when
// the device echoed the write, negative (and reported) otherwise.
struct structCommandWrite
{
    ModbusPoll::structWriteEntry write;   // state 0 waiting, 1 sent, 2 ended
    qint32 ioa = 0;                       // the command's information object address
    quint64 connectionId = 0;             // the master's connection
    std::shared_ptr<sCS101_ASDU> command; // the command as received, for its termination
    QString failure;                      // why it failed, once ended; empty: echoed
};

// A select (S/E = 1) that arms one address for one matching execute.
struct structSelection
{
    quint64 connectionId = 0;
    qint32 type = 0;      // C_SC_NA_1 or C_SE_NB_1
    qint32 value = 0;     // the commanded state (0/1) or set point
    qint32 qualifier = 0; // QU or QL
    qint64 deadline = 0;  // on the server's clock (ms)
};

// Monitoring figures of one object's IEC 104 server.
struct structIec104Stats
{
    quint64 polls = 0;        // poll requests sent (writes not counted)
    quint64 pollFailures = 0; // polls answered wrongly (CRC, address, count)
    quint64 pollTimeouts = 0; // polls not answered in time
    int connections = 0;      // open client connections of the running station
    int queuedAsdus = 0;      // spontaneous ASDUs waiting for the clients
};

class iec_60870_5_104 : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(iec_60870_5_104)

public:
    // The station's common address unless its settings give another: every
    // ASDU it builds carries it, and commands to any other address are
    // refused (interrogations and clock synchronisation may also use the
    // broadcast address).
    static constexpr int CommonAddress = 1;
    // A master's clock further off than this is written to the event log,
    // once per connection.
    static constexpr qint64 ClockOffsetLogMs = 1000;
    // How long a select waits for its execute (product value 10 s).
    static constexpr int SelectTimeoutMs = 10000;
    // Command writes queued or being written at most; more are refused.
    static constexpr int MaxQueuedWrites = 16;
    // With TLS, a handshake not ended this long after the connection was
    // accepted closes it (the default t1).
    static constexpr int TlsHandshakeTimeoutMs = 15000;

    explicit iec_60870_5_104(QObject *parent = nullptr);
    ~iec_60870_5_104() override;

    // Starts the thread (inherited priority). While it runs, nothing changes;
    // while it has been asked to stop (still in its loop or already ending),
    // the start is kept: the thread stops the server, then starts it again.
    // A thread that cannot get a wake-up descriptor ends the process: while
    // fewer than descriptorsToStart descriptors are free, the station does
    // not start, says so once (signal_iecServerShortOfDescriptors) and tries
    // again every startRetryMs until it starts or is asked to stop. Called
    // from any thread; the tries run in the owner's thread.
    void startServer();
    // Asks the thread to end (and drops a start kept by startServer or
    // waiting for descriptors); it leaves its loop within one pass.
    void requestStop();
    // Its listening socket, the two descriptors of a layer thread it may
    // start (its epoll set and wake-up; its own thread needs none), and a few
    // to spare for the first masters and the event log line.
    static constexpr int descriptorsToStart = 8;
    static constexpr int defaultStartRetryMs = 1000;
    // For tests; takes effect from the next try.
    void setStartRetryMs(int ms);
    bool isRun();

    // The owner's settings: listen address, port and tags. Applied only when
    // the server does not hold mMutexIsRun at that instant; returns whether
    // they were applied. The thread reads them when it starts.
    bool setSettingsIec104(const QString &ip, int port, const QList<tagIec104> &tags);
    // The station's settings (common address, k, w, t1-t3, allowed masters),
    // read when the thread starts. Settings that StationSettings::check
    // refuses keep the station from starting (signal_iecServerErrorStart).
    void setStationSettings(const structIec104Settings &settings);
    structIec104Settings stationSettings();

    // User handover: attach (non-empty login) or detach (empty login).
    void setUserAllowed(const QString &login, bool atOnce);
    QString getUserAllowed();
    QString getUserRequest();

    // One modem answer, without channel tag (the owner's thread).
    void addReceivedData(const QByteArray &answer);

    // A copy of the tags with their run-time fields.
    QList<tagIec104> tags();
    // Any thread; the poll counts cover the life of this object.
    structIec104Stats stats();

    // Answer timeout of a poll or write (product value 30 s) and the pause
    // after the library has stopped (500 ms). Tests shorten them; they take
    // effect at the next start.
    void setAnswerTimeoutMs(int ms);
    void setStopPauseMs(int ms);
    // Poll period: the shortest time between the starts of two passes over
    // the poll list; 0 polls continuously. Commands and spontaneous
    // reporting do not wait for it. Takes effect at the next start.
    void setPollPeriodMs(int ms);
    int pollPeriodMs();
    // Select timeout (product value SelectTimeoutMs); for tests.
    void setSelectTimeoutMs(int ms);
    // With TLS: how long a master's handshake may take (product value
    // TlsHandshakeTimeoutMs); for tests. Takes effect at the next start.
    void setTlsHandshakeTimeoutMs(int ms);
    // The lock lines of this station in the debug trace (product value
    // TraceSwitch::Iec104Locks); for tests. Takes effect from the next lock
    // taken, on any thread.
    void setTraceLocks(bool on) { mWorker.setTraceLocks(on); }

    // Handlers given to the IEC 104 layer; parameter is the server object.
    static bool interrogationHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu,
                                     QualifierOfInterrogation qoi);
    static bool asduHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu);
    static bool connectionRequestHandler(void *parameter, const char *ipAddress);
    static void tlsRefusedHandler(void *parameter, const char *ipAddress, const char *reason);

signals:
    void signal_sendData(const QByteArray &data);
    void signal_iecServerStarted();
    void signal_iecServerErrorStart();
    // The station could not start for want of file descriptors; once per
    // start asked for (emitted in the thread that asked).
    void signal_iecServerShortOfDescriptors();
    void signal_iecServerStoped();
    // A command write that failed (no answer, exception answer, wrong echo,
    // server stopped): the command's address and why, for the event log.
    void signal_commandFailed(qint32 ioa, const QString &reason);
    // A connection from an address that is not among the allowed masters,
    // closed at once (emitted on the layer's thread).
    void signal_masterRefused(const QString &address);
    // A connection closed because its TLS handshake failed (no certificate,
    // one the station does not accept, an older protocol, no TLS, no end in
    // time), once per connection, with why (emitted on the layer's thread).
    void signal_tlsRefused(const QString &address, const QString &reason);
    // A clock synchronisation whose time differs from the station's by more
    // than ClockOffsetLogMs: master time minus station time; once per
    // connection (emitted on the layer's thread).
    void signal_clockOffset(const QString &address, qint64 offsetMs);

protected:
    void run() override;

private:
    // What the one request on its way to the device is (server thread only).
    enum class Outstanding { None, Poll, Write };

    // One start of the server part: the layer, the polling loop, the ending.
    void runServer();
    // At the end of the thread: true (and the start consumed) when a start
    // came while the thread was ending; otherwise the thread is over.
    bool restartRequested();
    // A start put off for want of descriptors, tried again (owner's thread).
    void retryStart();

    // Modbus side, all on the server thread.
    int buildPollRequests();
    bool sendData_RUN();
    bool receivedData_RUN();
    void handleAnswer(const QByteArray &answer);
    void completeStep(bool timedOut = false);
    void timeoutStep();
    // Every command write not carried out when the server stops ends as
    // failed; selections are dropped.
    void endCommands();
    // Updates every tag of the block's device and registers from answer.
    // Takes mMutexTags, and mMutexSendDataSpont under it.
    void updateTagsFromAnswer(const QByteArray &request, const QByteArray &answer, quint8 quality);
    void updateTagFromAnswer(int tagIndex, int offset, const QByteArray &answer, quint8 quality);

    // IEC 104 side.
    bool sendSpont_RUN(CS104_Slave slave, CS101_AppLayerParameters parameters);
    // Sends one ended command's termination and reports its failure.
    bool commandOutcome_RUN(CS104_Slave slave);
    // withTime: the time-tagged type (changedAtMs); interrogation replies
    // never carry a time tag.
    static bool addTagToAsdu(CS101_ASDU asdu, const tagIec104 &tag, bool withTime = false);
    // C_CS_NA_1 past the checks of type and cause (layer thread).
    bool handleClockSync(IMasterConnection connection, CS101_ASDU asdu);
    // The command handling below the checks of type, cause, common address
    // and address (layer thread): selections, the pending-write rule and the
    // write queue.
    void handleCommand(IMasterConnection connection, CS101_ASDU asdu, InformationObject io);
    int selectTimeoutMs();
    // Whether the station's locks write their lines to the debug trace.
    bool traceLocks() const { return mWorker.traceLocks(); }

    // Every lock below is taken through a TracedLocker under its own name.
    // Lock order, outermost first:
    // - mMutexReceivedData; then mMutexWriteData or mMutexPollRequests (never
    //   both); then mMutexTags; then mMutexSendDataSpont; then the layer's
    //   queue lock (mMutexEnqueued, taken by CS104_Slave_enqueueASDU).
    // - mMutexUserAllowed; then mMutexIsRun (isRun).
    // - mMutexIsRun; then mMutexStop, mMutexSettings or mMutexTags (the
    //   owner's settings), one at a time.
    // - mMutexSlave; then the layer's queue lock (stats).
    // mMutexSettings and mMutexStop are leaves. The debug-trace lock is
    // innermost of all.

    // The running flag under mMutexIsRun and the stop request under
    // mMutexStop. mMutexIsRun also guards mThreadActive and mRestart (and
    // mMutexStop is taken under it); the owner takes it without waiting when
    // it hands over settings. It also carries the station's lock switch.
    WorkerControl mWorker;
    bool mThreadActive = false; // started and not yet past its last restart check
    bool mRestart = false;      // a start came while the thread was asked to stop
    // Under mMutexIsRun too: a start put off for want of descriptors is
    // waiting for its next try, and whether it has been reported.
    bool mStartPutOff = false;
    bool mShortageReported = false;
    std::atomic<int> mStartRetryMs{defaultStartRetryMs};
    QMutex mMutexSettings; // mIp, mPort, the timing values and mStation below; leaf
    QString mIp;
    qint32 mPort = 0;
    int mAnswerTimeoutMs = ModbusPoll::AnswerTimeoutMs;
    int mStopPauseMs = 500;
    int mPollPeriodMs = 0;
    int mSelectTimeoutMs = SelectTimeoutMs;
    int mTlsHandshakeTimeoutMs = TlsHandshakeTimeoutMs;
    structIec104Settings mStation;
    QMutex mMutexTags; // mTags; the handlers (layer thread), the polling (server thread), the owner
    QList<tagIec104> mTags;
    QMutex mMutexUserAllowed; // mUserAllowed, mUserRequest
    QString mUserAllowed;
    QString mUserRequest;
    QMutex mMutexSendDataSpont; // mSendDataSpont
    QList<tagIec104> mSendDataSpont;
    QMutex mMutexReceivedData; // mReceivedData; held by the loop around one answer
    QList<QByteArray> mReceivedData;
    QMutex mMutexPollRequests; // mPollRequests, mPollIndex
    QList<ModbusPoll::structPollEntry> mPollRequests;
    qint32 mPollIndex = 0;
    // mWriteData, mWriteOutcomes, mSelections; the command
    // handler takes it after releasing mMutexTags, and may take mMutexTags
    // under it.
    QMutex mMutexWriteData;
    QList<structCommandWrite> mWriteData;     // queued and sent, in order
    QList<structCommandWrite> mWriteOutcomes; // ended, waiting to be reported
    QHash<qint32, structSelection> mSelections;
    // Server thread only.
    Outstanding mOutstanding = Outstanding::None;
    bool mLastWasWrite = false;
    // Pacing of the passes (server thread only, set up by runServer).
    int mPassPeriodMs = 0;
    qint64 mPassStartedMs = -1; // mClock time of the current pass's first poll; -1 none yet
    bool mPassEnded = true;     // the cursor is back at the first block: the next poll starts a pass
    class QTimer *mPassTimer = nullptr;
    QElapsedTimer mClock; // started at construction, never restarted: select deadlines
    // Set by the server thread before the layer starts, read by the handlers
    // on the layer's thread while it runs.
    std::atomic<int> mCommonAddress{CommonAddress};
    QList<QPair<QHostAddress, int>> mAllowedMasters;
    QList<QPair<QHostAddress, int>> mGroupMasters; // every group's masters; empty: no groups
    QSet<quint64> mClockOffsetLogged;              // layer thread: connections whose offset was reported
    // mSlave, for stats(); held only around the layer's counters (which take
    // its queue lock), never while calling into the layer's stop.
    QMutex mMutexSlave;
    CS104_Slave mSlave = nullptr;
    std::atomic<quint64> mStatPolls{0};
    std::atomic<quint64> mStatPollFailures{0};
    std::atomic<quint64> mStatPollTimeouts{0};
};
