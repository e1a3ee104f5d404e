#pragma once
// The protocol layer of the modem link: identifies each connection by IMEI,
// challenges it, derives its link key, and scrambles and unscrambles the data
// frames the rest of the system exchanges with the modem.

#include "workercontrol.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

class TcpServer;

// Frames a connection has delivered that are not handled yet, counted in the
// connection's thread as they arrive and released once handled.
struct structReceiveLoad
{
    QAtomicInt frames;
    QAtomicInt bytes;
    QAtomicInt over; // the limit was passed: the connection is being closed
};

// One connection.
struct structModem
{
    qintptr descriptor = -1;
    quint64 connection = 0; // SocketThread::serial() of the connection
    QByteArray IMEI;        // as received; " reconnect" appended when replaced
    QByteArray linkKey;     // empty until the challenge, empty again in plain mode
    bool authenticated = false;
    bool challenged = false; // a challenge was sent and not yet answered
    bool replaced = false;   // closed for a newer connection with the same IMEI
    std::shared_ptr<structReceiveLoad> load = std::make_shared<structReceiveLoad>();
};

// One queued frame in either direction.
struct structModemData
{
    qintptr descriptor = -1;
    quint64 connection = 0;
    QString IMEI;
    QByteArray data; // tag included
    int sizeAnswer = -1;
    quint64 request = 0; // the caller's request number (see sendDataModem)
};

class IdentificationModem : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(IdentificationModem)

public:
    explicit IdentificationModem(TcpServer *server, QObject *parent = nullptr);
    ~IdentificationModem() override;

    void startThread();
    void stopThread();
    bool isRun();
    // One pass of the loop: at most one new connection, one frame sent and
    // one frame received; true if it did work. run() repeats it until
    // stopped; a test or a fuzz target may call it from its own thread
    // instead of starting this one.
    bool runPass();

    // Frames and bytes a connection may have delivered and not yet handled; a
    // modem that sends faster than that is closed. Applies to connections
    // registered afterwards.
    static constexpr int defaultMaxPendingFrames = 64;
    static constexpr int defaultMaxPendingBytes = 256 * 1024;
    void setReceiveLimits(int frames, int bytes);
    // Received frames waiting in the queue, of all connections.
    int pendingReceivedFrames();

    bool create_IdModem(qintptr descriptor);
    // descriptor -1 addresses the authenticated connection with this IMEI.
    // A request number other than 0 comes back with the frame that answers
    // it, and with an empty frame when it ends without an answer (see
    // signal_received_data_modem).
    void sendDataModem(qintptr descriptor, const QString &IMEI, const QByteArray &data, int sizeAnswer,
                       quint64 request = 0);
    void disconnectModem(const QString &IMEI);

public slots:
    // Connected per connection, with its descriptor and serial bound in; runs
    // in the connection's thread and only queues the frame for this thread.
    void slot_socket_receivedData(qintptr socketDesc, quint64 connection, const QByteArray &data, quint64 request);
    void slot_socket_imDestructor(qintptr socketDesc, quint64 connection);

signals:
    void signal_connected_modem(const QString &IMEI);
    void signal_disconnected_modem(const QString &IMEI);
    void signal_reconnect_modem(const QString &IMEI);
    // data is the unscrambled frame, tag included; request is the number of
    // the request it answers, 0 for none. Empty data with a request number:
    // that request ended without an answer (its answer may still come late,
    // numbered, until the next request is written to the modem). Emitted in
    // this thread with none of its locks held, in the order of the frames.
    void signal_received_data_modem(const QString &IMEI, const QByteArray &data, quint64 request);

protected:
    void run() override;

private:
    bool isStop();
    bool addSocket_RUN();
    bool send_RUN();
    bool received_RUN();
    // A frame for signal_received_data_modem, emitted once mMutexList is let go.
    struct structDelivery
    {
        bool due = false;
        QString IMEI;
        QByteArray data;
        quint64 request = 0;
    };
    // mMutexList held by the caller for the rest of these.
    void readReceivedData(const QByteArray &data, structModem &record, quint64 request, structDelivery *delivery);
    // Queues the frame on its connection; returns that connection's thread
    // for the caller to wake once it has let its locks go, or null.
    QThread *sendData(const structModemData &entry);
    void acceptModem(structModem &record);
    // The record addressed by descriptor, or (descriptor -1) by IMEI; null if none.
    structModem *findModem(qintptr descriptor, const QString &IMEI, bool authenticatedOnly = false);
    // The record of this connection, or null.
    structModem *recordOf(qintptr descriptor, quint64 connection);
    void readIdentifyAnswer(const QByteArray &body, structModem &record);
    // Takes the record out of the IMEI indexes (it is removed or replaced).
    void unindexIMEI(const structModem &record);
    void queueFrame(const structModem &record, const QByteArray &data, int sizeAnswer, quint64 request = 0);
    static QByteArray makeIdentifyRequest();
    static QByteArray makeChallenge();

    TcpServer *mServer = nullptr;

    // The running flag under mMutexIsRun and the stop request under
    // mMutexStop; each a leaf lock.
    WorkerControl mWorker;

    // Lock order: mMutexSocketForCreate, mMutexList, then mMutexSendDataModem
    // or mMutexReceivedDataModem, then the TcpServer and SocketThread locks.
    QMutex mMutexSocketForCreate;   // mSocketForCreate; held through addSocket_RUN
    QMutex mMutexList;              // mListModem, its indexes and every record in it
    QMutex mMutexSendDataModem;     // mSendDataModem
    QMutex mMutexReceivedDataModem; // mReceivedDataModem
    QList<qintptr> mSocketForCreate;
    QList<structModemData> mSendDataModem;
    QList<structModemData> mReceivedDataModem;
    // The connections by their serial (SocketThread::serial(), unique in the
    // process), so that every frame finds its record in constant time.
    QHash<quint64, structModem> mListModem;
    // Serials of the records that identified with an IMEI (as received, not
    // replaced yet), oldest first, and of the one authenticated record of an
    // IMEI (as text).
    QHash<QByteArray, QList<quint64>> mIdentifiedByIMEI;
    QHash<QString, quint64> mAuthenticatedByIMEI;
    QAtomicInt mMaxPendingFrames{defaultMaxPendingFrames};
    QAtomicInt mMaxPendingBytes{defaultMaxPendingBytes};
};
