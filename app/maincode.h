#pragma once
// MainCode: the one controller the window talks to (context property
// "mainCode"). It owns the lists the views show and forwards each concern to
// a unit of its own; its source is split by concern, one file per group
// below.

#include "administration.h"
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "debuglog.h"
#include "eventlog.h"
#include "iec104taglist.h"
#include "logslist.h"
#include "objectindex.h"
#include "servermetrics.h"
#include "taskrunner.h"
#include "userrecords.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>

class QQmlContext;
class BrumoObject;
class HealthServer;
class IdentificationModem;
class IdentificationUser;
class TcpServer;
struct structConfigObject;
class WebServer;

class MainCode : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MainCode)
    Q_PROPERTY(QString titleProg READ titleProg WRITE setTitleProg NOTIFY titleProgChanged)
    Q_PROPERTY(bool BRUMOServerIsRun READ BRUMOServerIsRun WRITE setBRUMOServerIsRun NOTIFY BRUMOServerIsRunChanged)
    Q_PROPERTY(qint32 curSection READ curSection WRITE setCurSection NOTIFY curSectionChanged)
    Q_PROPERTY(bool wait READ wait WRITE setWait NOTIFY waitChanged)
    Q_PROPERTY(QString currentDateLogs READ currentDateLogs WRITE setCurrentDateLogs NOTIFY currentDateLogsChanged)
    // The problems found in the configuration files by the last check (at
    // server start and at every apply), one per line; empty when none. The
    // window shows them in a message box.
    Q_PROPERTY(QString configErrors READ configErrors NOTIFY configErrorsChanged)

public:
    // --- maincode.cpp: construction, properties, section switch, wait ---
    // Publishes itself and its lists on context (may be null in tests that
    // need no window) and starts the server.
    explicit MainCode(QQmlContext *context, QObject *parent = nullptr);
    ~MainCode() override;

    QString titleProg() const;
    void setTitleProg(const QString &value);
    bool BRUMOServerIsRun() const;
    void setBRUMOServerIsRun(bool value);
    qint32 curSection() const;
    void setCurSection(qint32 value);
    // Counted: true while at least one holder has set it and not cleared it.
    // Every call emits waitChanged and then sleeps 100 ms in the caller.
    bool wait();
    void setWait(bool value);
    QString currentDateLogs() const;
    void setCurrentDateLogs(const QString &value);
    QString configErrors() const;

    BrumoObjList *listObjectOnline() { return &mListObjectOnline; }
    BrumoObjList *listObjectOffline() { return &mListObjectOffline; }
    BrumoUserList *listUserOnline() { return &mListUserOnline; }
    BrumoUserList *listUserOffline() { return &mListUserOffline; }
    LogsList *listDatesLogs() { return &mListDatesLogs; }
    LogsList *listLogsOnDate() { return &mListLogsOnDate; }
    Iec104TagList *listIecTag() { return &mListIecTag; }
    const QTimer &autoUpdateLogsTimer() const { return timerAutoUpdateLogs; }
    // The Logs view's refresh interval (5 s); tests shorten it.
    void setLogsRefreshInterval(int msecs) { timerAutoUpdateLogs.setInterval(msecs); }
    const QTimer &logsRetentionTimer() const { return mTimerLogsRetention; }

    // Blocks until every background task this controller started has
    // finished, or msecs have passed; true when none is left.
    bool waitForTasks(int msecs);

    // --- maincode_logs.cpp: event log ---
    // One line to today's event log; callable from any thread.
    void logToFile(const QString &text);
    // Worker side of the Logs view: rebuild the days list (then load date's
    // lines), or load date's lines. Run on the worker pool; the rows are
    // handed to the GUI thread.
    void readDatesLogs(const QString &date);
    void readLogsOnDate(const QString &date);

    // Removes the event-log days older than the Other file's "logsKeepDays"
    // (nothing when it is absent). Runs at server start and after midnight.
    void removeOldLogs();

    // --- maincode_config.cpp: configuration files ---
    // Checks the three files, writes an "Error config" line per problem
    // (after the lines given in first) and sets configErrors.
    void checkConfigFiles(const QStringList &first = QStringList());
    // Builds the running objects from the Objects file (caller holds
    // mMutexAllObject). False when the file cannot be opened.
    bool readObjectsFromFile(QList<BrumoObject *> &list);
    bool readListObjectsFromFile(BrumoObjList *list);
    bool readListUsersFromFile(BrumoUserList *list);
    bool writeListObjectsToFile(BrumoObjList *list);
    bool writeListUsersToFile(BrumoUserList *list);

    // --- maincode_server.cpp: the running server, for tests ---
    // Listening ports of the current run (0 when a listener is not running).
    quint16 modemListenPort() const;
    quint16 userListenPort() const;
    // Names of the running objects.
    QStringList runningObjectNames();

    // --- maincode_health.cpp: the health and metrics page ---
    structServerMetrics serverMetrics();
    // Opens the page when the Other file sets "portHealth" (on "addressHealth",
    // default 127.0.0.1); a setting that is not valid is logged and leaves it
    // closed. The page stays up while the server is stopped. Called once by
    // the constructor.
    void startHealthServer();
    // The page's port, 0 when it is not open.
    quint16 healthListenPort() const;

    // --- objectwiring.cpp: the states of objects and users ---
    // Gives the first running object with this modem the state (ObjectState;
    // its IEC 104 server starts or stops with it), then the online row of
    // that modem the state and, with ObjectUserAttached, login's name and
    // full name. False when no running object has this modem.
    bool setStateObject(const QString &IMEI, qint32 state, const QString &login);
    // Gives login's online row the state (UserState) and, with
    // UserAttachedToObject, nameObj. False when there is no such row.
    bool setStateUser(const QString &login, qint32 state, const QString &nameObj);

    // --- maincode_routing.cpp: the connect check ---
    // The connect check: waits up to timeoutSec for the object to hand itself
    // to login, then answers the user. Runs on the worker pool.
    void checkUserAllowed(BrumoObject *object, const QString &login, int timeoutSec);
    // How long a connect check waits (product value 10 s; tests shorten it).
    void setCheckUserAllowedTimeout(int seconds) { mCheckUserAllowedTimeoutSec = seconds; }
    // The failed-login throttle of the user link (tests shorten it).
    void setUserLoginThrottle(const structLoginThrottle &throttle);

signals:
    // Emitted by the connect check of a user to an object, delivered queued
    // to this controller.
    void signal_checkUserAllowed_connect_to_object(QString Login, QString nameObj);
    void signal_checkUserAllowed_error_connect_to_object(QString Login, QString nameObj);

    void titleProgChanged();
    void BRUMOServerIsRunChanged();
    void curSectionChanged();
    void waitChanged();
    void currentDateLogsChanged();
    void configErrorsChanged();

public slots:
    // --- maincode.cpp ---
    QString qml_getCurPath();
    // --- maincode_admin.cpp: administration ---
    void qml_openFile(int code);
    // --- maincode_server.cpp: server start and stop ---
    void qml_startServer();
    void qml_stopServer();
    // --- maincode_admin.cpp ---
    void qml_disconnectUser(const QString &login);
    // --- maincode.cpp ---
    void qml_setCurSection(int cur);
    // --- maincode_config.cpp: ports ---
    void qml_setPortModem(const QString &port);
    void qml_setPortUser(const QString &port);
    QString qml_getPortModem();
    QString qml_getPortUser();
    // --- maincode_tags.cpp: tag files and the tag list ---
    QStringList qml_getListFilesTagsIec104_io();
    QStringList qml_getListFilesTagsIec104_io(const QString &addFirstText);
    QStringList qml_getAllTagIec104();
    QString qml_createFileTagsIec104(const QString &nameFile);
    void qml_setCurFileTagsIec104(const QString &nameFile, bool io_file);
    void qml_saveFileTagsIec104(const QString &nameFile, bool io_file);
    void qml_delFileTagsIec104(const QString &nameFile);
    void qml_useAllTagsIec104();
    bool qml_addTag(const QString &nameTag);
    bool qml_moveTag(int modeMove, const QString &nameMoveTag, const QString &nameTagForMove);
    bool qml_delTag(const QString &nameTag);
    // The tag list to and from a CSV file (a path or a file URL): empty on
    // success, else the operator's message.
    QString qml_importCsvTagsIec104(const QString &path);
    QString qml_exportCsvTagsIec104(const QString &path);
    // --- maincode_admin.cpp ---
    QString qml_addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104, const QString &fileTags,
                          int space, const QString &nodeName);
    void qml_delObject(const QString &name);
    QString qml_addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr);
    void qml_delDeviceInObject(const QString &nameObj, const QString &name);
    // --- maincode_logs.cpp ---
    void qml_setLogDate(const QString &date);
    // --- maincode_admin.cpp ---
    QString qml_addUser(const QString &login, const QString &password, const QString &FIO);
    void qml_delUser(const QString &login);
    // --- maincode_config.cpp ---
    void qml_pushButtonApplySettings();
    // True when the offline lists differ from the Objects and Users files.
    bool qml_settingsUnapplied();
    // Reads the offline lists back from the files and forgets the event-log
    // lines of the changes made since the last apply.
    void qml_discardSettings();
    // --- maincode_tags.cpp ---
    // True when the tag list differs from the tag file (io_file) or from the
    // tags stored in the object's offline row.
    bool qml_tagsUnsaved(const QString &nameFile, bool io_file);
    // --- maincode_iec104settings.cpp ---
    // The IEC 104 settings of the object row nameObj, as texts for the view's
    // fields: "commonAddress", "k", "w", "t1", "t2", "t3" and
    // "allowedMasters" (comma-separated) and "redundancyGroups" (groups
    // separated by "|", each comma-separated).
    QVariantMap qml_getSettingsIec104(const QString &nameObj);
    // Checks the texts and stores them in the object row; empty on success,
    // else the problem for the operator (nothing stored).
    QString qml_setSettingsIec104(const QString &nameObj, const QVariantMap &settings);
    // --- maincode_admin.cpp ---
    void qml_setRollUpForObject(const QString &nameObj, bool rollUp, bool online);

private slots:
    // --- maincode_routing.cpp: routing between modems, users and objects ---
    void slot_Modem_TcpServer_newSocket(qintptr socketDesc);
    void slot_IdentifModem_signal_connected_modem(const QString &IMEI);
    void slot_IdentifModem_signal_disconnected_modem(const QString &IMEI);
    void slot_IdentifModem_signal_reconnect_modem(const QString &IMEI);
    void slot_IdentifModem_signal_received_data_modem(const QString &IMEI, const QByteArray &data, quint64 request);
    void slot_User_WebServer_newSocket(int id);
    void slot_IdentifUser_signal_connected_user(const QString &Login);
    void slot_IdentifUser_signal_disconnected_user(const QString &Login);
    void slot_IdentifUser_signal_received_data_user(const QString &Login, const QByteArray &data);
    void slot_IdentifUser_signal_get_info_objects(const QString &Login);
    void slot_IdentifUser_signal_connect_to_object(const QString &Login, const QString &nameObj);
    void slot_IdentifUser_signal_disconnect_from_object(const QString &Login, const QString &nameObj);
    void slot_signal_checkUserAllowed_connect_to_object(const QString &Login, const QString &nameObj);
    void slot_checkUserAllowed_error_connect_to_object(const QString &Login, const QString &nameObj);
    void slot_BrumoObject_signal_writeToModem(const QString &IMEI, const QByteArray &data, qint32 sizeAnswer,
                                              quint64 request);
    void slot_BrumoObject_signal_writeToUser(const QString &UserLogin, const QByteArray &data);
    // --- maincode_logs.cpp ---
    void slot_timerAutoUpdateLogs_timeout();
    void slot_mTimerLogsRetention_timeout();

private:
    // --- maincode.cpp: background tasks on mTasks ---
    void startTask(std::function<void()> task);
    // --- objectwiring.cpp: an object wired to its modem and users ---
    // The connects of the link threads to the routing slots (at start).
    void wireModemLink();
    void wireUserLink();
    // A running object made from its configuration, its traffic and reports
    // connected to this controller.
    BrumoObject *createObject(const structConfigObject &config);
    // The running objects and their index, set up at start from the Objects
    // file and taken down at stop; each takes mMutexAllObject.
    void installObjects();
    void removeObjects();
    // Attach and detach with the index kept in step; the caller holds
    // mMutexAllObject. attachUserIfFree is true when this call attached.
    bool attachUserIfFree(BrumoObject *object, const QString &login);
    void detachUser(BrumoObject *object, const QString &login);
    // The state of the online object row of this modem (the object row named
    // as the first row with this IMEI); ObjectNotOnline when there is none.
    qint32 onlineRowState(const QString &IMEI) const;
    // --- maincode_logs.cpp ---
    // GUI thread only: replaces the rows of a Logs list in one go.
    void replaceLogRows(LogsList *list, const QVector<structLogRow> &rows);
    // GUI thread only: puts the rows (newest first) above those shown.
    void prependLogRows(LogsList *list, const QVector<structLogRow> &rows);
    // Arms mTimerLogsRetention for just after the next local midnight.
    void armLogsRetention();

    QString mTitleProg;
    bool mBRUMOServerIsRun = false;
    qint32 mCurSection = 0;
    bool mWait = false;
    // Guards mWait and mWaitCounter; taken by setWait from any thread and by
    // the getter; no other lock is taken under it.
    QMutex mMutexWait;
    int mWaitCounter = 0;

    BrumoObjList mListObjectOnline;
    BrumoObjList mListObjectOffline;
    BrumoUserList mListUserOnline;
    BrumoUserList mListUserOffline;

    QTimer timerAutoUpdateLogs;
    QString mCurrentDateLogs;
    QString mConfigErrors;
    // Fires once just after midnight to remove old event-log days.
    QTimer mTimerLogsRetention;
    LogsList mListDatesLogs;
    LogsList mListLogsOnDate;
    // Serialises every access to the event-log files, writing and reading.
    // Taken by logToFile (any thread) and by the log readers (pool threads);
    // innermost apart from the trace lock.
    QMutex mutexLogToFile;
    EventLogReader mLogReader{&mutexLogToFile, TraceSwitch::MainCodeLocks};

    // The connect checks and the log readers; the destructor waits for them.
    TaskRunner mTasks;

    // The tag list of the IEC 104 tag editor (both modes).
    Iec104TagList mListIecTag;
    // The Settings view's add/delete tasks on the offline lists.
    Administration mAdministration{&mListObjectOffline, &mListUserOffline};
    // Event-log lines of the add/delete changes not applied yet (GUI thread
    // only): written by the apply, dropped when the changes are discarded.
    QStringList mPendingObjectLog;
    QStringList mPendingUserLog;

    // The running server (between qml_startServer and qml_stopServer).
    // Guards mAllObject and every call into the objects in it. Taken by the
    // GUI thread (start, stop, routing slots), by the modem identification
    // thread (a modem's frames routed to their objects) and by the connect
    // check on the worker pool; taken before any lock of the objects' IEC 104
    // servers and of the links.
    QMutex mMutexAllObject;
    QList<BrumoObject *> mAllObject;
    // Constant-time look-ups into mAllObject (by IMEI, name, login); guarded
    // by mMutexAllObject and rebuilt with the list.
    ObjectIndex mObjectIndex;
    TcpServer *mModemTcpServer = nullptr;
    WebServer *mUserWebServer = nullptr;
    // The two links. Set and cleared by the GUI thread under mMutexLinks;
    // the threads that hand frames to them (an object's server thread, the
    // modem identification thread) use them only under it. Taken after
    // mMutexAllObject, before any lock of the links.
    QMutex mMutexLinks;
    IdentificationModem *mIdentifModem = nullptr;
    IdentificationUser *mIdentifUser = nullptr;
    int mCheckUserAllowedTimeoutSec = 10;
    structLoginThrottle mLoginThrottle;
    // The health and metrics page (null when not configured); lives as long
    // as the controller.
    HealthServer *mHealthServer = nullptr;
};
