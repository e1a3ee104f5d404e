/*
 * Stands in for the application object behind the views: most qml_ operations append their name
 * and arguments to one call list, then answer from a member that a test can set, with no real work
 * behind them. A test reads the list back whole or filtered by name through callsOf(). A few
 * operations also change state that a later query returns, such as the stored ports. reset() holds
 * the default answers and runs from the constructor, so a new object and a reset one answer alike.
 */
#include "fakemaincode.h"

#include <QVariantMap>

FakeMainCode::FakeMainCode(QObject *parent) : QObject(parent)
{
    // Nothing can be connected yet, so the signal reset() emits at its end reaches nobody here.
    // The call matters for the answers that have no initial value in the class.
    reset();
}

// Like the four setters after it, this stores first and emits second, so a handler reads the new
// value. There is no comparison with the old one: writing an equal value still notifies, and a
// handler that always writes the property back would recurse.
void FakeMainCode::setTitleProg(const QString &value)
{
    mTitleProg = value;
    emit titleProgChanged();
}

void FakeMainCode::setBRUMOServerIsRun(bool value)
{
    mServerIsRun = value;
    emit BRUMOServerIsRunChanged();
}

void FakeMainCode::setCurSection(qint32 value)
{
    mCurSection = value;
    emit curSectionChanged();
}

void FakeMainCode::setWait(bool value)
{
    mWait = value;
    emit waitChanged();
}

void FakeMainCode::setCurrentDateLogs(const QString &value)
{
    mCurrentDateLogs = value;
    emit currentDateLogsChanged();
}

QVariantList FakeMainCode::callsOf(const QString &name) const
{
    QVariantList result;
    for (const QVariant &call : mCalls) {
        const QVariantMap map = call.toMap();
        // The explicit QVariant keeps an argument list as one element; appending the bare list
        // would splice its items into the result. Two recorded calls with "1" and "2" thus give
        // [["1"], ["2"]], and a call without arguments still adds an empty list, so the result's
        // size is the number of calls.
        if (map.value(QStringLiteral("name")).toString() == name)
            result.append(QVariant(map.value(QStringLiteral("args")).toList()));
    }
    return result;
}

// Title, section, wait flag, log date and configuration errors are left as they are; a test that
// changed them has to restore them itself.
void FakeMainCode::reset()
{
    mCalls.clear();
    mStoredPortModem = QStringLiteral("5000");
    mStoredPortUser = QStringLiteral("5001");
    mFilesTags = QStringList{QStringLiteral("ПС-1.io"), QStringLiteral("ПС-2.io")};
    mTagNames = QStringList{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")};
    mResultCreateFile.clear();
    mResultAddTag = true;
    mResultCsv.clear();
    mSettingsUnapplied = false;
    mTagsUnsaved = false;
    mResultAddObject.clear();
    mResultAddDevice.clear();
    mResultAddUser.clear();
    // Numbers are held as text here, so a view that compares or calculates with them gets strings.
    mSettingsIec104 = QVariantMap{{"commonAddress", "1"},
                                  {"k", "12"},
                                  {"w", "8"},
                                  {"t1", "15"},
                                  {"t2", "10"},
                                  {"t3", "20"},
                                  {"allowedMasters", ""},
                                  {"redundancyGroups", ""},
                                  {"tlsCertificate", ""},
                                  {"tlsPrivateKey", ""},
                                  {"tlsCaCertificates", ""}};
    mResultSettingsIec104.clear();
    // Goes through the setter so that bound views are notified even if the value was already true.
    // It comes last: a directly connected handler runs inside this call and sees the defaults in
    // place, and an operation it calls is recorded after the list was cleared.
    setBRUMOServerIsRun(true);
}

// Arguments keep the order of the operation's parameters, and tests pick them by index. The name
// is plain text that nothing checks against the slot, so renaming a slot means changing its string
// as well.
void FakeMainCode::record(const char *name, const QVariantList &args)
{
    QVariantMap call;
    call.insert(QStringLiteral("name"), QString::fromLatin1(name));
    call.insert(QStringLiteral("args"), args);
    mCalls.append(call);
}

QString FakeMainCode::qml_getCurPath()
{
    record("qml_getCurPath");
    return QString();
}

void FakeMainCode::qml_openFile(int code)
{
    record("qml_openFile", {code});
}

// Starting and stopping leave BRUMOServerIsRun alone. A test that wants the view to see the change
// sets that property itself.
void FakeMainCode::qml_startServer()
{
    record("qml_startServer");
}

void FakeMainCode::qml_stopServer()
{
    record("qml_stopServer");
}

void FakeMainCode::qml_disconnectUser(const QString &login)
{
    record("qml_disconnectUser", {login});
}

// Only records the request; the curSection property keeps its value until setCurSection() is
// called.
void FakeMainCode::qml_setCurSection(int cur)
{
    record("qml_setCurSection", {cur});
}

// The stored port is what qml_getPortModem() returns next: "5000" after a reset, "6000" after a
// call with "6000". The text is kept unchecked.
void FakeMainCode::qml_setPortModem(const QString &port)
{
    record("qml_setPortModem", {port});
    mStoredPortModem = port;
}

void FakeMainCode::qml_setPortUser(const QString &port)
{
    record("qml_setPortUser", {port});
    mStoredPortUser = port;
}

QString FakeMainCode::qml_getPortModem()
{
    record("qml_getPortModem");
    return mStoredPortModem;
}

QString FakeMainCode::qml_getPortUser()
{
    record("qml_getPortUser");
    return mStoredPortUser;
}

QStringList FakeMainCode::qml_getListFilesTagsIec104_io()
{
    record("qml_getListFilesTagsIec104_io");
    return mFilesTags;
}

// Recorded under the same name as the overload without a parameter; the two differ in callsOf() by
// one argument against none. The text goes into a copy, so mFilesTags stays as set: with the two
// default files, "x" gives three entries and an empty text gives two.
QStringList FakeMainCode::qml_getListFilesTagsIec104_io(const QString &addFirstText)
{
    record("qml_getListFilesTagsIec104_io", {addFirstText});
    QStringList result = mFilesTags;
    if (!addFirstText.isEmpty())
        result.prepend(addFirstText);
    return result;
}

QStringList FakeMainCode::qml_getAllTagIec104()
{
    record("qml_getAllTagIec104");
    return mTagNames;
}

QString FakeMainCode::qml_createFileTagsIec104(const QString &nameFile)
{
    record("qml_createFileTagsIec104", {nameFile});
    return mResultCreateFile;
}

void FakeMainCode::qml_setCurFileTagsIec104(const QString &nameFile, bool io_file)
{
    record("qml_setCurFileTagsIec104", {nameFile, io_file});
}

void FakeMainCode::qml_saveFileTagsIec104(const QString &nameFile, bool io_file)
{
    record("qml_saveFileTagsIec104", {nameFile, io_file});
}

void FakeMainCode::qml_delFileTagsIec104(const QString &nameFile)
{
    record("qml_delFileTagsIec104", {nameFile});
}

void FakeMainCode::qml_useAllTagsIec104()
{
    record("qml_useAllTagsIec104");
}

bool FakeMainCode::qml_addTag(const QString &nameTag)
{
    record("qml_addTag", {nameTag});
    return mResultAddTag;
}

// Succeeds whatever the names are and leaves mTagNames in its old order, as qml_delTag() leaves it
// at its old length. A view that reloads the tags gets the same list again.
bool FakeMainCode::qml_moveTag(int modeMove, const QString &nameMoveTag, const QString &nameTagForMove)
{
    record("qml_moveTag", {modeMove, nameMoveTag, nameTagForMove});
    return true;
}

bool FakeMainCode::qml_delTag(const QString &nameTag)
{
    record("qml_delTag", {nameTag});
    return true;
}

QString FakeMainCode::qml_importCsvTagsIec104(const QString &path)
{
    record("qml_importCsvTagsIec104", {path});
    return mResultCsv;
}

QString FakeMainCode::qml_exportCsvTagsIec104(const QString &path)
{
    record("qml_exportCsvTagsIec104", {path});
    return mResultCsv;
}

QString FakeMainCode::qml_addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104,
                                    const QString &fileTags, int space, const QString &nodeName)
{
    record("qml_addObject", {name, modemIMEI, tcpPortIec104, fileTags, space, nodeName});
    return mResultAddObject;
}

void FakeMainCode::qml_delObject(const QString &name)
{
    record("qml_delObject", {name});
}

QString FakeMainCode::qml_addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr)
{
    record("qml_addDeviceInObject", {nameObj, name, modbusAddr});
    return mResultAddDevice;
}

QVariantMap FakeMainCode::qml_getSettingsIec104(const QString &nameObj)
{
    record("qml_getSettingsIec104", {nameObj});
    return mSettingsIec104;
}

// The map is kept only in the recorded call, as the second argument. qml_getSettingsIec104() goes
// on returning mSettingsIec104, for whichever object is named.
QString FakeMainCode::qml_setSettingsIec104(const QString &nameObj, const QVariantMap &settings)
{
    record("qml_setSettingsIec104", {nameObj, settings});
    return mResultSettingsIec104;
}

void FakeMainCode::qml_delDeviceInObject(const QString &nameObj, const QString &name)
{
    record("qml_delDeviceInObject", {nameObj, name});
}

void FakeMainCode::qml_setLogDate(const QString &date)
{
    record("qml_setLogDate", {date});
}

QString FakeMainCode::qml_addUser(const QString &login, const QString &password, const QString &FIO)
{
    record("qml_addUser", {login, password, FIO});
    return mResultAddUser;
}

void FakeMainCode::qml_delUser(const QString &login)
{
    record("qml_delUser", {login});
}

// Does not lower mSettingsUnapplied, unlike qml_discardSettings(); a test that needs it lowered
// after applying writes the property.
void FakeMainCode::qml_pushButtonApplySettings()
{
    record("qml_pushButtonApplySettings");
}

// Leaves no entry in the call list, so a view may ask as often as it likes without disturbing a
// test that counts calls. The same holds for qml_tagsUnsaved().
bool FakeMainCode::qml_settingsUnapplied()
{
    return mSettingsUnapplied;
}

void FakeMainCode::qml_discardSettings()
{
    record("qml_discardSettings");
    mSettingsUnapplied = false;
}

// One flag serves all files, but an empty name, meaning no file is given, answers false even while
// the flag is set.
bool FakeMainCode::qml_tagsUnsaved(const QString &nameFile, bool io_file)
{
    Q_UNUSED(io_file)
    return mTagsUnsaved && !nameFile.isEmpty();
}

void FakeMainCode::qml_setRollUpForObject(const QString &nameObj, bool rollUp, bool online)
{
    record("qml_setRollUpForObject", {nameObj, rollUp, online});
}
