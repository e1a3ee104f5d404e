/*
 * Declares a QObject that views can use in place of the real one, reached by name through
 * properties, invokable methods and slots. A test writes the answer properties, lets the view act,
 * then inspects the recorded calls. State shown by the view has notify signals, while the answers
 * are simply read when an operation runs. Recorded calls and answers live in the same object, so
 * one used for several tests carries both over until reset() is called.
 */
#pragma once
// Stand-in for MainCode in the view tests: the same properties and qml_
// operations with the same signatures, recording every call, answering with
// values a test sets beforehand and touching no file.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The answer properties have no NOTIFY signal, so changing one does not refresh a binding that has
// already read it; the new value shows at the next call of the matching operation. QML and the
// property system find these members by their text names, so a renamed property or slot still
// compiles here and fails only at run time.
class FakeMainCode : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FakeMainCode)
    Q_PROPERTY(QString titleProg READ titleProg WRITE setTitleProg NOTIFY titleProgChanged)
    Q_PROPERTY(bool BRUMOServerIsRun READ BRUMOServerIsRun WRITE setBRUMOServerIsRun NOTIFY BRUMOServerIsRunChanged)
    Q_PROPERTY(qint32 curSection READ curSection WRITE setCurSection NOTIFY curSectionChanged)
    Q_PROPERTY(bool wait READ wait WRITE setWait NOTIFY waitChanged)
    Q_PROPERTY(QString currentDateLogs READ currentDateLogs WRITE setCurrentDateLogs NOTIFY currentDateLogsChanged)
    Q_PROPERTY(QString configErrors MEMBER mConfigErrors NOTIFY configErrorsChanged)

    // Answers the fake gives; a test sets them before it acts.
    Q_PROPERTY(QString storedPortModem MEMBER mStoredPortModem)
    Q_PROPERTY(QString storedPortUser MEMBER mStoredPortUser)
    Q_PROPERTY(QStringList filesTags MEMBER mFilesTags)
    Q_PROPERTY(QStringList tagNames MEMBER mTagNames)
    Q_PROPERTY(QString resultCreateFile MEMBER mResultCreateFile)
    Q_PROPERTY(bool resultAddTag MEMBER mResultAddTag)
    Q_PROPERTY(QString resultCsv MEMBER mResultCsv)
    Q_PROPERTY(QString resultAddObject MEMBER mResultAddObject)
    Q_PROPERTY(QString resultAddDevice MEMBER mResultAddDevice)
    Q_PROPERTY(QString resultAddUser MEMBER mResultAddUser)
    Q_PROPERTY(QVariantMap settingsIec104 MEMBER mSettingsIec104)
    Q_PROPERTY(QString resultSettingsIec104 MEMBER mResultSettingsIec104)
    Q_PROPERTY(bool settingsUnapplied MEMBER mSettingsUnapplied)
    Q_PROPERTY(bool tagsUnsaved MEMBER mTagsUnsaved)

public:
    explicit FakeMainCode(QObject *parent = nullptr);

    QString titleProg() const { return mTitleProg; }
    void setTitleProg(const QString &value);
    bool BRUMOServerIsRun() const { return mServerIsRun; }
    void setBRUMOServerIsRun(bool value);
    // Read by bindings and changed only through setCurSection(); the slot qml_setCurSection()
    // merely records.
    qint32 curSection() const { return mCurSection; }
    void setCurSection(qint32 value);
    bool wait() const { return mWait; }
    void setWait(bool value);
    QString currentDateLogs() const { return mCurrentDateLogs; }
    void setCurrentDateLogs(const QString &value);

    // Recorded calls, oldest first: each a map with "name" and "args".
    Q_INVOKABLE QVariantList calls() const { return mCalls; }
    // The argument lists of the calls of one operation, oldest first.
    Q_INVOKABLE QVariantList callsOf(const QString &name) const;
    // Forgets the calls and puts every answer back to its default.
    Q_INVOKABLE void reset();

signals:
    void titleProgChanged();
    void BRUMOServerIsRunChanged();
    void curSectionChanged();
    void waitChanged();
    void currentDateLogsChanged();
    // Emitted by the code moc generates for the MEMBER property, and only when a write through the
    // property changes the value. Assigning mConfigErrors directly in C++ would notify nobody.
    void configErrorsChanged();

public slots:
    QString qml_getCurPath();
    void qml_openFile(int code);
    void qml_startServer();
    void qml_stopServer();
    void qml_disconnectUser(const QString &login);
    void qml_setCurSection(int cur);
    void qml_setPortModem(const QString &port);
    void qml_setPortUser(const QString &port);
    QString qml_getPortModem();
    QString qml_getPortUser();
    QStringList qml_getListFilesTagsIec104_io();
    // A separate overload rather than a default argument, so the recorded arguments show which
    // form the view called.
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
    // Import and export both answer with mResultCsv, so a test that needs different answers has to
    // change it between the two calls.
    QString qml_importCsvTagsIec104(const QString &path);
    QString qml_exportCsvTagsIec104(const QString &path);
    // The recorded argument list follows this order, counted from zero: the port is at index 2,
    // the tag file at 3 and the node name at 5. Inserting a parameter shifts the indexes that
    // tests rely on.
    QString qml_addObject(const QString &name, const QString &modemIMEI, int tcpPortIec104, const QString &fileTags,
                          int space, const QString &nodeName);
    void qml_delObject(const QString &name);
    QString qml_addDeviceInObject(const QString &nameObj, const QString &name, const QString &modbusAddr);
    void qml_delDeviceInObject(const QString &nameObj, const QString &name);
    QVariantMap qml_getSettingsIec104(const QString &nameObj);
    QString qml_setSettingsIec104(const QString &nameObj, const QVariantMap &settings);
    void qml_setLogDate(const QString &date);
    QString qml_addUser(const QString &login, const QString &password, const QString &FIO);
    void qml_delUser(const QString &login);
    void qml_pushButtonApplySettings();
    // This and qml_tagsUnsaved() are the two slots that are not recorded; a test sees their effect
    // only through what the view does with the answer.
    bool qml_settingsUnapplied();
    void qml_discardSettings();
    bool qml_tagsUnsaved(const QString &nameFile, bool io_file);
    void qml_setRollUpForObject(const QString &nameObj, bool rollUp, bool online);

private:
    // The empty default serves operations without parameters, whose entry still carries an "args"
    // list, so readers need no special case.
    void record(const char *name, const QVariantList &args = {});

    // This member, the section, the wait flag, the log date and the configuration errors take
    // their start values here alone, because reset() does not touch them.
    QString mTitleProg = QStringLiteral("БРУМО-СЕРВЕР");
    bool mServerIsRun = true;
    qint32 mCurSection = 0;
    bool mWait = false;
    QString mCurrentDateLogs;
    QString mConfigErrors;

    // From here down to the flags, reset() sets the values again while the object is being
    // constructed. An initial value changed only in this class, such as that of mResultAddTag, is
    // therefore overwritten before a test can see it; the default to change is the one in reset().
    QString mStoredPortModem;
    QString mStoredPortUser;
    QStringList mFilesTags;
    QStringList mTagNames;
    QString mResultCreateFile;
    bool mResultAddTag = true;
    QString mResultCsv;
    QString mResultAddObject;
    QString mResultAddDevice;
    QString mResultAddUser;
    // Returned whole, so a test that assigns its own map replaces all the default keys and has to
    // supply each one the view reads.
    QVariantMap mSettingsIec104;
    QString mResultSettingsIec104;
    bool mSettingsUnapplied = false;
    bool mTagsUnsaved = false;

    // Grows until reset(). calls() returns it by value, so a list taken earlier does not show
    // later calls.
    QVariantList mCalls;
};
