/*
 * Turns the operator's edits of the offline object and user lists into background tasks and looks
 * up the manual files. An add method first checks its input against the list as it stands, then
 * startTask queues a prepare step and an apply step; a delete method queues only an apply step.
 * runTask runs prepare on the runner's thread, posts apply to this object's thread and blocks
 * until that call has run or been dropped. Because earlier tasks may have changed the list
 * meanwhile, apply steps look rows up again. The static row helpers treat the object list as flat
 * blocks, an object row followed by its device rows.
 */
#include "administration.h"

#include "accounts.h"
#include "apptexts.h"
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "debuglog.h"
#include "jsontext.h"
#include "paths.h"
#include "tagfiles.h"
#include "tracedlocker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QUrl>

#include <memory>

namespace {

const QString kPdfSuffix = QStringLiteral(".pdf");
constexpr bool kLocks = TraceSwitch::MainCodeLocks;

// The tags of the tag file fileTags in "IO", or none when it is no readable
// file. Only a bare file name is looked up, so the name cannot reach a file
// outside "IO".
QList<tagIec104> readTagsOfFile(const QString &fileTags)
{
    if (fileTags.isEmpty() || !TagFiles::isPlainFileName(fileTags))
        return QList<tagIec104>();
    QFile file(ioDirPath() + fileTags);
    if (!file.open(QIODevice::ReadOnly))
        return QList<tagIec104>();
    const QJsonArray array = parseJsonText(file.readAll()).array();
    file.close();
    return TagFiles::tagsFromJsonArray(array);
}

// The error text when an object of this name or IMEI is already among the
// rows (object and device rows alike), else empty.
QString objectConflict(const BrumoObjList *list, const QString &name, const QString &modemIMEI)
{
    const QVector<BrumoObjItem> rows = list->items();
    for (const BrumoObjItem &row : rows) {
        // The first row that clashes decides the text, not the kind of clash. With rows A/111 and
        // B/222, adding B/111 reports the IMEI as taken, because row A is reached before the name
        // B.
        if (row.name == name)
            return AppTexts::objectNameTaken(name);
        if (row.obj_modemIMEI == modemIMEI)
            return AppTexts::objectModemTaken(modemIMEI);
    }
    return QString();
}

// The error text when the object already has a device of this name or
// address (compared as text), else empty. objectIndex is the object's row.
QString deviceConflict(const BrumoObjList *list, int objectIndex, const QString &nameObj, const QString &name,
                       const QString &modbusAddr)
{
    const QVector<BrumoObjItem> rows = list->items();
    // The walk ends at the next object row, so devices of different objects may share a name or an
    // address. As the addresses are texts, "1" and "01" do not clash.
    for (int i = objectIndex + 1; i < rows.size() && rows.at(i).isDevice; ++i) {
        if (rows.at(i).name == name)
            return AppTexts::deviceNameTaken(nameObj, name);
        if (rows.at(i).dev_modbusAddr == modbusAddr)
            return AppTexts::deviceAddressTaken(nameObj, modbusAddr);
    }
    return QString();
}

// Releases the task thread waiting for its apply step, whether that step ran
// or was dropped unrun (its queued call destroyed).
struct ApplyDone
{
    explicit ApplyDone(QSemaphore *semaphore) : mSemaphore(semaphore) {}
    ~ApplyDone() { mSemaphore->release(); }
    // A copy would release the semaphore a second time. The posted call therefore shares one
    // instance through a shared pointer.
    ApplyDone(const ApplyDone &) = delete;
    ApplyDone &operator=(const ApplyDone &) = delete;
    // Not owned: it lives on the stack of runTask, which does not return before the release.
    QSemaphore *mSemaphore;
};

} // namespace

Administration::Administration(BrumoObjList *offlineObjects, BrumoUserList *offlineUsers, QObject *parent)
    : QObject(parent), mOfflineObjects(offlineObjects), mOfflineUsers(offlineUsers)
{
}

// The order of the steps matters. Once mClosing is set under the lock, a running task has either
// posted its apply step already, and it is removed below, or will see the flag and post nothing.
// Waiting before removing the posted calls would deadlock: this thread would wait for the task,
// and the task for an apply step that only this thread can run. The running task still calls the
// wait handler with false during the final wait, so the handler must stay callable until the
// destructor returns.
Administration::~Administration()
{
    {
        TracedLocker locker(&mMutexClosing, "mMutexClosing", kLocks);
        mClosing = true;
    }
    mRunner.clear();
    // Drops apply steps already posted, which releases their waiting task.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    mRunner.waitForDone(-1);
}

void Administration::setWaitHandler(WaitHandler handler)
{
    TracedLocker locker(&mMutexWaitHandler, "mMutexWaitHandler", kLocks);
    mWaitHandler = std::move(handler);
}

void Administration::setLogHandler(LogHandler handler)
{
    mLogHandler = std::move(handler);
}

void Administration::log(const QString &text) const
{
    if (mLogHandler)
        mLogHandler(text);
}

int Administration::pendingTasks() const
{
    // Includes tasks still queued. A finishing task lowers the wait flag before it leaves this
    // count, so its last handler call has returned by then.
    return mPending.loadAcquire();
}

void Administration::setWait(bool on)
{
    // The handler is copied under the lock and called after its release, so it may call
    // setWaitHandler itself. A task that took its copy before a replacement can still call the old
    // handler once.
    WaitHandler handler;
    {
        TracedLocker locker(&mMutexWaitHandler, "mMutexWaitHandler", kLocks);
        handler = mWaitHandler;
    }
    if (handler)
        handler(on);
}

void Administration::startTask(std::function<void()> prepare, std::function<void()> apply)
{
    // Counted here and not in runTask, so that a task counts from the moment it is queued.
    mPending.ref();
    mRunner.start([this, prepare = std::move(prepare), apply = std::move(apply)]() { runTask(prepare, apply); });
}

void Administration::runTask(const std::function<void()> &prepare, const std::function<void()> &apply)
{
    setWait(true);
    if (prepare)
        prepare();

    // Starts at zero, so acquire blocks until ApplyDone is destroyed.
    QSemaphore applied;
    bool posted = false;
    {
        // The lock covers both the test and the post. Otherwise the destructor could set mClosing
        // and remove the posted calls between the two, and a call posted after that would never
        // run or be removed while this task waits for it.
        TracedLocker locker(&mMutexClosing, "mMutexClosing", kLocks);
        if (!mClosing) {
            // This local reference must end with the block, before acquire below. If it lived on,
            // the last reference would never go and the task would wait for itself.
            auto done = std::make_shared<ApplyDone>(&applied);
            QMetaObject::invokeMethod(
                this, [apply, done]() { apply(); }, Qt::QueuedConnection);
            posted = true;
        }
    }
    // Without a posted call nothing would release the semaphore. Waiting here also keeps the next
    // task from starting before this change is in the list.
    if (posted)
        applied.acquire();

    setWait(false);
    mPending.deref();
}

QString Administration::addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104,
                                  const QString &fileTags, int space, const QString &nodeName)
{
    // A destroyed list also gives the empty text, although no task is started.
    if (!mOfflineObjects)
        return QString();
    const QString conflict = objectConflict(mOfflineObjects, name, modemIMEI);
    if (!conflict.isEmpty())
        return conflict;

    // The task runs after this call has returned, so it needs its own copies of the arguments, not
    // references to them.
    structAddObject record;
    record.name = name;
    record.modemIMEI = modemIMEI;
    record.tcpPortIec104 = QString::number(tcpPortIec104);
    record.fileTags = fileTags;
    record.space = space;
    record.nodeName = nodeName;

    // Filled by prepare on the task thread and read by apply in this object's thread. The queued
    // call puts the write before the read, so no lock is needed. An unreadable tag file leaves it
    // empty and does not stop the add.
    auto tags = std::make_shared<QList<tagIec104>>();
    startTask([record, tags]() { *tags = readTagsOfFile(record.fileTags); },
              [this, record, tags]() {
                  BrumoObjList *list = mOfflineObjects;
                  // A task started earlier may have added the same name or IMEI.
                  if (!list || !objectConflict(list, record.name, record.modemIMEI).isEmpty())
                      return;
                  BrumoObjItem row;
                  row.isDevice = false;
                  row.name = record.name;
                  row.obj_modemIMEI = record.modemIMEI;
                  row.obj_portIec104 = record.tcpPortIec104;
                  row.obj_tagsIec104 = *tags;
                  log(AppTexts::objectAdded(record.name, record.modemIMEI));
                  insertObjectRow(list, row, record.space, record.nodeName);
              });
    return QString();
}

void Administration::delObject(const QString &name)
{
    // The name is looked up only when the apply step runs, so an object whose add was queued
    // earlier is found too. An unknown name changes nothing and writes no log line.
    startTask(nullptr, [this, name]() {
        if (mOfflineObjects && removeObjectWithDevices(mOfflineObjects, name))
            log(AppTexts::objectRemoved(name));
    });
}

QString Administration::addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr)
{
    if (!mOfflineObjects)
        return QString();
    const int objectIndex = indexOfObjectRow(mOfflineObjects, nameObj);
    if (objectIndex < 0)
        return AppTexts::objectNotFound();
    const QString conflict = deviceConflict(mOfflineObjects, objectIndex, nameObj, name, modbusAddr);
    if (!conflict.isEmpty())
        return conflict;

    startTask(nullptr, [this, nameObj, name, modbusAddr]() {
        BrumoObjList *list = mOfflineObjects;
        if (!list)
            return;
        // Searched again instead of reusing objectIndex from the check, since earlier tasks may
        // have shifted or removed rows.
        const int index = indexOfObjectRow(list, nameObj);
        if (index < 0 || !deviceConflict(list, index, nameObj, name, modbusAddr).isEmpty())
            return;
        BrumoObjItem row;
        row.isDevice = true;
        row.name = name;
        row.dev_nameParent = nameObj;
        row.dev_modbusAddr = modbusAddr;
        row.dev_show = false;
        // Placing the row behind the object's last device keeps the block unbroken; deviceConflict
        // and removeObjectWithDevices stop at the first row that does not belong.
        insertRow(list, indexAfterDevices(list, index), row);
        log(AppTexts::deviceAdded(nameObj, name));
    });
    return QString();
}

void Administration::delDeviceInObject(const QString &nameObj, const QString &name)
{
    startTask(nullptr, [this, nameObj, name]() {
        BrumoObjList *list = mOfflineObjects;
        if (!list)
            return;
        const int index = list->indexOfDevice(nameObj, name);
        if (index < 0)
            return;
        list->remove_item(index);
        log(AppTexts::deviceRemoved(nameObj, name));
    });
}

QString Administration::addUser(const QString &login, const QString &password, const QString &FIO)
{
    // Tested before the list, so missing input is reported even when the list is gone. A text of
    // spaces counts as filled in.
    if (login.isEmpty() || password.isEmpty() || FIO.isEmpty())
        return AppTexts::inputError();
    if (!mOfflineUsers)
        return QString();
    if (mOfflineUsers->indexOfLogin(login) >= 0)
        return AppTexts::loginTaken(login);

    // Only the digest reaches the list; the password is kept nowhere.
    auto digest = std::make_shared<QByteArray>();
    // The digest is computed in the prepare step, so the GUI thread does not wait for it.
    startTask([digest, password]() { *digest = passwordDigest(password); },
              [this, login, FIO, digest]() {
                  BrumoUserList *list = mOfflineUsers;
                  // A task started earlier may have added the same login.
                  if (!list || list->indexOfLogin(login) >= 0)
                      return;
                  BrumoUserItem row;
                  row.login = login;
                  row.password = *digest;
                  row.FIO = FIO;
                  row.applyState(UserNotOnline, QString());
                  log(AppTexts::userAdded(login));
                  list->push_back_item(row);
              });
    return QString();
}

void Administration::delUser(const QString &login)
{
    startTask(nullptr, [this, login]() {
        BrumoUserList *list = mOfflineUsers;
        if (!list)
            return;
        const int index = list->indexOfLogin(login);
        if (index < 0)
            return;
        log(AppTexts::userRemoved(login));
        list->remove_item(index);
    });
}

bool Administration::insertRow(BrumoObjList *list, int index, const BrumoObjItem &row)
{
    if (!list || index < 0 || index > list->size())
        return false;
    list->push_back_item(BrumoObjItem());
    // Goes from the end so that each row is copied before it is overwritten. Inserting X at 1 into
    // A, B, C: the append makes four rows, row 3 takes C, row 2 takes B, and row 1 is then set to
    // X, giving A, X, B, C. With index equal to the old size the loop does nothing.
    for (int k = list->size() - 1; k > index; --k)
        list->setItem(k, list->itemAt(k - 1));
    list->setItem(index, row);
    return true;
}

int Administration::indexOfObjectRow(const BrumoObjList *list, const QString &name)
{
    // A null list reads as "not found"; removeObjectWithDevices relies on this instead of testing
    // the list itself.
    return list ? list->indexOfObject(name) : -1;
}

int Administration::indexAfterDevices(const BrumoObjList *list, int objectIndex)
{
    // The list must not be null here. Only isDevice is tested, not the parent's name. For the last
    // object the result equals the list size, which insertRow accepts as an append.
    const QVector<BrumoObjItem> rows = list->items();
    int i = objectIndex + 1;
    while (i < rows.size() && rows.at(i).isDevice)
        ++i;
    return i;
}

bool Administration::insertObjectRow(BrumoObjList *list, const BrumoObjItem &row, int space, const QString &nodeName)
{
    if (!list)
        return false;
    if (space == InsertSpace::AtEnd)
        return insertRow(list, list->size(), row);
    if (space != InsertSpace::Before && space != InsertSpace::After)
        return false;
    const int node = indexOfObjectRow(list, nodeName);
    if (node < 0)
        return false;
    // Either place lies between two blocks, so no object is cut off from its devices. With rows A,
    // a1, B, b1 and node B, Before gives index 2 and After gives 4.
    return insertRow(list, space == InsertSpace::Before ? node : indexAfterDevices(list, node), row);
}

bool Administration::removeObjectWithDevices(BrumoObjList *list, const QString &name)
{
    const int index = indexOfObjectRow(list, name);
    if (index < 0)
        return false;
    list->remove_item(index);
    // The index stays put because each removal moves the next row into its place, and the size is
    // read anew each round. For A, a1, a2, B, index 0 holds a1, then a2, then B, where the loop
    // ends.
    while (index < list->size()) {
        const BrumoObjItem row = list->itemAt(index);
        if (!row.isDevice || row.dev_nameParent != name)
            break;
        list->remove_item(index);
    }
    return true;
}

void Administration::setRollUpForObject(BrumoObjList *list, const QString &nameObj, bool rollUp)
{
    if (!list)
        return;
    // Device rows are matched by their parent's name, not by position. rollUp goes into dev_show
    // unchanged, so true sets both to true, and matching rows are written back even if the value
    // was already the same.
    const QVector<BrumoObjItem> rows = list->items();
    for (int i = 0; i < rows.size(); ++i) {
        BrumoObjItem row = rows.at(i);
        if (!row.isDevice && row.name == nameObj)
            row.rollUp = rollUp;
        else if (row.isDevice && row.dev_nameParent == nameObj)
            row.dev_show = rollUp;
        else
            continue;
        list->setItem(i, row);
    }
}

QString Administration::manualPath(int code, const QString &folder)
{
    QString prefix;
    switch (code) {
    case 1:
        prefix = AppTexts::manualServerPrefix();
        break;
    case 2:
        prefix = AppTexts::manualModemPrefix();
        break;
    case 3:
        prefix = AppTexts::manualClientPrefix();
        break;
    case 4:
        prefix = AppTexts::licencePrefix();
        break;
    default:
        return QString();
    }

    const QDir dir(folder);
    // A missing folder yields no names and so an empty result. The sort ignores case, while the
    // prefix and suffix tests below respect it.
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        // For "a.pdf" the first hit is 1 and 5 - 4 = 1, so it fits; for "a.pdf.pdf" the hit is 1
        // but 9 - 4 = 5, so it does not. Testing at > 0 rejects a bare ".pdf" and also the -1 of a
        // miss, which would otherwise equal 3 - 4 for any three-character name.
        const int at = name.indexOf(kPdfSuffix);
        const bool pdf = at > 0 && at == name.size() - kPdfSuffix.size();
        if (pdf && name.startsWith(prefix))
            return dir.absoluteFilePath(name);
    }
    return QString();
}

bool Administration::openManual(int code)
{
    const QString path = manualPath(code);
    if (path.isEmpty())
        return false;
    // fromLocalFile builds a file URL from the path, so spaces and Cyrillic letters in the name
    // are not parsed as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
