/*
 * Builds the lists that the view tests look at and fills them with known rows. The constructor
 * makes one object per list, publish hands those same objects to the QML context, and the fill and
 * set methods then change them in place, so a view bound to a list name works on the rows a test
 * has just written. The methods that return maps copy rows out for QML to compare. The warning
 * record is a separate shared list that the message handler appends to and the fixture reads and
 * clears.
 */
#include "viewfixture.h"

#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "iec104taglist.h"
#include "logslist.h"
#include "rows.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>

QStringList &qmlWarningsSeen()
{
    // Created on first use and shared by every caller, so the message handler and the fixture see
    // the same record without depending on the order in which global objects are built.
    static QStringList seen;
    return seen;
}

// Each list has the fixture as its QObject parent, so the lists live exactly as long as the
// fixture and need no destructor here.
ViewFixture::ViewFixture(QObject *parent)
    : QObject(parent), mObjectsOnline(new BrumoObjList(this)), mObjectsOffline(new BrumoObjList(this)),
      mUsersOnline(new BrumoUserList(this)), mUsersOffline(new BrumoUserList(this)), mDates(new LogsList(this)),
      mLogLines(new LogsList(this)), mTags(new Iec104TagList(this))
{
}

void ViewFixture::publish(QQmlContext *context)
{
    // The context stores pointers, so publishing once per engine is enough: later fills reach the
    // views without another call. The fixture must outlive the engine's use of these names.
    context->setContextProperty(QStringLiteral("fixture"), this);
    context->setContextProperty(QStringLiteral("list_BrumoObject_online"), mObjectsOnline);
    context->setContextProperty(QStringLiteral("list_BrumoObject_offline"), mObjectsOffline);
    context->setContextProperty(QStringLiteral("list_BrumoUser_online"), mUsersOnline);
    context->setContextProperty(QStringLiteral("list_BrumoUser_offline"), mUsersOffline);
    context->setContextProperty(QStringLiteral("list_IecTagList"), mTags);
    context->setContextProperty(QStringLiteral("list_DatesLogs"), mDates);
    context->setContextProperty(QStringLiteral("list_LogsOnDate"), mLogLines);
}

void ViewFixture::clearAll()
{
    mObjectsOnline->remove_all();
    mObjectsOffline->remove_all();
    mUsersOnline->remove_all();
    mUsersOffline->remove_all();
    mDates->remove_all();
    mLogLines->remove_all();
    mTags->remove_all();
}

static BrumoObjItem objectRow(const QString &name, const QString &imei, const QString &port, int state, bool rollUp)
{
    BrumoObjItem item = rows::object(name, imei, port);
    item.state = state;
    item.rollUp = rollUp;
    // Only state 2 carries a login and full name, which makes it the row with a user attached.
    // They match the third account of fillUsers, which names ПС-1 in turn.
    if (state == 2) {
        item.login = QStringLiteral("ivanov");
        item.fio = QStringLiteral("Иванов Иван Иванович");
    }
    return item;
}

static BrumoObjItem deviceRow(const QString &parent, const QString &name, const QString &addr, bool show)
{
    return rows::device(name, parent, addr, show);
}

void ViewFixture::fillObjects()
{
    for (BrumoObjList *list : {mObjectsOnline, mObjectsOffline}) {
        list->remove_all();
        // Each device row directly follows its object, giving fixed indexes: 0 is ПС-1, 1 and 2
        // its devices, 3 is ПС-2, and 4 its device. Tests that address rows by index depend on
        // this order.
        list->push_back_item(
            objectRow(QStringLiteral("ПС-1"), QStringLiteral("356938035643809"), QStringLiteral("2404"), 2, true));
        list->push_back_item(deviceRow(QStringLiteral("ПС-1"), QStringLiteral("МР5"), QStringLiteral("1"), true));
        list->push_back_item(deviceRow(QStringLiteral("ПС-1"), QStringLiteral("МР7"), QStringLiteral("2"), false));
        list->push_back_item(
            objectRow(QStringLiteral("ПС-2"), QStringLiteral("356938035643810"), QStringLiteral("2405"), 0, false));
        list->push_back_item(deviceRow(QStringLiteral("ПС-2"), QStringLiteral("БМРЗ"), QStringLiteral("3"), false));
    }
}

void ViewFixture::fillUsers()
{
    for (BrumoUserList *list : {mUsersOnline, mUsersOffline}) {
        list->remove_all();
        const char *logins[] = {"petrov", "sidorov", "ivanov"};
        const char *names[] = {"Петров Пётр", "Сидоров Сидор", "Иванов Иван Иванович"};
        for (int i = 0; i < 3; ++i) {
            BrumoUserItem item =
                rows::user(QString::fromUtf8(logins[i]), QString::fromUtf8(names[i]), QByteArray(64, char(i)));
            // The loop index doubles as the state, so the accounts get states 0, 1 and 2, and only
            // the last one is given an object name. The digest is just 64 bytes of that same
            // index, which keeps the accounts distinct.
            item.applyState(i, i == 2 ? QStringLiteral("ПС-1") : QString());
            list->push_back_item(item);
        }
    }
}

void ViewFixture::fillTags(int count)
{
    mTags->remove_all();
    for (int i = 0; i < count; ++i) {
        tagIec104 tag;
        // The fields cycle at different lengths so that neighbouring rows differ. For i = 4 the
        // tag is T5 with register 0x14, IEC address 104, Modbus type 1, IEC type 4, useSpont off
        // and use on.
        tag.name = QStringLiteral("T%1").arg(i + 1);
        tag.addrModbusRTU = 0x10 + i;
        tag.addrIec104 = 100 + i;
        tag.typeModbusRTU = i % 3;
        tag.typeIec104 = i % 5;
        tag.useSpont = i % 2 == 1;
        tag.use = i % 2 == 0;
        mTags->push_back_item(tag);
    }
}

void ViewFixture::setDeviceShown(int index, bool show)
{
    // The row is a copy, so the change reaches the list only through setItem. The index counts
    // object and device rows together.
    BrumoObjItem item = mObjectsOnline->itemAt(index);
    item.dev_show = show;
    mObjectsOnline->setItem(index, item);
}

void ViewFixture::fillLogs(int days, int lines)
{
    // Rows are appended without emptying the lists first, so a second call adds to the earlier
    // rows. Days count down from the 20th: two days give 20.03.2026 and 19.03.2026, and the zero
    // padding turns 9 into 09.
    for (int i = 0; i < days; ++i)
        mDates->push_back_item(LogsItem{QStringLiteral("%1.03.2026").arg(20 - i, 2, 10, QLatin1Char('0')), QString()});
    // Newest first, as the Logs view gets them: "line <lines>" on top.
    for (int i = lines; i >= 1; --i)
        mLogLines->push_back_item(LogsItem{QStringLiteral("12:00:00.000"), QStringLiteral("line %1").arg(i)});
}

void ViewFixture::addNewLogLines(int count)
{
    const int first = mLogLines->size() + 1;
    QVector<LogsItem> rows;
    for (int i = first + count - 1; i >= first; --i)
        rows.append(LogsItem{QStringLiteral("12:00:01.000"), QStringLiteral("line %1").arg(i)});
    mLogLines->insert_front_items(rows);
}

void ViewFixture::setObjectName(bool online, int index, const QString &name)
{
    BrumoObjList *list = online ? mObjectsOnline : mObjectsOffline;
    BrumoObjItem item = list->itemAt(index);
    item.name = name;
    list->setItem(index, item);
}

int ViewFixture::objectCount(bool online) const
{
    return (online ? mObjectsOnline : mObjectsOffline)->size();
}

QVariantMap ViewFixture::objectAt(bool online, int index) const
{
    const BrumoObjItem item = (online ? mObjectsOnline : mObjectsOffline)->itemAt(index);
    return {{QStringLiteral("isDevice"), item.isDevice},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("dev_modbusAddr"), item.dev_modbusAddr},
            {QStringLiteral("dev_show"), item.dev_show},
            {QStringLiteral("rollUp"), item.rollUp}};
}

int ViewFixture::tagCount() const
{
    return mTags->size();
}

QVariantMap ViewFixture::tagAt(int index) const
{
    const tagIec104 tag = mTags->itemAt(index);
    // The last two keys differ from the field names: timeTag appears as timeTagIec104 and group as
    // groupIec104.
    return {{QStringLiteral("name"), tag.name},
            {QStringLiteral("addrDevModbusRTU"), tag.addrDevModbusRTU},
            {QStringLiteral("addrModbusRTU"), tag.addrModbusRTU},
            {QStringLiteral("typeModbusRTU"), tag.typeModbusRTU},
            {QStringLiteral("fixPointOrBit"), tag.fixPointOrBit},
            {QStringLiteral("addrIec104"), tag.addrIec104},
            {QStringLiteral("typeIec104"), tag.typeIec104},
            {QStringLiteral("useSpont"), tag.useSpont},
            {QStringLiteral("use"), tag.use},
            {QStringLiteral("timeTagIec104"), tag.timeTag},
            {QStringLiteral("groupIec104"), tag.group}};
}

QStringList ViewFixture::warnings() const
{
    return qmlWarningsSeen();
}

void ViewFixture::clearWarnings()
{
    // The handler goes back in front before the record is emptied, so warnings raised after this
    // call are recorded again.
    ensureWarningHandler();
    qmlWarningsSeen().clear();
}

QVariantMap ViewFixture::productJson() const
{
    QFile file(QStringLiteral(BRUMO_SOURCE_DIR "/docs/manuals/product.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that cannot be opened, does not parse or holds no object gives an empty map, so a
    // test should check for the keys it needs.
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}
