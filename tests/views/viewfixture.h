#pragma once
// What the view tests need besides the fake MainCode: the real list objects
// published under the context-property names of the window, ways to fill and
// read them from QML, the QML warnings seen so far, and the product details
// file of the manuals.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class BrumoObjList;
class BrumoUserList;
class LogsList;
class Iec104TagList;
class QQmlContext;

class ViewFixture : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ViewFixture)
public:
    explicit ViewFixture(QObject *parent = nullptr);

    // Publishes the lists under the names the views use.
    void publish(QQmlContext *context);

    // Empties every list.
    Q_INVOKABLE void clearAll();
    // Two objects with devices in the online and offline object lists; the
    // first object has a user attached, one device shown and one hidden.
    Q_INVOKABLE void fillObjects();
    // Three accounts in the online and offline user lists (states 0, 1, 2).
    Q_INVOKABLE void fillUsers();
    // count tags T1..Tn in the tag list, registers 0x10, 0x11, ...
    Q_INVOKABLE void fillTags(int count);

    // Shows or hides a device row of the online list, as a roll-up does.
    Q_INVOKABLE void setDeviceShown(int index, bool show);
    // days rows in the days list; lines event lines "line 1".."line n",
    // newest (highest number) first.
    Q_INVOKABLE void fillLogs(int days, int lines);
    // count new lines on top of the day's lines, as the auto refresh adds them.
    Q_INVOKABLE void addNewLogLines(int count);
    // Renames a row (as a device still without a name) and announces it.
    Q_INVOKABLE void setObjectName(bool online, int index, const QString &name);

    Q_INVOKABLE int objectCount(bool online) const;
    Q_INVOKABLE QVariantMap objectAt(bool online, int index) const;
    Q_INVOKABLE int tagCount() const;
    Q_INVOKABLE QVariantMap tagAt(int index) const;

    // QML warnings caught by the test's message handler; clearing also puts
    // the handler back in front of Qt Test's.
    Q_INVOKABLE QStringList warnings() const;
    Q_INVOKABLE void clearWarnings();

    // docs/manuals/product.json of the source tree, as an object.
    Q_INVOKABLE QVariantMap productJson() const;

private:
    BrumoObjList *mObjectsOnline;
    BrumoObjList *mObjectsOffline;
    BrumoUserList *mUsersOnline;
    BrumoUserList *mUsersOffline;
    LogsList *mDates;
    LogsList *mLogLines;
    Iec104TagList *mTags;
};

// The message handler's record of QML warnings, shared with the fixture.
QStringList &qmlWarningsSeen();
// Puts the recording message handler in front of the current one.
void ensureWarningHandler();
