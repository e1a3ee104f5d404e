#pragma once
// IdentificationUser: the user protocol over the connections of a transport.
//
// Registers each new connection and offers it a key pair, decodes the
// client's messages (key reply, login, object list, attach, detach,
// transfer), checks logins against the accounts, tells the controller through
// signals what the user asks for, and queues answers and relayed device data
// back to the transport.
//
// In the server the transport is WebServer: the thread (run) registers the
// sockets it announces and hands queued messages to it, and the sockets'
// message notices reach receiveText / receiveBinary in the thread that owns
// this object. Without WebServer (the second constructor) a harness plays
// the transport and the clock: addConnection, the receive entry points,
// connectionGone and sendStep are the same code the server runs. A test can
// drive it without the controller: addUser for the accounts, and answer
// signal_get_info_objects with sendListObjects.

#include "accounts.h"
#include "userlinktransport.h"
#include "userrecords.h"
#include "workercontrol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThread>

class WebServer;

class IdentificationUser : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(IdentificationUser)

public:
    // The server's form: WebServer is the transport, the clock the wall clock.
    explicit IdentificationUser(WebServer *webServer, QObject *parent = nullptr);
    // A harness's form: its own transport and clock (null: the wall clock);
    // nothing is registered by the thread, the harness calls addConnection.
    IdentificationUser(UserLinkTransport *transport, UserLinkClock *clock, QObject *parent = nullptr);
    ~IdentificationUser() override;

    void startIdUser();
    void stopIdUser();
    bool isRun();
    bool isStop();

    // A new socket announced by WebServer::signal_newSocket; always true.
    bool create_IdUser(int id);

    // The link proper, for one connection id at a time.
    // A new connection: its record and the key offer queued for it; false
    // when id is registered already.
    bool addConnection(int id, const QString &peerAddress);
    // A whole message from the client of connection id.
    void receiveText(int id, const QString &text);
    void receiveBinary(int id, const QByteArray &binary);
    // The transport has reported connection id gone: its record and what is
    // queued for it go; signal_disconnected_user follows.
    void connectionGone(int id);
    // Hands at most one queued message to the transport (the thread's send
    // step); false when nothing was queued.
    bool sendStep() { return send_RUN(); }

    // Answers and relayed data; the connection is found by id, or by login
    // when id is -1. Messages for a connection that is gone are dropped.
    void sendDataUser(int id, const QString &login, const QByteArray &data);
    void sendListObjects(int id, const QString &login, const QByteArray &list);
    void sendConnectedToObject(int id, const QString &login, const QString &text);
    void sendDisconnectedFromObject(int id, const QString &login);
    // Closes the connection of login with a WebSocket close frame (policy
    // violation, reason given); what it sends meanwhile is ignored.
    static constexpr char CloseReasonTooManyRequests[] = "too many requests in flight";
    void closeUser(const QString &login, const char *reason);

    // Failed logins per address are slowed down (see structLoginThrottle).
    void setLoginThrottle(const structLoginThrottle &throttle) { mThrottle = throttle; }

    // Accounts (identificationuser_accounts.cpp).
    QString addUser(const QString &login, const QByteArray &password);
    bool checkLoginAndPassword(const QString &login, const QString &password);
    void disconnectUser(const QString &login);

signals:
    void signal_connected_user(QString login);
    void signal_disconnected_user(QString login);
    void signal_received_data_user(QString login, QByteArray data);
    void signal_get_info_objects(QString login);
    void signal_connect_to_object(QString login, QString nameObj);
    void signal_disconnect_from_object(QString login, QString nameObj);
    // A login failed: login tried, peer address, and the failures from that
    // address that were not reported since the previous report. At most one
    // per address per reportIntervalMs.
    void signal_login_failed(QString login, QString address, int notReported);

protected:
    void run() override;

private:
    bool addSocket_RUN();
    bool send_RUN();
    void sendData(const structUserSocket &record, const structSendDataUser &item);
    void readReceivedData(int id, const QByteArray &bytes);
    void readGetPassword(int id, const QByteArray &raw);
    void readGetLogin(int id, const QString &op, const QByteArray &raw);
    void readGetListObj(int id, const QString &op, const QByteArray &raw);
    void readObjectRequest(int id, const QString &op, const QByteArray &raw);
    void readTransfer(int id, const QByteArray &raw);
    // The login check proper, for data the throttle let through.
    void checkLogin(int id, const QString &op, const QByteArray &raw);
    // Runs the next held-back "getLogin" of connection id after its delay.
    // successes: the address's count of successful logins when the slot was
    // taken (under mMutexListUsers).
    void scheduleDelayedLogin(int id, quint64 serial, int delayMs, quint64 successes);
    quint64 loginSuccessesOf(const QString &address) const;
    // The wait before the next answer to address (0: none), reserving its
    // slot; caller holds mMutexListUsers.
    int loginDelayMs(const QString &address);
    void noteLoginResult(const QString &address, const QString &login, bool ok); // caller holds mMutexListUsers

    QByteArray getDataGetXor(structUserSocket &record);
    QByteArray getDataGetLogin() const;
    QByteArray getDataError(const QString &op, const QByteArray &key, const QString &text) const;

    int findUser(int id, const QString &login) const; // caller holds mMutexListUsers
    // The login (empty before login) and key of connection id, under
    // mMutexListUsers; false when the connection is gone or being closed by
    // the server (what it sends is then ignored).
    bool loginAndKeyOf(int id, QString *login, QByteArray *key);
    // Queues a built message for a connection; caller holds mMutexListUsers.
    void queueRawForUser(int id, const QString &login, const QByteArray &message);

    WebServer *mWebServer = nullptr;         // not owned; null with a harness's transport
    UserLinkTransport *mTransport = nullptr; // not owned; mWebServer in the server
    WallClock mWallClock;
    UserLinkClock *mTime = &mWallClock; // not owned

    // The running flag under mMutexIsRun and the stop request under
    // mMutexStop; each a leaf lock.
    WorkerControl mWorker;
    // Guards mListInfoUsers; leaf lock (taken inside mMutexListUsers by the
    // login check, alone by addUser).
    QList<structInfoUser> mListInfoUsers;
    QMutex mMutexListInfoUsers;
    // Guards mListSocketForCreate; outermost in registration:
    // mMutexSocketForCreate -> WebServer's mMutexListWebSockets -> mMutexListUsers.
    QQueue<int> mListSocketForCreate;
    QMutex mMutexSocketForCreate;
    // Guards mListSendDataUser and mQueuedPerConnection; always the
    // innermost lock of this class.
    QQueue<structSendDataUser> mListSendDataUser;
    // Messages of each connection id in mListSendDataUser: a connection that
    // has WebServer's message cap waiting here is closed, like one over the
    // cap there; a closed connection's messages are dropped at once.
    QHash<int, int> mQueuedPerConnection;
    QSet<int> mClosingConnections; // over the cap, closing asked for once
    QMutex mMutexSendDataUser;
    // Guards mListUsers and every record in it; outer to mMutexSendDataUser
    // and mMutexListInfoUsers; inner to WebServer's mMutexListWebSockets
    // (registration), and never held while calling into WebServer otherwise.
    QList<structUserSocket> mListUsers;
    QMutex mMutexListUsers;

    // Failed logins per peer address; under mMutexListUsers.
    struct structLoginFailures
    {
        int consecutive = 0;
        qint64 lastFailureMs = 0;
        qint64 lastReportMs = -1;
        int notReported = 0;
        qint64 nextAnswerMs = 0; // the earliest time of the next delayed answer
        quint64 successes = 0;   // counts the resets of consecutive, so a slot knows it is stale
    };
    QHash<QString, structLoginFailures> mLoginFailures;
    structLoginThrottle mThrottle;
    quint64 mLastSerial = 0; // of registrations; under mMutexListUsers
};
