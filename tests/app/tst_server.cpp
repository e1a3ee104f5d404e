// The server core of MainCode in process: start and stop with live
// connections, listeners that cannot listen, the routing between modems,
// users and objects, the connect check running beside the routing, and the
// settings sections with the tag rows. Modems are emulated modems, users
// speak the user protocol over QWebSocket, all on 127.0.0.1.

#include "../iec104/iecmaster.h"
#include "../iec104/testpki.h"
#include "../user/userlinkfixture.h"
#include "accounts.h"
#include "brumoobject.h"
#include "bytes.h"
#include "emulatedmodem.h"
#include "maincode.h"
#include "modbusdevicesim.h"
#include "registration.h"
#include "socketthread.h"
#include "trafficcounters.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {
const QString kImeiA = QStringLiteral("356938035643809");
const QString kImeiB = QStringLiteral("356938035643810");
const QString kObjA = QStringLiteral("Подстанция Северная");
const QString kObjB = QStringLiteral("Подстанция Южная");
const QString kBusy = QStringLiteral("Объект занят или не в сети");
const QString kDenied = QStringLiteral("Доступ не предоставлен");

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QString password(const QString &login)
{
    return QStringLiteral("Пароль-") + login;
}

QByteArray digest(const QString &login)
{
    return passwordDigest(password(login));
}

QJsonObject tagEntry(const QString &name, int reg, int ioa)
{
    QJsonObject tag;
    tag.insert(QStringLiteral("tags"), name);
    tag.insert(QStringLiteral("addrDevModbusRTU"), 1);
    tag.insert(QStringLiteral("addrModbusRTU"), reg);
    tag.insert(QStringLiteral("typeValueModbusRTU"), 1);
    tag.insert(QStringLiteral("fixPointOrBit"), 0);
    tag.insert(QStringLiteral("addrIec104"), ioa);
    tag.insert(QStringLiteral("typeTagIec104"), 1);
    tag.insert(QStringLiteral("useSpont"), true);
    tag.insert(QStringLiteral("useTag"), true);
    return tag;
}

// Two polled registers of device 1 (an IEC 104 server without tags does
// not start).
QJsonArray defaultTags()
{
    return {tagEntry(QStringLiteral("U"), 0, 100), tagEntry(QStringLiteral("I"), 1, 101)};
}

struct ObjectConfig
{
    QString name;
    QString imei;
    quint16 iecPort = 0;
    QJsonArray tags = defaultTags();
    QJsonObject settings = {}; // "obj_settingsIec104", written when not empty
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void writeConfig(quint16 modemPort, quint16 userPort, const QList<ObjectConfig> &objects, const QStringList &logins)
{
    QVERIFY(QDir().mkpath(QStringLiteral("Config")));
    writeFile(QStringLiteral("Config/Other"),
              QStringLiteral("[General]\nportModem=%1\nportUser=%2\n").arg(modemPort).arg(userPort).toUtf8());
    QJsonArray objectArray;
    for (const ObjectConfig &config : objects) {
        QJsonObject device;
        device.insert(QStringLiteral("isDevice"), true);
        device.insert(QStringLiteral("name"), QStringLiteral("Терминал 1"));
        device.insert(QStringLiteral("obj_modemIMEI"), QString());
        device.insert(QStringLiteral("obj_portIec104"), QString());
        device.insert(QStringLiteral("obj_tagsIec104"), QJsonArray());
        device.insert(QStringLiteral("dev_show"), false);
        device.insert(QStringLiteral("dev_nameParent"), config.name);
        device.insert(QStringLiteral("dev_modbusAddr"), QStringLiteral("1"));
        QJsonObject object;
        object.insert(QStringLiteral("isDevice"), false);
        object.insert(QStringLiteral("name"), config.name);
        object.insert(QStringLiteral("obj_modemIMEI"), config.imei);
        object.insert(QStringLiteral("obj_portIec104"), QString::number(config.iecPort));
        object.insert(QStringLiteral("obj_tagsIec104"), config.tags);
        object.insert(QStringLiteral("dev_show"), false);
        object.insert(QStringLiteral("dev_nameParent"), QString());
        object.insert(QStringLiteral("dev_modbusAddr"), QString());
        object.insert(QStringLiteral("devices"), QJsonArray{device});
        if (!config.settings.isEmpty())
            object.insert(QStringLiteral("obj_settingsIec104"), config.settings);
        objectArray.append(object);
    }
    writeFile(QStringLiteral("Config/Objects"), QJsonDocument(objectArray).toJson());
    QJsonArray userArray;
    for (const QString &login : logins) {
        QJsonObject user;
        user.insert(QStringLiteral("login"), login);
        user.insert(QStringLiteral("password"), bytesToLatin1(digest(login)));
        user.insert(QStringLiteral("FIO"), QStringLiteral("ФИО ") + login);
        userArray.append(user);
    }
    writeFile(QStringLiteral("Config/Users"), QJsonDocument(userArray).toJson());
}

QString eventLog()
{
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    QFile file(QStringLiteral("Logs/%1/MainLogs/log_%1_main.txt").arg(day));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool logHas(const QString &text, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return eventLog().contains(text); }, timeoutMs);
}

BrumoObjItem objectRow(MainCode &mc, const QString &name)
{
    for (const BrumoObjItem &row : mc.listObjectOnline()->items()) {
        if (!row.isDevice && row.name == name)
            return row;
    }
    return BrumoObjItem();
}

BrumoUserItem userRow(MainCode &mc, const QString &login)
{
    for (const BrumoUserItem &row : mc.listUserOnline()->items()) {
        if (row.login == login)
            return row;
    }
    return BrumoUserItem();
}

bool waitObjectState(MainCode &mc, const QString &name, int state, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return objectRow(mc, name).state == state; }, timeoutMs);
}

// True when a connect to port on 127.0.0.1 is refused (nothing listens).
bool refused(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool settled = QTest::qWaitFor(
        [&] {
            return socket.state() != QAbstractSocket::ConnectingState &&
                   socket.state() != QAbstractSocket::HostLookupState;
        },
        5000);
    return settled && socket.state() == QAbstractSocket::UnconnectedState &&
           socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// An IEC 104 client: STARTDT act answered by STARTDT con.
const QByteArray kStartDtAct = QByteArray::fromHex("680407000000");
const QByteArray kStartDtCon = QByteArray::fromHex("68040b000000");

bool iecStarted(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000))
        return false;
    socket.write(kStartDtAct);
    QByteArray received;
    const bool answered = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return received.size() >= kStartDtCon.size();
        },
        3000);
    return answered && received.startsWith(kStartDtCon);
}

// The object's IEC 104 port serves (the server starts in its own thread).
bool iecServes(quint16 port, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] {
            QTcpSocket socket;
            return iecStarted(socket, port);
        },
        timeoutMs);
}

// A logged-in user of the server's user port.
struct User : TestUserClient
{
    bool logIn(quint16 port, const QString &login)
    {
        return handshake(port, QByteArray("0123456789abcdef")) &&
               TestUserClient::login(login, digest(login)) == QLatin1String(UserProtocol::AnswerOk);
    }
    void requestAttach(const QString &name)
    {
        send(UserMessage::textMessage(QString::fromLatin1(UserProtocol::OpConnectToObj), name, key));
    }
    QString attach(const QString &name, int timeoutMs = 5000)
    {
        requestAttach(name);
        return answerText(QStringLiteral("connectToObj_answer"), timeoutMs);
    }
    QByteArray transfer(const QByteArray &frame, int timeoutMs = 5000)
    {
        send(UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpTransfer), frame, key));
        const QJsonObject answer = nextObject(timeoutMs);
        if (UserMessage::op(answer) != QLatin1String(UserProtocol::OpTransfer))
            return QByteArray();
        return xorWithKey(UserMessage::dataBytes(answer), key);
    }
};

// Read holding register 3 of device 1 (a register that does not drift).
QByteArray readRequest()
{
    return appendModbusCrc(QByteArray::fromHex("010300030001"));
}

// Read holding registers 3 and 4 of device 1: an answer of another length.
QByteArray otherReadRequest()
{
    return appendModbusCrc(QByteArray::fromHex("010300030002"));
}

QByteArray transferMessage(const User &user, const QByteArray &frame)
{
    return UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpTransfer), frame, user.key);
}

// The received messages of kind op, removed from the user's queue; the
// others stay in order.
QList<QJsonObject> takeMessages(TestUserClient &user, const QString &op)
{
    QList<QJsonObject> taken;
    QList<QByteArray> rest;
    for (const QByteArray &message : qAsConst(user.messages)) {
        const QJsonObject object = UserMessage::parse(message);
        if (UserMessage::op(object) == op)
            taken.append(object);
        else
            rest.append(message);
    }
    user.messages = rest;
    return taken;
}

// What the process holds: threads, open descriptors, resident memory.
struct ProcessResources
{
    int threads = 0;
    int descriptors = 0;
    qint64 rssBytes = 0;
};

ProcessResources processResources()
{
    ProcessResources r;
    r.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    r.descriptors = int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly))
        r.rssBytes = statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
    return r;
}

std::unique_ptr<EmulatedModem> startModem(const QString &imei, quint16 port)
{
    auto modem = std::make_unique<EmulatedModem>(imei.toLatin1(), ModbusDeviceSim::builtIn());
    modem->connectToServer(QStringLiteral("127.0.0.1"), port);
    return modem;
}
} // namespace

class tst_Server : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stopAndStartWithLiveConnections();
    void stopWhileTrafficFlows();
    void stopEndsTheObjectsServersTogether();
    void portInUseIsLogged();
    void twoUsersOneObject();
    void refusedLoginDoesNotStayAttached();
    void unknownImeiIsDisconnected_data();
    void unknownImeiIsDisconnected();
    void intruderCannotTakeObjectOffline_data();
    void intruderCannotTakeObjectOffline();
    void startRaisesOpenFileLimit();
    void connectCheckLeavesRoutingFree();
    void settingsSectionsAndObjectTags();
    void iecServerBackAfterModemReconnect();
    void failedIecCommandIsLogged();
    void iecTlsRefusalsAndUnusableSettingsLogged();
    void healthPageFollowsStopAndStart();
    void configProblemsAtStartAndApply();
    void lateAnswerReachesOnlyTheUserWhoAsked_data();
    void lateAnswerReachesOnlyTheUserWhoAsked();
    void modemReplacedAnswersEachRequestOnce();
    void userDetachesOnlyHimself();
    void concurrentAttachesGetOneAnswerEach_data();
    void concurrentAttachesGetOneAnswerEach();
    void everyRequestGetsItsAnswer();
    void pipelinedTransfersAnsweredInOrderOrClosed();
    void grantedCheckRechecksAttachment();
    void failedLoginsSlowedAndLogged();
    void slowedAddressGainsNothingFromMoreConnections();
    void hundredStartsAndStopsLeaveNothingBehind();
    void pollsGoOnWhileGuiThreadIsHeld();

private:
    QString mOldDir;
    std::unique_ptr<QTemporaryDir> mDir;
    quint16 mModemPort = 0;
    quint16 mUserPort = 0;
    quint16 mIecPortA = 0;
    quint16 mIecPortB = 0;
};

void tst_Server::initTestCase()
{
    registerBrumoTypes();
    mOldDir = QDir::currentPath();
}

void tst_Server::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    QVERIFY(QDir::setCurrent(mDir->path()));
    mModemPort = freePort();
    mUserPort = freePort();
    mIecPortA = freePort();
    mIecPortB = freePort();
    QVERIFY(mModemPort && mUserPort && mIecPortA && mIecPortB);
}

void tst_Server::cleanup()
{
    QDir::setCurrent(mOldDir);
    mDir.reset();
}

void tst_Server::stopAndStartWithLiveConnections()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    auto mc = std::make_unique<MainCode>(nullptr);
    QVERIFY(mc->BRUMOServerIsRun());
    QCOMPARE(mc->modemListenPort(), mModemPort);
    QVERIFY(QTest::qWaitFor([&] { return mc->userListenPort() == mUserPort; }, 5000));
    QCOMPARE(mc->runningObjectNames(), QStringList{kObjA});

    // A modem online, its IEC 104 port served, a user attached.
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(*mc, kObjA, 1));
    QVERIFY(iecServes(mIecPortA));
    QTcpSocket iec;
    QVERIFY(iecStarted(iec, mIecPortA));
    User anna;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(*mc, kObjA, 2));
    QCOMPARE(anna.transfer(readRequest()), ModbusDeviceSim::builtIn().answer(readRequest()));

    QSignalSpy modemClosed(modem.get(), &EmulatedModem::connectionClosed);
    QSignalSpy iecClosed(&iec, &QTcpSocket::disconnected);
    mc->qml_stopServer();
    QVERIFY(!mc->BRUMOServerIsRun());
    QCOMPARE(mc->modemListenPort(), quint16(0));
    QCOMPARE(mc->userListenPort(), quint16(0));
    QVERIFY(mc->runningObjectNames().isEmpty());
    QVERIFY(eventLog().contains(QStringLiteral("Stop Server - ok")));

    // Every peer sees its connection closed; no port listens.
    QVERIFY(QTest::qWaitFor([&] { return modemClosed.count() > 0; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return anna.disconnected; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return iecClosed.count() > 0; }, 5000));
    QVERIFY(refused(mModemPort));
    QVERIFY(refused(mUserPort));
    QVERIFY(refused(mIecPortA));

    // A second stop does nothing: no log line, no property change.
    const int stopLines = eventLog().count(QStringLiteral("Stop Server"));
    QSignalSpy runChanged(mc.get(), &MainCode::BRUMOServerIsRunChanged);
    mc->qml_stopServer();
    QCOMPARE(eventLog().count(QStringLiteral("Stop Server")), stopLines);
    QCOMPARE(runChanged.count(), 0);

    // Start again: everything works as before.
    mc->qml_startServer();
    QVERIFY(mc->BRUMOServerIsRun());
    QCOMPARE(mc->modemListenPort(), mModemPort);
    QVERIFY(QTest::qWaitFor([&] { return mc->userListenPort() == mUserPort; }, 5000));
    QCOMPARE(objectRow(*mc, kObjA).state, 0);
    modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(*mc, kObjA, 1));
    QVERIFY(iecServes(mIecPortA));
    User again;
    QVERIFY(again.logIn(mUserPort, QStringLiteral("anna")));
    QCOMPARE(again.attach(kObjA), QStringLiteral("ok"));
    QCOMPARE(again.transfer(readRequest()), ModbusDeviceSim::builtIn().answer(readRequest()));

    // Stop, then destruction of the stopped server touches nothing.
    mc->qml_stopServer();
    QVERIFY(QTest::qWaitFor([&] { return again.disconnected; }, 5000));
    const int lines = eventLog().count(QLatin1Char('\n'));
    mc.reset();
    QCOMPARE(eventLog().count(QLatin1Char('\n')), lines);
}

void tst_Server::stopEndsTheObjectsServersTogether()
{
    // Every online object's IEC 104 server pauses after stopping its
    // library (500 ms). A stop with thousands of objects online ends them
    // together: one after the other it would hold the window (and a service
    // stop) for half a second per object. One after the other, these eight
    // could not end in less than eight pauses.
    constexpr int kObjects = 8;
    constexpr int kStopPauseMs = 500;
    QList<ObjectConfig> objects;
    for (int i = 0; i < kObjects; ++i) {
        const quint16 iecPort = freePort();
        QVERIFY(iecPort);
        objects.append({QStringLiteral("Объект %1").arg(i), QString::number(356938035643900LL + i), iecPort});
    }
    writeConfig(mModemPort, mUserPort, objects, {});
    MainCode mc(nullptr);
    std::vector<std::unique_ptr<EmulatedModem>> modems;
    for (const ObjectConfig &object : qAsConst(objects))
        modems.push_back(startModem(object.imei, mModemPort));
    for (const ObjectConfig &object : qAsConst(objects)) {
        QVERIFY(waitObjectState(mc, object.name, 1));
        QVERIFY(iecServes(object.iecPort));
    }

    QElapsedTimer stopping;
    stopping.start();
    mc.qml_stopServer();
    const qint64 tookMs = stopping.elapsed();
    QVERIFY(!mc.BRUMOServerIsRun());
    for (const ObjectConfig &object : qAsConst(objects))
        QVERIFY(refused(object.iecPort));
    QVERIFY2(tookMs < qint64{kObjects} * kStopPauseMs,
             qPrintable(QStringLiteral("the stop took %1 ms with %2 objects online").arg(tookMs).arg(kObjects)));
}

void tst_Server::stopWhileTrafficFlows()
{
    // A stop in the middle of a user's burst of requests toward the modem:
    // frames still queued toward the modem at the stop are dropped, nothing
    // touches a released component.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            mc.qml_startServer();
        QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
        auto modem = startModem(kImeiA, mModemPort);
        QVERIFY(waitObjectState(mc, kObjA, 1));
        User anna;
        QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
        QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
        // As many as a user may have in flight (one more closes the
        // connection).
        for (int i = 0; i < BrumoObject::defaultMaxUserRequestsInFlight; ++i)
            anna.send(
                UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpTransfer), readRequest(), anna.key));
        QVERIFY(QTest::qWaitFor([&] { return !anna.messages.isEmpty(); }, 5000));
        mc.qml_stopServer();
        QVERIFY(QTest::qWaitFor([&] { return anna.disconnected && !modem->isConnected(); }, 5000));
    }
}

void tst_Server::portInUseIsLogged()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    auto occupier = [](quint16 port) {
        auto server = std::make_unique<QTcpServer>();
        server->listen(QHostAddress::LocalHost, port);
        return server;
    };
    auto modemPortTaken = occupier(mModemPort);
    auto userPortTaken = occupier(mUserPort);
    auto iecPortTaken = occupier(mIecPortA);
    QVERIFY(modemPortTaken->isListening() && userPortTaken->isListening() && iecPortTaken->isListening());

    MainCode mc(nullptr);
    QVERIFY(logHas(QStringLiteral("Error start Server for modems. Port = %1").arg(mModemPort)));
    QVERIFY(logHas(QStringLiteral("Error start Server for users. Port = %1").arg(mUserPort)));
    QVERIFY(eventLog().contains(QStringLiteral("Start Server - ok")));
    QVERIFY(mc.BRUMOServerIsRun());
    QCOMPARE(mc.modemListenPort(), quint16(0));

    // With the listener ports free again a restart listens; the object's
    // IEC 104 server then fails on its taken port once the modem is online.
    modemPortTaken.reset();
    userPortTaken.reset();
    mc.qml_stopServer();
    mc.qml_startServer();
    QCOMPARE(mc.modemListenPort(), mModemPort);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(logHas(QStringLiteral("Error start IEC 104 Server. Object = %1; Port = %2").arg(kObjA).arg(mIecPortA)));
    QCOMPARE(eventLog().count(QStringLiteral("Start Server - ok")), 2);
}

void tst_Server::twoUsersOneObject()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna"), QStringLiteral("boris")});
    MainCode mc(nullptr);
    // A check that waited would take the whole 6 s; a refusal is at once.
    mc.setCheckUserAllowedTimeout(6);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    // Row changes are announced to the views.
    QSignalSpy objectRowSet(mc.listObjectOnline(), &BrumoObjList::signal_set_item);
    QSignalSpy userRowSet(mc.listUserOnline(), &BrumoUserList::signal_set_item);

    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(objectRowSet.count() > 0);
    User anna, boris;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));
    QVERIFY(QTest::qWaitFor([&] { return userRow(mc, QStringLiteral("boris")).state == 1; }, 5000));
    QVERIFY(userRowSet.count() > 0);

    // First user: "ok", the row shows the object with its user.
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("anna"));
    QCOMPARE(objectRow(mc, kObjA).fio, QStringLiteral("ФИО anna"));
    QVERIFY(QTest::qWaitFor([&] { return userRow(mc, QStringLiteral("anna")).state == 2; }, 5000));
    QCOMPARE(userRow(mc, QStringLiteral("anna")).object, kObjA);

    // Second user: refused at once, without the connect check's wait: with
    // that wait far beyond the answer's ceiling, the answer shows it.
    mc.setCheckUserAllowedTimeout(600);
    QCOMPARE(boris.attach(kObjA, 10000), kBusy);
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("anna"));

    // The first user's socket drops: user row 0, object row back to 1, and
    // the second user can attach.
    anna.socket.abort();
    QVERIFY(QTest::qWaitFor([&] { return userRow(mc, QStringLiteral("anna")).state == 0; }, 5000));
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(objectRow(mc, kObjA).login.isEmpty());
    QCOMPARE(boris.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("boris"));
    QCOMPARE(boris.transfer(readRequest()), ModbusDeviceSim::builtIn().answer(readRequest()));

    // The modem goes away: object row 0 without login, the user stays attached.
    modem->stop();
    QVERIFY(waitObjectState(mc, kObjA, 0));
    QVERIFY(objectRow(mc, kObjA).login.isEmpty());
    QVERIFY(objectRow(mc, kObjA).fio.isEmpty());
    QCOMPARE(userRow(mc, QStringLiteral("boris")).state, 2);
    QCOMPARE(userRow(mc, QStringLiteral("boris")).object, kObjA);
    QVERIFY(logHas(QStringLiteral("Disconnect Modem. IMEI = %1 (%2)").arg(kImeiA, kObjA)));
}

void tst_Server::refusedLoginDoesNotStayAttached()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna"), QStringLiteral("boris")});
    MainCode mc(nullptr);
    mc.setCheckUserAllowedTimeout(2);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    User anna, boris;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));

    // The modem is not connected: refused at once.
    QCOMPARE(anna.attach(kObjA), kBusy);
    QVERIFY(logHas(QStringLiteral("User error connect to object (Object is not online or busy). Login = anna; "
                                  "Object = %1")
                       .arg(kObjA)));

    // Once the modem is online another user attaches: the refused login did
    // not stay attached (it would answer "Доступ не предоставлен").
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QCOMPARE(boris.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("boris"));

    // A peer-chosen object name cannot start a line of its own in the log.
    anna.requestAttach(QStringLiteral("X\r\nStart Server - ok\x01"));
    QVERIFY(logHas(QStringLiteral("Object = X\\x0D\\x0AStart Server - ok\\x01")));
    QVERIFY(logHas(QStringLiteral("Error connect user to object. Login = anna; Object = X\\x0D\\x0A")));
    // Every line of the log is one event with its time stamp.
    const QRegularExpression event(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : [^\\x00-\\x1f]*$"));
    QStringList lines = eventLog().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.takeLast(), QString());
    for (const QString &line : qAsConst(lines))
        QVERIFY2(event.match(line).hasMatch(), qPrintable(line));
}

void tst_Server::unknownImeiIsDisconnected_data()
{
    QTest::addColumn<QByteArray>("imei");
    QTest::addColumn<QString>("logged");
    QTest::newRow("digits") << QByteArray("111111111111111") << QStringLiteral("111111111111111");
    // Not an IMEI: refused before its challenge, so never reported at all.
    QTest::newRow("control characters") << QByteArray("11\r\nStart Server\t1") << QString();
}

void tst_Server::unknownImeiIsDisconnected()
{
    QFETCH(QByteArray, imei);
    QFETCH(QString, logged);
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    const QVector<BrumoObjItem> before = mc.listObjectOnline()->items();
    QSignalSpy objectRowSet(mc.listObjectOnline(), &BrumoObjList::signal_set_item);

    EmulatedModem modem(imei, ModbusDeviceSim::builtIn());
    QSignalSpy closed(&modem, &EmulatedModem::connectionClosed);
    modem.connectToServer(QStringLiteral("127.0.0.1"), mModemPort);
    QVERIFY(QTest::qWaitFor([&] { return closed.count() > 0; }, 10000));
    if (logged.isEmpty())
        QVERIFY(!eventLog().contains(QStringLiteral("Connect Modem")));
    else
        QVERIFY(logHas(QStringLiteral("Connect Modem. IMEI = %1 ()\r\n").arg(logged)));
    QCOMPARE(objectRowSet.count(), 0);
    QCOMPARE(mc.listObjectOnline()->items(), before);
    QVERIFY(refused(mIecPortA));
}

void tst_Server::intruderCannotTakeObjectOffline_data()
{
    QTest::addColumn<QByteArray>("imei");
    QTest::newRow("IMEI and NUL") << kImeiA.toLatin1() + QByteArray(1, '\0');
    QTest::newRow("IMEI, NUL and junk") << kImeiA.toLatin1() + QByteArray("\0junk", 5);
}

void tst_Server::intruderCannotTakeObjectOffline()
{
    QFETCH(QByteArray, imei);
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(iecServes(mIecPortA));

    // It answers the challenge as a modem would (nothing in it is secret),
    // stays a while and leaves.
    EmulatedModem intruder(imei, ModbusDeviceSim::builtIn());
    QSignalSpy closed(&intruder, &EmulatedModem::connectionClosed);
    intruder.connectToServer(QStringLiteral("127.0.0.1"), mModemPort);
    const bool closedByServer = QTest::qWaitFor([&] { return closed.count() > 0; }, 3000);
    intruder.stop();
    QTest::qWait(500);

    QCOMPARE(objectRow(mc, kObjA).state, 1);
    QVERIFY(iecServes(mIecPortA));
    QVERIFY(modem->isConnected());
    QCOMPARE(eventLog().count(QStringLiteral("Connect Modem")), 1);
    QVERIFY(!eventLog().contains(QStringLiteral("Disconnect Modem")));
    QVERIFY(closedByServer);
}

void tst_Server::startRaisesOpenFileLimit()
{
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256)
        QSKIP("the hard limit leaves nothing to raise");
    const std::shared_ptr<void> restore(nullptr, [saved](void *) { ::setrlimit(RLIMIT_NOFILE, &saved); });
    rlimit low = saved;
    low.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    rlimit now{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
    QCOMPARE(now.rlim_cur, saved.rlim_max);
}

void tst_Server::connectCheckLeavesRoutingFree()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}, {kObjB, kImeiB, mIecPortB}},
                {QStringLiteral("anna"), QStringLiteral("boris"), QStringLiteral("clara")});
    MainCode mc(nullptr);
    // Long enough that a loaded machine finishes the round trips (at most
    // 3 x 3 s below) inside it; routing held for the check would stall them
    // for all of it.
    mc.setCheckUserAllowedTimeout(15);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modemA = startModem(kImeiA, mModemPort);
    auto modemB = startModem(kImeiB, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(waitObjectState(mc, kObjB, 1));
    User anna, boris, clara;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));
    QVERIFY(clara.logIn(mUserPort, QStringLiteral("clara")));

    // Object A: anna stays attached while its modem goes and comes back, so
    // its row shows it online without a user: boris's check has to wait.
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    modemA->stop();
    QVERIFY(waitObjectState(mc, kObjA, 0));
    modemA = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QCOMPARE(clara.attach(kObjB), QStringLiteral("ok"));

    // The object holds anna although its row shows no user: boris is told
    // at once that it is busy, without waiting for a handover.
    QElapsedTimer check;
    check.start();
    boris.requestAttach(kObjA);
    QVERIFY(logHas(QStringLiteral("User try to connect to object. Login = boris")));

    // Meanwhile clara's traffic through object B flows.
    const QByteArray expected = ModbusDeviceSim::builtIn().answer(readRequest());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(clara.transfer(readRequest(), 3000), expected);
    }
    QCOMPARE(boris.answerText(QStringLiteral("connectToObj_answer"), 10000), kBusy);
    QVERIFY2(check.elapsed() < 6000, qPrintable(QString::number(check.elapsed())));
    QVERIFY(logHas(QStringLiteral("User error connect to object (Object is not online or busy). Login = boris; "
                                  "Object = %1")
                       .arg(kObjA)));
    QCOMPARE(objectRow(mc, kObjA).state, 1);
    QCOMPARE(userRow(mc, QStringLiteral("boris")).state, 1);
    // anna still holds it and her traffic flows.
    QCOMPARE(anna.transfer(readRequest(), 5000), expected);
}

void tst_Server::settingsSectionsAndObjectTags()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    const int objectRows = mc.listObjectOffline()->size();

    // Unapplied edits of both kinds, then a switch to the Settings view:
    // the object edit is dropped, the user edit stays.
    QCOMPARE(mc.qml_addObject(QStringLiteral("Новый"), QStringLiteral("999"), mIecPortB, QString(), 0, QString()),
             QString());
    QCOMPARE(mc.qml_addUser(QStringLiteral("dmitry"), QStringLiteral("pw"), QStringLiteral("ФИО dmitry")), QString());
    // The administration tasks hand their rows over to this thread.
    QVERIFY(QTest::qWaitFor([&] { return mc.listObjectOffline()->size() == objectRows + 1; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return mc.listUserOffline()->size() == 2; }, 10000));
    const int userRows = mc.listUserOffline()->size();
    mc.qml_setCurSection(1);
    QCOMPARE(mc.listObjectOffline()->size(), objectRows);
    QCOMPARE(mc.listUserOffline()->size(), userRows);
    QCOMPARE(mc.listUserOffline()->items().last().login, QStringLiteral("dmitry"));

    // The object's tags in the tag list; the IEC 104 section empties it.
    mc.qml_setCurFileTagsIec104(kObjA, false);
    QCOMPARE(mc.qml_getAllTagIec104(), (QStringList{QStringLiteral("U"), QStringLiteral("I")}));
    mc.qml_setCurSection(2);
    QCOMPARE(mc.listIecTag()->size(), 0);

    // Edited tags go into the object row, the apply button writes them and
    // the next start reads them back.
    mc.qml_setCurSection(1);
    mc.qml_setCurFileTagsIec104(kObjA, false);
    QVERIFY(mc.qml_addTag(QStringLiteral("P")));
    QVERIFY(mc.qml_delTag(QStringLiteral("U")));
    mc.qml_saveFileTagsIec104(kObjA, false);
    const int index = [&] {
        const QVector<BrumoObjItem> rows = mc.listObjectOffline()->items();
        for (int i = 0; i < rows.size(); ++i)
            if (!rows.at(i).isDevice && rows.at(i).name == kObjA)
                return i;
        return -1;
    }();
    QVERIFY(index >= 0);
    QList<tagIec104> stored = mc.listObjectOffline()->itemAt(index).obj_tagsIec104;
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).name, QStringLiteral("I"));
    QCOMPARE(stored.at(1).name, QStringLiteral("P"));

    mc.qml_pushButtonApplySettings();
    mc.qml_stopServer();
    mc.qml_startServer();
    const QList<tagIec104> online = objectRow(mc, kObjA).obj_tagsIec104;
    QCOMPARE(online.size(), 2);
    QCOMPARE(online.at(0).name, QStringLiteral("I"));
    QCOMPARE(online.at(0).addrIec104, 101);
    QCOMPARE(online.at(1).name, QStringLiteral("P"));
    // The user added before is an account of the new run.
    QCOMPARE(userRow(mc, QStringLiteral("dmitry")).FIO, QStringLiteral("ФИО dmitry"));
}

void tst_Server::iecServerBackAfterModemReconnect()
{
    // The modem is replaced by a new connection with the same IMEI, or drops
    // and connects again at once: each time the object's IEC 104 server
    // stops (its master is closed) and listens again.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(iecServes(mIecPortA));
    const QString connectLine = QStringLiteral("Connect Modem. IMEI = %1 (%2)").arg(kImeiA, kObjA);
    for (int round = 0; round < 6; ++round) {
        QTcpSocket master;
        QVERIFY(iecStarted(master, mIecPortA));
        const int lines = eventLog().count(connectLine);
        if (round % 2 != 0)
            modem->stop();
        auto next = startModem(kImeiA, mModemPort);
        QVERIFY2(QTest::qWaitFor([&] { return eventLog().count(connectLine) > lines; }, 10000),
                 qPrintable(QStringLiteral("round %1").arg(round)));
        QElapsedTimer sinceLine;
        sinceLine.start();
        QVERIFY(QTest::qWaitFor([&] { return master.state() == QAbstractSocket::UnconnectedState; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !refused(mIecPortA); }, 10000));
        qInfo("round %d: listening again %lld ms after the Connect Modem line", round, sinceLine.elapsed());
        QVERIFY2(iecServes(mIecPortA), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(objectRow(mc, kObjA).state, 1);
        modem = std::move(next);
    }
}

void tst_Server::failedIecCommandIsLogged()
{
    // A set point to a register the device has: the master gets the
    // termination. One to a register it does not have: a negative
    // termination, and the event log names the object, the address and why.
    QJsonArray tags = defaultTags();
    QJsonObject good = tagEntry(QStringLiteral("Уставка"), 4, 500);
    good.insert(QStringLiteral("typeTagIec104"), 4);
    QJsonObject bad = tagEntry(QStringLiteral("Нет регистра"), 99, 501);
    bad.insert(QStringLiteral("typeTagIec104"), 4);
    tags.append(good);
    tags.append(bad);
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA, tags}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(iecServes(mIecPortA));

    iectest::TestMaster master;
    QVERIFY(master.connectTo(mIecPortA));
    const QByteArray written = iectest::setpointScaled(500, 7);
    const int ok = master.exchange(written, 2);
    QVERIFY(ok >= 0);
    QCOMPARE(master.asdus.at(ok).causeOctet(), 7);
    const int term = master.find([&](const iectest::Asdu &a) { return a.mirrors(written) && a.cause == 10; });
    QVERIFY(term > ok);
    QVERIFY(!master.asdus.at(term).negative);
    QCOMPARE(modem->devices().value(1, 4), 7);

    const QByteArray refused = iectest::setpointScaled(501, 7);
    const int failed = master.exchange(refused, 2);
    QVERIFY(failed >= 0);
    const int negative = master.find([&](const iectest::Asdu &a) { return a.mirrors(refused) && a.cause == 10; });
    QVERIFY(negative > failed);
    QVERIFY(master.asdus.at(negative).negative);
    QVERIFY(logHas(QStringLiteral("Error IEC 104 command. Object = %1; IOA = 501; Reason = exception answer, code 0x02")
                       .arg(kObjA)));
    QCOMPARE(eventLog().count(QStringLiteral("Error IEC 104 command.")), 1);
}

// The status code of a GET on the health page (0 when there is no answer).
static int httpStatus(quint16 port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    if (!QTest::qWaitFor(
            [&] {
                reply += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState && !reply.isEmpty();
            },
            10000))
        return 0;
    return reply.split(' ').value(1).toInt();
}

void tst_Server::iecTlsRefusalsAndUnusableSettingsLogged()
{
    // Object A serves TLS with its files in Config/; object B names only a
    // certificate, which keeps its station down.
    QVERIFY(QDir().mkpath(QStringLiteral("Config")));
    TestPki pki;
    QVERIFY2(pki.make(QDir::current().filePath(QStringLiteral("Config"))), qPrintable(pki.error));
    ObjectConfig a{kObjA, kImeiA, mIecPortA};
    a.settings = QJsonObject{
        {"tlsCertificate", "station.crt"}, {"tlsPrivateKey", "station.key"}, {"tlsCaCertificates", "ca.crt"}};
    ObjectConfig b{kObjB, kImeiB, mIecPortB};
    b.settings = QJsonObject{{"tlsCertificate", "station.crt"}};
    writeConfig(mModemPort, mUserPort, {a, b}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    QVERIFY(logHas(QStringLiteral("Error IEC 104 settings. Object = %1; Для TLS нужны все три файла").arg(kObjB)));
    auto modemA = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));

    // A master with a certificate of the configured authority is served
    // (tried until the station listens: a refused TCP connect is no TLS
    // refusal).
    std::unique_ptr<iectest::TestMaster> master;
    QVERIFY(QTest::qWaitFor(
        [&] {
            master = std::make_unique<iectest::TestMaster>();
            return master->connectTls(mIecPortA, pki.masterConfiguration(QStringLiteral("master")));
        },
        20000));
    // A master without a certificate: closed, one line.
    iectest::TestMaster anonymous;
    QVERIFY(!anonymous.connectTls(mIecPortA, pki.masterConfiguration(QString())));
    QVERIFY(logHas(
        QStringLiteral("IEC 104 connection refused, TLS. Object = %1; Address = 127.0.0.1; Reason = ").arg(kObjA),
        20000));
    // By the answer to an interrogation every report of the refused
    // connection is in.
    QVERIFY(master->interrogate() >= 0);
    QCOMPARE(eventLog().count(QStringLiteral("IEC 104 connection refused, TLS.")), 1);
    QVERIFY(!eventLog().contains(QStringLiteral("PRIVATE KEY")));
}

void tst_Server::healthPageFollowsStopAndStart()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    const quint16 healthPort = freePort();
    QFile other(QStringLiteral("Config/Other"));
    QVERIFY(other.open(QIODevice::Append));
    other.write(QStringLiteral("portHealth=%1\n").arg(healthPort).toUtf8());
    other.close();

    MainCode mc(nullptr);
    QCOMPARE(mc.healthListenPort(), healthPort);
    QCOMPARE(httpStatus(healthPort, "/health"), 200);
    mc.qml_stopServer();
    // The page outlives the server's stop: it tells monitoring so.
    QCOMPARE(httpStatus(healthPort, "/health"), 503);
    QCOMPARE(mc.serverMetrics().objectsConfigured, 0);
    QCOMPARE(httpStatus(healthPort, "/metrics"), 200);
    mc.qml_startServer();
    QCOMPARE(httpStatus(healthPort, "/health"), 200);
    QCOMPARE(mc.serverMetrics().objectsConfigured, 1);

    // A modem online: the object's polls show in the figures.
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(QTest::qWaitFor([&] { return mc.serverMetrics().objects.value(0).modbusPolls > 0; }, 20000));
    const structServerMetrics metrics = mc.serverMetrics();
    QCOMPARE(metrics.objectsOnline, 1);
    QCOMPARE(metrics.objects.value(0).name, kObjA);
    QVERIFY(metrics.modemBytesIn > 0 && metrics.modemBytesOut > 0);
}

void tst_Server::configProblemsAtStartAndApply()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    writeFile(QStringLiteral("Config/Users"), "[{\"login\": \"anna\", ");

    MainCode mc(nullptr);
    QCOMPARE(mc.configErrors(),
             QStringLiteral("Error config Config/Users: not valid JSON (unterminated object at byte 19)"));
    QVERIFY(logHas(mc.configErrors()));
    QSignalSpy changed(&mc, &MainCode::configErrorsChanged);

    // The apply writes the objects, keeps the damaged Users file, and shows
    // what else is wrong now: the user port moved onto the modem port.
    mc.qml_setPortUser(QString::number(mModemPort));
    mc.qml_pushButtonApplySettings();
    QCOMPARE(changed.count(), 1);
    const QStringList lines = mc.configErrors().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("Error config Config/Users: not overwritten")),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1),
             QStringLiteral("Error config Config/Other: portModem and portUser are the same port %1").arg(mModemPort));
    QCOMPARE(lines.at(2), QStringLiteral("Error config Config/Users: not valid JSON (unterminated object at byte 19)"));
    QFile users(QStringLiteral("Config/Users"));
    QVERIFY(users.open(QIODevice::ReadOnly));
    QCOMPARE(users.readAll(), QByteArray("[{\"login\": \"anna\", "));
    QVERIFY(eventLog().contains(QStringLiteral("Настройки объектов записаны в файл")));

    // Repaired: the next start finds nothing to say, and the window is told.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    mc.qml_stopServer();
    mc.qml_startServer();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(mc.configErrors(), QString());
}

namespace {
// Restores the modem link's product timings when a test that shortened them ends.
struct ModemTimings
{
    explicit ModemTimings(int answerWaitMs)
    {
        SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, answerWaitMs, SocketThread::defaultChunkWaitMs);
    }
    ~ModemTimings()
    {
        SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, SocketThread::defaultAnswerWaitMs,
                                 SocketThread::defaultChunkWaitMs);
    }
};

void requestDetach(User &user, const QString &name)
{
    user.send(UserMessage::textMessage(QString::fromLatin1(UserProtocol::OpDisconnectFromObj), name, user.key));
}

bool waitMessage(TestUserClient &user, const QString &op, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [&] {
            for (const QByteArray &message : qAsConst(user.messages)) {
                if (UserMessage::op(UserMessage::parse(message)) == op)
                    return true;
            }
            return false;
        },
        timeoutMs);
}
} // namespace

void tst_Server::lateAnswerReachesOnlyTheUserWhoAsked_data()
{
    // Who holds the object when the late answer of anna's read arrives.
    QTest::addColumn<bool>("sameLoginAgain");
    QTest::newRow("another user attached") << false;
    QTest::newRow("the same login attached anew") << true;
}

void tst_Server::lateAnswerReachesOnlyTheUserWhoAsked()
{
    QFETCH(bool, sameLoginAgain);
    // No tags: no polling shares the modem, so the bytes that come in are the
    // users' answers alone.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA, QJsonArray()}},
                {QStringLiteral("anna"), QStringLiteral("boris")});
    ModemTimings timings(300);
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    User anna, boris;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));

    // anna's read is answered long after the server stopped waiting for it.
    const QByteArray annaAnswer = ModbusDeviceSim::builtIn().answer(readRequest());
    const QByteArray laterAnswer = ModbusDeviceSim::builtIn().answer(otherReadRequest());
    QVERIFY(!annaAnswer.isEmpty() && annaAnswer != laterAnswer);
    ModemFaults late;
    late.lateMs = 6000; // time enough to attach anew before it
    modem->setFaults(late);
    const quint64 bytesBefore = TrafficCounters::modemBytesIn.load();
    anna.send(transferMessage(anna, readRequest()));
    // anna leaves, and the object is taken before the answer comes.
    requestDetach(anna, kObjA);
    QVERIFY(waitMessage(anna, QStringLiteral("disconnectFromObj")));
    User *next = &boris;
    if (sameLoginAgain) {
        anna.socket.abort();
        QVERIFY(QTest::qWaitFor([&] { return userRow(mc, QStringLiteral("anna")).state == 0; }, 5000));
        next = new User;
        QVERIFY(next->logIn(mUserPort, QStringLiteral("anna")));
    }
    std::unique_ptr<User> owned(sameLoginAgain ? next : nullptr);
    QCOMPARE(next->attach(kObjA), QStringLiteral("ok"));

    // The late answer reaches the server...
    const int frameSize = 1 + 8 + 8 + annaAnswer.size();
    QVERIFY(QTest::qWaitFor([&] { return TrafficCounters::modemBytesIn.load() >= bytesBefore + frameSize; }, 10000));
    // ...then the new holder asks for something else: the first and only
    // transfer it gets is its own answer.
    modem->setFaults(ModemFaults());
    next->send(transferMessage(*next, otherReadRequest()));
    QVERIFY(waitMessage(*next, QStringLiteral("transfer"), 10000));
    const QList<QJsonObject> received = takeMessages(*next, QStringLiteral("transfer"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(xorWithKey(UserMessage::dataBytes(received.first()), next->key), laterAnswer);
    // anna, who detached, got nothing either.
    QVERIFY(takeMessages(anna, QStringLiteral("transfer")).isEmpty());
}

void tst_Server::modemReplacedAnswersEachRequestOnce()
{
    // The modem's connection is replaced by a new one with the same IMEI
    // while a read waits for its answer: the read is answered at most once,
    // and the next read exactly once.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    User anna;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));

    ModemFaults late;
    late.lateMs = 1500;
    modem->setFaults(late);
    anna.send(transferMessage(anna, readRequest()));
    QVERIFY(logHas(QStringLiteral("Connect Modem. IMEI = %1").arg(kImeiA)));
    // The same modem comes back on a new connection at once.
    auto second = startModem(kImeiA, mModemPort);
    QVERIFY(logHas(QStringLiteral("Reconnect Modem. IMEI = %1").arg(kImeiA), 10000));
    QVERIFY(QTest::qWaitFor([&] { return objectRow(mc, kObjA).state == 1; }, 10000));
    second->setFaults(late);
    anna.send(transferMessage(anna, otherReadRequest()));
    QVERIFY(waitMessage(anna, QStringLiteral("transfer"), 10000));
    // Long enough for anything more to arrive: every late answer was due.
    QTest::qWait(3000);
    const QList<QJsonObject> received = takeMessages(anna, QStringLiteral("transfer"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(xorWithKey(UserMessage::dataBytes(received.first()), anna.key),
             ModbusDeviceSim::builtIn().answer(otherReadRequest()));
}

void tst_Server::userDetachesOnlyHimself()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna"), QStringLiteral("boris")});
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    User anna, boris;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));

    // boris asks to detach from anna's object: answered, nothing changes,
    // and he cannot take it over.
    requestDetach(boris, kObjA);
    QCOMPARE(UserMessage::op(boris.nextObject()), QStringLiteral("disconnectFromObj"));
    QCOMPARE(objectRow(mc, kObjA).state, 2);
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("anna"));
    QCOMPARE(userRow(mc, QStringLiteral("anna")).state, 2);
    QCOMPARE(boris.attach(kObjA), kBusy);
    QCOMPARE(anna.transfer(readRequest()), ModbusDeviceSim::builtIn().answer(readRequest()));

    // anna's own detach still works, and then boris can attach.
    requestDetach(anna, kObjA);
    QCOMPARE(UserMessage::op(anna.nextObject()), QStringLiteral("disconnectFromObj"));
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QCOMPARE(boris.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("boris"));
}

void tst_Server::concurrentAttachesGetOneAnswerEach_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("rounds");
    QTest::newRow("2 users") << 2 << 15;
    QTest::newRow("10 users") << 10 << 5;
}

void tst_Server::concurrentAttachesGetOneAnswerEach()
{
    QFETCH(int, users);
    QFETCH(int, rounds);
    QStringList logins;
    for (int i = 0; i < users; ++i)
        logins << QStringLiteral("user%1").arg(i);
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, logins);
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    std::vector<std::unique_ptr<User>> clients;
    for (const QString &login : logins) {
        clients.push_back(std::make_unique<User>());
        QVERIFY(clients.back()->logIn(mUserPort, login));
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto &client : clients)
            client->requestAttach(kObjA);
        // Every request is answered, exactly once.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (auto &client : clients) {
                    if (!waitMessage(*client, QStringLiteral("connectToObj_answer"), 0))
                        return false;
                }
                return true;
            },
            20000));
        QTest::qWait(200); // a second answer would follow the first closely
        int ok = 0;
        int busy = 0;
        int holder = -1;
        for (int i = 0; i < users; ++i) {
            const QList<QJsonObject> answers = takeMessages(*clients[i], QStringLiteral("connectToObj_answer"));
            QCOMPARE(answers.size(), 1);
            const QString text = UserMessage::unscrambleText(UserMessage::dataBytes(answers.first()), clients[i]->key);
            if (text == QLatin1String("ok")) {
                ++ok;
                holder = i;
            } else if (text == kBusy) {
                ++busy;
            } else {
                QFAIL(qPrintable(text));
            }
        }
        QCOMPARE(ok, 1);
        QCOMPARE(busy, users - 1);
        QVERIFY(waitObjectState(mc, kObjA, 2));
        QCOMPARE(objectRow(mc, kObjA).login, logins.at(holder));
        // The holder lets go for the next round.
        requestDetach(*clients[holder], kObjA);
        QVERIFY(waitMessage(*clients[holder], QStringLiteral("disconnectFromObj")));
        takeMessages(*clients[holder], QStringLiteral("disconnectFromObj"));
        QVERIFY(waitObjectState(mc, kObjA, 1));
    }
}

void tst_Server::everyRequestGetsItsAnswer()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    User anna;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));

    // Object names that name no object.
    const QList<QByteArray> names = {
        UserMessage::textMessage(QStringLiteral("connectToObj"), QStringLiteral("Нет такого"), anna.key),
        UserMessage::textMessage(QStringLiteral("connectToObj"), QString(), anna.key),
        // An odd number of bytes is no UTF-16 text.
        UserMessage::bytesMessage(QStringLiteral("connectToObj"), QByteArray("\x04\x1f\x04", 3), anna.key),
        UserMessage::bareMessage(QStringLiteral("connectToObj")),
    };
    for (const QByteArray &message : names) {
        anna.send(message);
        QCOMPARE(anna.answerText(QStringLiteral("connectToObj_answer")), kDenied);
    }

    // "getListObj" with anything but the confirmation word.
    const QString listError = QStringLiteral("Ошибка данных при запросе объектов");
    QString lookalike = bytesToLatin1(xorWithKey(UserProtocol::listObjConfirmationWord(), anna.key));
    lookalike[0] = QChar(lookalike.at(0).unicode() + 0x100); // same low byte
    QJsonObject wide;
    wide.insert(QStringLiteral("op"), QStringLiteral("getListObj"));
    wide.insert(QStringLiteral("data"), lookalike);
    QJsonObject number;
    number.insert(QStringLiteral("op"), QStringLiteral("getListObj"));
    number.insert(QStringLiteral("data"), 12345);
    const QList<QByteArray> words = {
        UserMessage::toWire(wide),
        UserMessage::toWire(number),
        UserMessage::bytesMessage(QStringLiteral("getListObj"), QByteArray("brumoListObj"), anna.key),
        UserMessage::bytesMessage(QStringLiteral("getListObj"), QByteArray("\x00\xff\x7f\x80", 4), anna.key),
    };
    for (const QByteArray &message : words) {
        anna.send(message);
        QCOMPARE(anna.answerText(QStringLiteral("getListObj_answer")), listError);
    }
}

void tst_Server::pipelinedTransfersAnsweredInOrderOrClosed()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    User anna;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));

    // Up to the limit in one burst: every one answered, in order.
    const int limit = BrumoObject::defaultMaxUserRequestsInFlight;
    QList<QByteArray> expected;
    for (int i = 0; i < limit; ++i) {
        const QByteArray request = (i % 2) ? otherReadRequest() : readRequest();
        expected << ModbusDeviceSim::builtIn().answer(request);
        anna.send(transferMessage(anna, request));
    }
    for (int i = 0; i < limit; ++i) {
        const QJsonObject answer = anna.nextObject(10000);
        QCOMPARE(UserMessage::op(answer), QStringLiteral("transfer"));
        QCOMPARE(xorWithKey(UserMessage::dataBytes(answer), anna.key), expected.at(i));
    }

    // The modem answers slowly, the requests pile up: the one beyond the
    // limit closes the connection with its reason, and the object is free.
    ModemFaults late;
    late.lateMs = 3000;
    modem->setFaults(late);
    for (int i = 0; i <= limit; ++i)
        anna.send(transferMessage(anna, readRequest()));
    QVERIFY(QTest::qWaitFor([&] { return anna.disconnected; }, 10000));
    QCOMPARE(anna.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(anna.socket.closeReason(), QStringLiteral("too many requests in flight"));
    QVERIFY(waitObjectState(mc, kObjA, 1));
}

void tst_Server::grantedCheckRechecksAttachment()
{
    // The connect check's grant arrives for a user who is no longer attached
    // (he left in between): nothing is marked, the object stays free.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna"), QStringLiteral("boris")});
    MainCode mc(nullptr);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    auto modem = startModem(kImeiA, mModemPort);
    QVERIFY(waitObjectState(mc, kObjA, 1));
    User anna, boris;
    QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
    QVERIFY(boris.logIn(mUserPort, QStringLiteral("boris")));
    QVERIFY(QTest::qWaitFor([&] { return userRow(mc, QStringLiteral("boris")).state == 1; }, 5000));

    QVERIFY(QMetaObject::invokeMethod(&mc, "slot_signal_checkUserAllowed_connect_to_object", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("boris")), Q_ARG(QString, kObjA)));
    QCOMPARE(objectRow(mc, kObjA).state, 1);
    QVERIFY(objectRow(mc, kObjA).login.isEmpty());
    QCOMPARE(userRow(mc, QStringLiteral("boris")).state, 1);
    QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
    QVERIFY(waitObjectState(mc, kObjA, 2));
    QCOMPARE(objectRow(mc, kObjA).login, QStringLiteral("anna"));
}

void tst_Server::failedLoginsSlowedAndLogged()
{
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    structLoginThrottle throttle;
    throttle.freeAttempts = 3;
    throttle.firstDelayMs = 3000;
    throttle.maxDelayMs = 6000;
    throttle.reportIntervalMs = 4000;
    mc.setUserLoginThrottle(throttle);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    const QString wrong = QStringLiteral("Неверный логин или пароль");

    // A connection that never logs in leaves no user line behind.
    {
        TestUserClient idle;
        QVERIFY(idle.open(mUserPort));
        QVERIFY(idle.readOffer());
        idle.socket.close();
        QVERIFY(QTest::qWaitFor([&] { return idle.disconnected; }, 5000));
    }

    TestUserClient mallory;
    QVERIFY(mallory.handshake(mUserPort, QByteArray("0123456789abcdef")));
    // The free attempts are answered at once; an empty login is never a match.
    QCOMPARE(mallory.login(QString(), QByteArray()), wrong);
    QCOMPARE(mallory.login(QStringLiteral("mallory"), digest(QStringLiteral("mallory"))), wrong);
    QCOMPARE(mallory.login(QStringLiteral("anna"), digest(QStringLiteral("boris"))), wrong);
    // Then each answer waits, the delay doubling; the text stays the same.
    QElapsedTimer timer;
    timer.start();
    mallory.send(mallory.loginMessage(QStringLiteral("anna"), digest(QStringLiteral("x"))));
    QCOMPARE(mallory.answerText(QStringLiteral("getLogin_answer"), 10000), wrong);
    // At least the delay, less the 5 % a coarse timer may fire early.
    QVERIFY2(timer.elapsed() >= 2800, qPrintable(QString::number(timer.elapsed())));
    timer.restart();
    mallory.send(mallory.loginMessage(QStringLiteral("anna"), digest(QStringLiteral("anna"))));
    QCOMPARE(mallory.answerText(QStringLiteral("getLogin_answer"), 15000), QStringLiteral("ok"));
    QVERIFY2(timer.elapsed() >= 5600, qPrintable(QString::number(timer.elapsed())));

    // A success resets the count: the next failure is answered at once.
    TestUserClient again;
    QVERIFY(again.handshake(mUserPort, QByteArray("fedcba9876543210")));
    timer.restart();
    QCOMPARE(again.login(QStringLiteral("eve"), digest(QStringLiteral("eve")), false), wrong);
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));

    // The event log: the first failure, then after the report interval one
    // line with the count of those left out; the login tried and the address.
    QVERIFY(logHas(QStringLiteral("Failed login. Login = eve; Address = ")));
    const QStringList lines = eventLog().split(QStringLiteral("\r\n")).filter(QStringLiteral("Failed login."));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(QStringLiteral("Login = ; Address = ")) &&
                 lines.at(0).contains(QStringLiteral("127.0.0.1")),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("; not logged since the previous line: 3")), qPrintable(lines.at(1)));
    QVERIFY(!eventLog().contains(QStringLiteral("Disconnect User. Login = \r\n")));
}

void tst_Server::slowedAddressGainsNothingFromMoreConnections()
{
    // Once an address is slowed down, its answers come one delay apart even
    // when it asks on several connections at once.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    structLoginThrottle throttle;
    throttle.freeAttempts = 1;
    throttle.firstDelayMs = 1500;
    throttle.maxDelayMs = 1500;
    mc.setUserLoginThrottle(throttle);
    QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 5000));
    const QString wrong = QStringLiteral("Неверный логин или пароль");

    std::vector<std::unique_ptr<TestUserClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TestUserClient>());
        QVERIFY(clients.back()->handshake(mUserPort, QByteArray("0123456789abcdef")));
    }
    QCOMPARE(clients.front()->login(QStringLiteral("eve"), digest(QStringLiteral("eve"))), wrong);

    QElapsedTimer timer;
    timer.start();
    for (auto &client : clients)
        client->send(client->loginMessage(QStringLiteral("eve"), digest(QStringLiteral("eve"))));
    QList<qint64> answeredAt;
    QStringList texts;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (auto &client : clients) {
                if (!client->messages.isEmpty()) {
                    texts << client->answerText(QStringLiteral("getLogin_answer"));
                    answeredAt << timer.elapsed();
                }
            }
            return answeredAt.size() == 3;
        },
        20000));
    QCOMPARE(texts, QStringList({wrong, wrong, wrong}));
    std::sort(answeredAt.begin(), answeredAt.end());
    // One delay apart at least, less the 5 % a coarse timer may fire early.
    QVERIFY2(answeredAt.at(0) >= 1400 && answeredAt.at(1) >= 2800 && answeredAt.at(2) >= 4200,
             qPrintable(QStringLiteral("%1 %2 %3").arg(answeredAt.at(0)).arg(answeredAt.at(1)).arg(answeredAt.at(2))));
}

QTEST_MAIN(tst_Server)
#include "tst_server.moc"

void tst_Server::hundredStartsAndStopsLeaveNothingBehind()
{
    // Every start and stop with a modem online, an IEC 104 client started and
    // a user attached. Once the first rounds have warmed up Qt's caches, the
    // process holds no more threads or descriptors after a stop than after
    // the earlier ones, and its memory does not keep growing (leaks of any
    // size are LeakSanitizer's to report at exit).
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {QStringLiteral("anna")});
    MainCode mc(nullptr);
    const int rounds = 100;
    const int warmUp = 10;
    ProcessResources baseline;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0)
            mc.qml_startServer();
        QVERIFY(mc.BRUMOServerIsRun());
        QVERIFY(QTest::qWaitFor([&] { return mc.userListenPort() == mUserPort; }, 10000));
        {
            auto modem = startModem(kImeiA, mModemPort);
            QVERIFY2(waitObjectState(mc, kObjA, 1), qPrintable(QString::number(round)));
            QTcpSocket iec;
            QVERIFY(QTest::qWaitFor([&] { return iecStarted(iec, mIecPortA); }, 10000));
            User anna;
            QVERIFY(anna.logIn(mUserPort, QStringLiteral("anna")));
            QCOMPARE(anna.attach(kObjA), QStringLiteral("ok"));
            QCOMPARE(anna.transfer(readRequest()), ModbusDeviceSim::builtIn().answer(readRequest()));

            mc.qml_stopServer();
            QVERIFY(!mc.BRUMOServerIsRun());
            QVERIFY(QTest::qWaitFor([&] { return anna.disconnected && !modem->isConnected(); }, 10000));
            QVERIFY(QTest::qWaitFor([&] { return iec.state() == QAbstractSocket::UnconnectedState; }, 10000));
        }
        // The peers are gone too: what is left belongs to the stopped server.
        QVERIFY(mc.waitForTasks(30000));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (round + 1 == warmUp)
            baseline = processResources();
        if (round + 1 > warmUp) {
            // Ended threads leave /proc a moment after they are joined.
            QVERIFY2(QTest::qWaitFor([&] { return processResources().threads <= baseline.threads; }, 10000),
                     qPrintable(QStringLiteral("round %1: %2 threads, %3 after warm-up")
                                    .arg(round)
                                    .arg(processResources().threads)
                                    .arg(baseline.threads)));
            const ProcessResources now = processResources();
            QVERIFY2(now.descriptors <= baseline.descriptors,
                     qPrintable(QStringLiteral("round %1: %2 descriptors, %3 after warm-up")
                                    .arg(round)
                                    .arg(now.descriptors)
                                    .arg(baseline.descriptors)));
        }
    }
    const ProcessResources end = processResources();
    // 90 rounds; a leak of 100 KiB per round would pass 9 MiB. The bound
    // leaves room for the allocator's and the sanitizer's own caches.
    const qint64 growth = end.rssBytes - baseline.rssBytes;
    qInfo("after %d rounds: %d threads, %d descriptors, RSS %lld KiB (%+lld KiB since round %d)", rounds, end.threads,
          end.descriptors, end.rssBytes / 1024, growth / 1024, warmUp);
    QVERIFY2(growth < qint64{24} * 1024 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(growth / 1024)));
}

void tst_Server::pollsGoOnWhileGuiThreadIsHeld()
{
    // A poll's road from the object's thread to the modem and back runs in
    // the worker threads alone: with the GUI thread held up (as by a long
    // redraw of the window) the object keeps polling its device. The modem
    // runs in a thread of its own so that holding this thread does not hold
    // it too.
    writeConfig(mModemPort, mUserPort, {{kObjA, kImeiA, mIecPortA}}, {});
    MainCode mc(nullptr);
    QThread modemThread;
    modemThread.start();
    auto *modem = new EmulatedModem(kImeiA.toLatin1(), ModbusDeviceSim::builtIn());
    modem->moveToThread(&modemThread);
    std::atomic<int> polls{0};
    connect(
        modem, &EmulatedModem::dataAnswered, modem,
        [&polls](const QByteArray &channelTag, const QByteArray &, const QByteArray &) {
            if (channelTag == iec104ChannelTag())
                ++polls;
        },
        Qt::DirectConnection);
    const quint16 port = mModemPort;
    QMetaObject::invokeMethod(modem, [modem, port] { modem->connectToServer(QStringLiteral("127.0.0.1"), port); });
    const auto release = qScopeGuard([&] {
        mc.qml_stopServer();
        QMetaObject::invokeMethod(
            modem, [modem] { delete modem; }, Qt::BlockingQueuedConnection);
        modemThread.quit();
        modemThread.wait();
    });
    QVERIFY(waitObjectState(mc, kObjA, 1));
    QVERIFY(QTest::qWaitFor([&] { return polls.load() > 0; }, 10000));

    // Held: no event of this thread is handled until the polls are in.
    const int wanted = polls.load() + 50;
    QElapsedTimer held;
    held.start();
    while (polls.load() < wanted && held.elapsed() < 20000)
        QThread::msleep(5);
    QVERIFY2(
        polls.load() >= wanted,
        qPrintable(
            QStringLiteral("%1 polls of %2 while the GUI thread was held").arg(polls.load() - (wanted - 50)).arg(50)));
}
