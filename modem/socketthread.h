#pragma once
// One modem connection: a thread that owns the socket, writes queued frames
// one at a time, collects the answer to each by its expected length, and
// checks the link every checkInterval milliseconds without traffic.
//
// The byte handling reaches the socket and the timers only through a
// ModemTransport. run() gives it the connection's socket and timers; a test
// or a fuzz target may give it one of its own and serve the connection from
// its own thread, without starting this one (startServing, runPass,
// stopServing), so that it drives exactly the code the server runs.

#include "workercontrol.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

class TcpServer;

// What carries one connection's bytes and keeps its three timers. Called by
// SocketThread in the thread that serves the connection; the transport in
// turn calls the connection's bytesReceived, disconnected and timeout
// members there.
class ModemTransport
{
public:
    virtual ~ModemTransport() = default;
    // Sends one whole frame now.
    virtual void write(const QByteArray &frame) = 0;
    // Drops the connection at once; an open one reports disconnected().
    virtual void abort() = 0;
    // The answer wait (single shot, timeoutWaitAnswer): started again from
    // ms, or stopped.
    virtual void startAnswerTimer(int ms) = 0;
    virtual void stopAnswerTimer() = 0;
    // The link check (repeating, timeoutCheckConnected): started again from
    // a full interval of ms.
    virtual void startCheckTimer(int ms) = 0;
    // The challenge deadline (single shot, timeoutChallengeDeadline).
    virtual void startDeadlineTimer(int ms) = 0;
};

class SocketThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(SocketThread)

public:
    // One queued frame. Nested, so that it never clashes with the user
    // link's record of the same name in one program.
    struct structWriteData
    {
        bool isCheck = false;    // link-check frame
        bool sent = false;       // written, answer pending
        QByteArray data;         // the whole frame, marker byte included
        bool waitAnswer = false; // an answer is expected
        int expectedSize = 0;    // bytes that complete the answer, marker included
        quint64 request = 0;     // the caller's request number, 0 for none
    };

    // Data frames accepted by writeData() while unsent or unanswered.
    static constexpr int maxQueuedFrames = 16;
    static constexpr int maxFailedChecks = 3;

    // Product timings; tests shorten them before creating connections.
    static constexpr int defaultCheckIntervalMs = 10000;
    static constexpr int defaultAnswerWaitMs = 15000;
    static constexpr int defaultChunkWaitMs = 200;
    static void setTimings(int checkIntervalMs, int answerWaitMs, int chunkWaitMs);
    static int checkIntervalMs();
    static int answerWaitMs();
    static int chunkWaitMs();
    // A connection not through the challenge this long after it started is
    // closed (see setAuthenticated).
    static constexpr int defaultChallengeDeadlineMs = 30000;
    static void setChallengeDeadlineMs(int ms);
    static int challengeDeadlineMs();

    SocketThread(qintptr descriptor, TcpServer *server);
    ~SocketThread() override;

    // Queues 0x10 + data; sizeAnswer is the answer body length without the
    // marker, 0 or less when nothing is awaited. False when 16 frames wait.
    // request (not 0) numbers the frame for receivedData.
    bool writeData(const QByteArray &data, int sizeAnswer, quint64 request = 0);
    // The same without the wake-up: the caller wakes this thread with
    // WorkerLoop::wake once it has let its own locks go (a wake-up is a
    // system call; waking the pointer after the thread has ended is harmless).
    bool queueData(const QByteArray &data, int sizeAnswer, quint64 request = 0);

    bool isRun();
    bool isStop();
    void setStop();
    bool isStopAndDel();
    void setStopAndDel();
    // Set by the protocol layer once the modem has passed the challenge: the
    // challenge deadline no longer applies, and the connection no longer
    // counts against the server's limit of unauthenticated connections.
    bool isAuthenticated();
    void setAuthenticated();
    qintptr socketDescriptor() const { return mDescriptor; }
    // Unique per connection for the life of the process. The system reuses a
    // closed descriptor number for the next connection, so the descriptor
    // alone cannot tell an old connection's late signals from a new one's.
    quint64 serial() const { return mSerial; }

    // Serving the connection: run() calls startServing with the
    // connection's own transport, runPass until stopped, then stopServing.
    // A caller that serves it from its own thread with a transport of its
    // own does the same, never starting this thread; the transport must
    // outlive the serving.
    void startServing(ModemTransport *transport);
    // One pass of the loop: at most one abort and one frame written; true if
    // it did work.
    bool runPass();
    void stopServing();

    // Reported by the transport, in the serving thread: bytes from the
    // modem, the connection closed, and the three timers.
    void bytesReceived(const QByteArray &bytes);
    void disconnected();
    void timeoutWaitAnswer();
    void timeoutCheckConnected();
    void timeoutChallengeDeadline();

signals:
    void socketReady(qintptr desc);
    void imDestructor(qintptr socketDesc);
    void error(QAbstractSocket::SocketError socketError);
    // data is one frame from the modem (marker byte removed). request is the
    // number of the request it answers: the awaited request whose answer it
    // is, or, for a frame that comes unasked, the latest request that is owed
    // a frame and has had none (its answer came late, or it expected no
    // answer of fixed length); 0 when no request owns it. Each request owns
    // at most one frame. An empty frame with a request number says that the
    // request has ended without an answer (wait over, or sent without one).
    void receivedData(const QByteArray &data, quint64 request);

protected:
    void run() override;

private:
    bool abortSocket_RUN();
    bool writeHead_RUN();
    void countLinkCheck(bool echoed);
    // A data frame that no awaited request takes: the owed request's, if any.
    void emitUnasked(const QByteArray &data);
    QString tracePrefix() const;
    // Whether a method line is written now; trace looks each time, traceIf
    // takes what the caller looked at the start of its call.
    static bool tracing();
    void trace(const QString &text) const;
    void traceIf(bool traced, const QString &text) const;

    TcpServer *mServer = nullptr;
    const qintptr mDescriptor;
    const quint64 mSerial;

    // Each guards the flag of its name (the running flag under mMutexIsRun
    // and the stop request under mMutexStop in mWorker); taken alone or under
    // the server's mMutexAllSocketThread, never the other way round.
    WorkerControl mWorker;
    QMutex mMutexStopAndDel;
    QMutex mMutexAuthenticated;
    bool mStopAndDel = false;
    bool mAuthenticated = false;

    // Guards mWriteQueue and its head flags; taken by any thread calling
    // writeData() (possibly under mMutexAllSocketThread) and by the
    // connection thread.
    QMutex mMutexWriteData;
    QList<structWriteData> mWriteQueue;

    // Serving thread only.
    ModemTransport *mTransport = nullptr;          // while served
    int mCheckIntervalMs = defaultCheckIntervalMs; // taken when serving starts
    QByteArray mReceiveBuffer;
    int mFailedChecks = 0;
    quint64 mOwedRequest = 0; // see receivedData
};
