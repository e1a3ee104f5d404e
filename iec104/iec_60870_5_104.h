#pragma once
// The IEC 60870-5-104 server of one object: a thread that runs the object's
// controlled station on the object's TCP port while its modem is online, and
// keeps the object's tags current by polling the Modbus RTU devices behind the
// modem (read holding registers), writing IEC 104 commands back to them
// (write single register). The thread never touches the modem itself: it
// emits signal_sendData with one bare Modbus RTU request at a time, and the
// owning object queues each answer with addReceivedData.

#include "cs104.h"
#include "modbuspoll.h"
#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class iec_60870_5_104 : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(iec_60870_5_104)

public:
    explicit iec_60870_5_104(QObject *parent = nullptr);
    ~iec_60870_5_104() override;

    // Starts the thread unless the server part runs (inherited priority).
    void startServer();
    // Asks the thread to end; it leaves its loop within one pass.
    void requestStop();
    bool isRun();

    // The owner's settings: listen address, port and tags. Applied only when
    // the server does not hold mMutexIsRun at that instant; returns whether
    // they were applied. The thread reads them when it starts.
    bool setSettingsIec104(const QString &ip, int port, const QList<tagIec104> &tags);

    // User handover: attach (non-empty login) or detach (empty login).
    void setUserAllowed(const QString &login, bool atOnce);
    QString getUserAllowed();
    QString getUserRequest();

    // One modem answer, without channel tag (the owner's thread).
    void addReceivedData(const QByteArray &answer);

    // A copy of the tags with their run-time fields.
    QList<tagIec104> tags();

    // Answer timeout of a poll or write (product value 30 s) and the pause
    // after the library has stopped (500 ms). Tests shorten them; they take
    // effect at the next start.
    void setAnswerTimeoutMs(int ms);
    void setStopPauseMs(int ms);

    // Handlers given to the IEC 104 layer; parameter is the server object.
    static bool interrogationHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu,
                                     QualifierOfInterrogation qoi);
    static bool asduHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu);

signals:
    void signal_sendData(const QByteArray &data);
    void signal_iecServerStarted();
    void signal_iecServerErrorStart();
    void signal_iecServerStoped();

protected:
    void run() override;

private:
    // Modbus side, all on the server thread.
    int buildPollRequests();
    void sendData_RUN();
    bool receivedData_RUN();
    void handleAnswer(const QByteArray &answer);
    void completeStep();
    void timeoutStep();
    // Updates every tag of the block's device and registers from answer.
    // Takes mMutexTags, and mMutexSendDataSpont under it.
    void updateTagsFromAnswer(const QByteArray &request, const QByteArray &answer, quint8 quality);
    void updateTagFromAnswer(int tagIndex, int offset, const QByteArray &answer, quint8 quality);

    // IEC 104 side.
    bool sendSpont_RUN(CS104_Slave slave, CS101_AppLayerParameters parameters);
    static bool addTagToAsdu(CS101_ASDU asdu, const tagIec104 &tag);
    bool stopRequested();
    void setRun(bool run);

    // Lock order, outermost first: mMutexReceivedData; then mMutexWriteData or
    // mMutexPollRequests (never both); then mMutexTags; then
    // mMutexSendDataSpont. The debug-trace lock is innermost.

    QMutex mMutexIsRun; // mIsRun; taken by the owner without waiting when it hands over settings
    bool mIsRun = false;
    QMutex mMutexStop; // mStop
    bool mStop = false;
    QMutex mMutexSettings; // mIp, mPort, and the two timing values below
    QString mIp;
    qint32 mPort = 0;
    int mAnswerTimeoutMs = ModbusPoll::AnswerTimeoutMs;
    int mStopPauseMs = 500;
    QMutex mMutexTags; // mTags; the handlers (layer thread) and the polling (server thread)
    QList<tagIec104> mTags;
    QMutex mMutexUserAllowed; // mUserAllowed, mUserRequest; traced by name
    QString mUserAllowed;
    QString mUserRequest;
    QMutex mMutexSendDataSpont; // mSendDataSpont; traced by name
    QList<tagIec104> mSendDataSpont;
    QMutex mMutexReceivedData; // mReceivedData; traced by name; held by the loop around one answer
    QList<QByteArray> mReceivedData;
    QMutex mMutexPollRequests; // mPollRequests, mPollIndex
    QList<ModbusPoll::structPollEntry> mPollRequests;
    qint32 mPollIndex = 0;
    QMutex mMutexWriteData; // mWriteData; traced by name; taken by the command handler after mMutexTags
    QList<ModbusPoll::structWriteEntry> mWriteData;
};
