#pragma once
// The operator's editing actions of the Settings, Online and Help views: add and
// delete objects, devices and users in the offline lists, fold an object's
// device rows, and find the manuals in "documents".
//
// The checks run in the calling (GUI) thread and answer at once with an empty
// text or the error text shown to the operator. The work then runs as a
// background task: tasks run one at a time, in the order they were started, on
// a thread of their own. Each task raises the wait flag, prepares what needs no
// list (tag file, password digest), hands its list change to the GUI thread
// with a queued call and waits until it has been applied, then lowers the wait
// flag. The lists are therefore only ever touched in the GUI thread.

#include "brumoobjitem.h"

#include "taskrunner.h"
#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class BrumoObjList;
class BrumoUserList;

// The record handed to the add-object task.
struct structAddObject
{
    QString name;          // object name
    QString modemIMEI;     // IMEI of the object's modem
    QString tcpPortIec104; // TCP port of the object's IEC 104 server, as decimal text
    QString fileTags;      // tag file inside "IO" to copy the tags from
    qint32 space = 0;      // 0 at the end, 1 before nodeName, 2 after nodeName and its devices
    QString nodeName;      // object row the new object is placed next to
};

// Where an object row goes (structAddObject::space).
namespace InsertSpace {
constexpr qint32 AtEnd = 0;
constexpr qint32 Before = 1;
constexpr qint32 After = 2;
} // namespace InsertSpace

class Administration : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Administration)
public:
    // Called with true when a task starts and false when it has finished, from
    // the task's thread (the setter of the window's wait flag counts them).
    using WaitHandler = std::function<void(bool)>;
    // Writes one line to the event log (the controller's logToFile); called
    // in the GUI thread.
    using LogHandler = std::function<void(const QString &)>;

    // The lists are the offline (Settings view) lists and belong to the thread
    // of this object; a task whose list has been destroyed does nothing.
    Administration(BrumoObjList *offlineObjects, BrumoUserList *offlineUsers, QObject *parent = nullptr);
    // Waits for the running task; tasks not yet started are dropped.
    ~Administration() override;

    void setWaitHandler(WaitHandler handler);
    void setLogHandler(LogHandler handler);

    // Checks, then starts the task. Empty text when started, otherwise the
    // error text.
    QString addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104, const QString &fileTags,
                      int space, const QString &nodeName);
    void delObject(const QString &name);
    QString addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr);
    void delDeviceInObject(const QString &nameObj, const QString &name);
    QString addUser(const QString &login, const QString &password, const QString &FIO);
    void delUser(const QString &login);

    // Tasks started and not yet finished.
    int pendingTasks() const;

    // --- The list work of the tasks, applied in the GUI thread. ---
    // Each is usable on its own (the tasks call them).

    // Inserts row at index (0..size): appends an empty row, moves the rows
    // from index on one place down, starting from the end, and writes row at
    // index. False for an index outside 0..size.
    static bool insertRow(BrumoObjList *list, int index, const BrumoObjItem &row);
    // Index of the first object row (device rows are skipped) named name, or -1.
    static int indexOfObjectRow(const BrumoObjList *list, const QString &name);
    // Index just after the object row at index and the device rows that follow it.
    static int indexAfterDevices(const BrumoObjList *list, int objectIndex);
    // Inserts the object row as space says, next to the object row named
    // nodeName. False when nothing was inserted (unknown node or space).
    static bool insertObjectRow(BrumoObjList *list, const BrumoObjItem &row, int space, const QString &nodeName);
    // Removes the first object row named name and the device rows right after
    // it whose parent is that object. False when there is no such object.
    static bool removeObjectWithDevices(BrumoObjList *list, const QString &name);
    // Sets rollUp on the object rows named nameObj and dev_show on their device
    // rows; every changed row is written back so that the views update.
    static void setRollUpForObject(BrumoObjList *list, const QString &nameObj, bool rollUp);

    // The manual of code (1..4) in the folder (by default "documents" of the
    // working directory): the absolute path of the first file, in name order,
    // whose name begins with the code's prefix and ends with ".pdf" (holding
    // ".pdf" nowhere else and with at least one character before it). Empty
    // when the code is unknown or no file fits.
    static QString manualPath(int code, const QString &folder = QStringLiteral("documents"));
    // Opens manualPath(code) with the desktop's handler for local files.
    // False when there was nothing to open or the handler failed.
    static bool openManual(int code);

private:
    // Runs prepare (on the task thread) and apply (in this object's thread)
    // as one task after all tasks started before it.
    void startTask(std::function<void()> prepare, std::function<void()> apply);
    void runTask(const std::function<void()> &prepare, const std::function<void()> &apply);
    void setWait(bool on);
    void log(const QString &text) const;

    QPointer<BrumoObjList> mOfflineObjects;
    QPointer<BrumoUserList> mOfflineUsers;

    // Guards mWaitHandler; taken by setWaitHandler and by the task thread
    // around each call of the handler. Leaf lock.
    QMutex mMutexWaitHandler;
    WaitHandler mWaitHandler;
    LogHandler mLogHandler; // set and used in this object's thread only

    // Guards mClosing; the task thread holds it while it posts an apply step,
    // the destructor while it sets mClosing, so that no apply step is posted
    // after the destructor has dropped the pending ones. Leaf lock.
    QMutex mMutexClosing;
    bool mClosing = false;

    QAtomicInt mPending;
    TaskRunner mRunner{1}; // one thread: tasks run one at a time, in order
};
