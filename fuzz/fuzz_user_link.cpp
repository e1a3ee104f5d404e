// The user link in-process: every input builds a fresh IdentificationUser on
// a test transport and a virtual clock, and plays the client programs of up
// to two connections (ids 0 and 1, one address) and the controller. The code
// fuzzed is the server's own: the message entry points, the send step, the
// login throttle and the close grace, all of IdentificationUser; only the
// WebSocket sockets of WebServer are left out. Nothing waits: time passes
// only by a step. The input is a list of steps (an op byte, a length byte,
// that many bytes; at most kMaxSteps), for the current connection:
//   0  send the bytes as a binary message        1  as a text message
//   2  install the bytes as the session key (a correct key reply)
//   3  log in with the known account
//   4  a request of the logged-in client, its "data" the bytes scrambled with the key
//      (getListObj, connectToObj, disconnectFromObj, transfer, by the first byte)
//   5  log in with the bytes as login data (scrambled JSON text or anything)
//   6  time passes: the first two bytes (little-endian) times 4 ms; due timers fire
//   7  the controller sends to the user (data, object list, attach answer,
//      detach notice, by the first byte; to the connection's id or to the
//      known login, by its next bit), the rest of the bytes its content
//   8  the controller closes the user (too many requests) or disconnects it
//   9  the server's send step lags (toggle): queued messages stay queued
//  10  the client closes its connection (or answers the server's close)
//  11  switch to the other connection; if it is closed, a new connection
//      opens on its id, its key pair seeded by the first four bytes
// Properties: every message the server sends is a JSON object with an "op",
// a connection's first one is the key offer, and none reaches a connection
// after its end (a new connection on a reused id gets nothing of the old
// one); a correct key reply is answered with "getLogin"; the right
// password with that key is never refused as wrong, and "ok" only after the
// controller heard of the login; data, attach, detach and list requests reach
// the controller only for the known account while it is online; it is online
// on at most one connection and goes offline with it; every connection's end
// is reported once; failed logins from the address are answered no faster
// than the throttle allows (since the last success, at most its free
// attempts within its first delay).
#include "bytes.h"
#include "debuglog.h"
#include "fuzzcommon.h"
#include "identificationuser.h"
#include "keyexchange.h"
#include "usermessages.h"
#include "userprotocolwords.h"
#include "usertexts.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kLogin = QStringLiteral("operator");
const QByteArray kDigest(64, 'd');
const QString kAddress = QStringLiteral("127.0.0.1");
constexpr int kMaxSteps = 64;
constexpr int kConnections = 2;
// Small, so that a lagging send step reaches the cap of queued messages.
constexpr int kOutgoingLimit = 8;

// Byte i of bytes as a number; 0 past the end.
quint32 byteAt(const QByteArray &bytes, int i)
{
    return i < bytes.size() ? quint8(bytes.at(i)) : 0;
}

// The client side of one connection, as the transport sees it.
struct Client
{
    bool registered = false; // opened and not yet reported gone
    bool cut = false;        // the server asked to close it (deleteSocket)
    bool closeFrame = false; // the server sent a close frame
    bool expectOffer = false;
    QList<QByteArray> inbox; // messages written for it, not yet read by the step
    quint32 publicA = 0;
    quint32 publicB = 0;
    QByteArray key;
    bool keyKnown = false; // key is the server's key for this connection
};

// The transport: WebServer's part, played in memory.
class FuzzTransport final : public UserLinkTransport
{
public:
    Client clients[kConnections];
    QList<int> goneToReport; // ends the server is yet to be told of
    qint64 *now = nullptr;   // virtual time of the clock
    bool timed = true;       // messages written now are answers of this moment
    std::vector<qint64> wrongLoginTimes;

    void writeData(const structWriteData &item) override
    {
        FUZZ_CHECK(item.id >= 0 && item.id < kConnections);
        Client &client = clients[item.id];
        // A connection whose end has been reported gets nothing more: its id
        // may be given to a new one.
        FUZZ_CHECK(client.registered);
        if (client.cut)
            return; // WebServer drops what comes for a socket it closed
        const QJsonObject message = UserMessage::parse(item.data);
        const QString op = UserMessage::op(message);
        FUZZ_CHECK(!op.isEmpty());
        if (client.expectOffer) {
            FUZZ_CHECK(op == QLatin1String(UserProtocol::OpGetPassword));
            client.publicA = message.value(QStringLiteral("public_a")).toString().toUInt();
            client.publicB = message.value(QStringLiteral("public_b")).toString().toUInt();
            FUZZ_CHECK(client.publicA != 0 && client.publicB != 0);
            client.expectOffer = false;
        }
        if (op == QLatin1String("getLogin_answer") && client.keyKnown && timed) {
            const QString text = UserMessage::unscrambleText(UserMessage::dataBytes(message), client.key);
            if (text == UserTexts::wrongLogin()) {
                // Since the last successful login, at most the free
                // attempts within any stretch shorter than the first delay.
                const structLoginThrottle throttle;
                wrongLoginTimes.push_back(*now);
                const auto inStretch = std::count_if(wrongLoginTimes.begin(), wrongLoginTimes.end(),
                                                     [&](qint64 t) { return *now - t < throttle.firstDelayMs; });
                FUZZ_CHECK(inStretch <= throttle.freeAttempts);
            }
        }
        client.inbox.append(item.data);
    }
    void deleteSocket(int id) override
    {
        if (id < 0 || id >= kConnections || !clients[id].registered || clients[id].cut)
            return;
        clients[id].cut = true;
        goneToReport.append(id);
    }
    void closeSocket(int id, const QString &reason) override
    {
        FUZZ_CHECK(!reason.isEmpty());
        if (id >= 0 && id < kConnections && clients[id].registered)
            clients[id].closeFrame = true;
    }
    int outgoingMessageLimit() const override { return kOutgoingLimit; }
};

// Virtual time: single-shot timers fire only when a step lets time pass.
class FuzzClock final : public UserLinkClock
{
public:
    qint64 now = 0;
    quint32 seed = 1;
    std::function<void()> afterCallback; // the harness's send step

    qint64 elapsedMs() const override { return now; }
    void singleShot(int delayMs, QObject *context, std::function<void()> callback) override
    {
        mTimers.push_back({now + qMax(0, delayMs), mSerial++, QPointer<QObject>(context), std::move(callback)});
    }
    quint32 keySeed() const override { return seed; }

    // Fires every timer due by now + ms, in due order (ties in the order they
    // were set), each at its own time.
    void advance(qint64 ms)
    {
        const qint64 end = now + ms;
        for (;;) {
            auto next = std::min_element(mTimers.begin(), mTimers.end(), [](const Timer &a, const Timer &b) {
                return a.due != b.due ? a.due < b.due : a.serial < b.serial;
            });
            if (next == mTimers.end() || next->due > end)
                break;
            const Timer timer = *next;
            mTimers.erase(next);
            now = qMax(now, timer.due);
            if (timer.context) {
                timer.callback();
                afterCallback();
            }
        }
        now = end;
    }

private:
    struct Timer
    {
        qint64 due;
        quint64 serial;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::vector<Timer> mTimers;
    quint64 mSerial = 0;
};

// What the controller heard, in order.
struct Controller
{
    int online = 0;      // the known account's logins not yet ended
    int logins = 0;      // signal_connected_user
    int disconnects = 0; // signal_disconnected_user
    int requests = 0;    // list, attach, detach, data
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    // The trace switch (a file) is looked at once a minute, not on every
    // traced call: a file check per call would be most of an input's time.
    DebugLog::setCheckIntervalMs(60000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzTransport transport;
    FuzzClock clock;
    transport.now = &clock.now;
    Controller controller;
    IdentificationUser link(&transport, &clock);
    link.addUser(kLogin, kDigest);

    bool lagging = false;
    auto sendAll = [&] {
        if (!lagging) {
            while (link.sendStep()) {
            }
        }
    };
    clock.afterCallback = sendAll;

    QObject::connect(&link, &IdentificationUser::signal_connected_user, [&](const QString &login) {
        FUZZ_CHECK(login == kLogin);
        // A success starts the count of failures afresh.
        transport.wrongLoginTimes.clear();
        ++controller.logins;
        ++controller.online;
        FUZZ_CHECK(controller.online == 1);
    });
    QObject::connect(&link, &IdentificationUser::signal_disconnected_user, [&](const QString &login) {
        ++controller.disconnects;
        if (!login.isEmpty()) {
            FUZZ_CHECK(login == kLogin);
            --controller.online;
            FUZZ_CHECK(controller.online == 0);
        }
    });
    auto onlineOnly = [&](const QString &login) {
        FUZZ_CHECK(login == kLogin);
        FUZZ_CHECK(controller.online == 1);
        ++controller.requests;
    };
    QObject::connect(&link, &IdentificationUser::signal_get_info_objects, [&](const QString &login) {
        onlineOnly(login);
        link.sendListObjects(-1, login, QByteArray("[]"));
    });
    QObject::connect(&link, &IdentificationUser::signal_connect_to_object,
                     [&](const QString &login, const QString &) { onlineOnly(login); });
    QObject::connect(&link, &IdentificationUser::signal_disconnect_from_object,
                     [&](const QString &login, const QString &) { onlineOnly(login); });
    QObject::connect(&link, &IdentificationUser::signal_received_data_user,
                     [&](const QString &login, const QByteArray &) { onlineOnly(login); });

    int opened = 0;
    auto open = [&](int id) {
        Client &client = transport.clients[id];
        client = Client();
        client.registered = true;
        client.expectOffer = true;
        ++opened;
        FUZZ_CHECK(link.addConnection(id, kAddress));
    };
    // The ends the transport reports after the step, as WebServer's notice
    // comes after the socket's messages.
    auto reportEnds = [&] {
        while (!transport.goneToReport.isEmpty()) {
            const int id = transport.goneToReport.takeFirst();
            const int before = controller.disconnects;
            link.connectionGone(id);
            FUZZ_CHECK(controller.disconnects == before + 1);
            transport.clients[id].registered = false;
            transport.clients[id].inbox.clear();
        }
    };

    int current = 0;
    open(current);
    sendAll();

    static const char *const requests[] = {UserProtocol::OpGetListObj, UserProtocol::OpConnectToObj,
                                           UserProtocol::OpDisconnectFromObj, UserProtocol::OpTransfer};
    FuzzReader in(data, size);
    for (int step = 0; step < kMaxSteps && !in.atEnd(); ++step) {
        const int op = in.byte() % 12;
        const QByteArray bytes = in.take(in.byte());
        Client &client = transport.clients[current];
        const bool live = client.registered && !client.cut;
        const bool closing = live && client.closeFrame && (op == 0 || op == 1 || op == 4);
        const int requestsBefore = controller.requests;
        client.inbox.clear();
        transport.timed = true;
        switch (op) {
        case 0:
        case 1:
            if (live) {
                // The bytes may be a key reply of any kind.
                client.keyKnown = false;
                if (op == 1)
                    link.receiveText(current, bytesToLatin1(bytes));
                else
                    link.receiveBinary(current, bytes);
            }
            break;
        case 2:
            if (live && client.publicB != 0) {
                QByteArray key = bytes.isEmpty() ? QByteArray("k") : bytes;
                for (char &byte : key)
                    byte = char(quint8(byte) % qMin<quint32>(client.publicB, 256));
                QJsonObject reply;
                reply.insert(QStringLiteral("op"), QStringLiteral("getPassword"));
                reply.insert(QStringLiteral("data"),
                             bytesToLatin1(encryptSessionKey(key, client.publicA, client.publicB)));
                link.receiveBinary(current, UserMessage::toWire(reply));
                client.key = key;
                client.keyKnown = true;
                sendAll();
                if (!lagging && !client.cut) {
                    FUZZ_CHECK(client.inbox.size() == 1);
                    FUZZ_CHECK(UserMessage::op(UserMessage::parse(client.inbox.first())) ==
                               QLatin1String(UserProtocol::OpGetLogin));
                }
            }
            break;
        case 3:
        case 5:
            if (live) {
                QJsonObject loginData;
                loginData.insert(QStringLiteral("login"), kLogin);
                loginData.insert(QStringLiteral("password"), bytesToLatin1(kDigest));
                const QByteArray text = op == 3 ? UserMessage::toWire(loginData) : bytes;
                const int loginsBefore = controller.logins;
                link.receiveBinary(current, UserMessage::bytesMessage(QString::fromLatin1(UserProtocol::OpGetLogin),
                                                                      text, client.key));
                sendAll();
                for (const QByteArray &message : qAsConst(client.inbox)) {
                    const QJsonObject answer = UserMessage::parse(message);
                    if (!client.keyKnown || UserMessage::op(answer) != QLatin1String("getLogin_answer"))
                        continue;
                    const QString said = UserMessage::unscrambleText(UserMessage::dataBytes(answer), client.key);
                    if (said == QLatin1String(UserProtocol::AnswerOk))
                        FUZZ_CHECK(controller.logins == loginsBefore + 1);
                    // Held back by the throttle, an answer may be another
                    // connection's; the right password is never wrong.
                    if (op == 3)
                        FUZZ_CHECK(said != UserTexts::wrongLogin());
                }
            }
            break;
        case 4:
            if (live) {
                const QString request = QLatin1String(requests[bytes.isEmpty() ? 0 : quint8(bytes.at(0)) % 4]);
                link.receiveBinary(current, UserMessage::bytesMessage(request, bytes.mid(1), client.key));
            }
            break;
        case 6: {
            const qint64 ms = 4 * qint64(byteAt(bytes, 0) | (byteAt(bytes, 1) << 8));
            clock.advance(ms);
            break;
        }
        case 7: {
            const int kind = bytes.isEmpty() ? 0 : quint8(bytes.at(0));
            const int id = (kind & 4) ? -1 : current;
            const QString login = (kind & 4) ? kLogin : QString();
            const QByteArray content = bytes.mid(1);
            switch (kind % 4) {
            case 0:
                link.sendDataUser(id, login, content);
                break;
            case 1:
                link.sendListObjects(id, login, content);
                break;
            case 2:
                link.sendConnectedToObject(id, login, QString::fromUtf8(content));
                break;
            default:
                link.sendDisconnectedFromObject(id, login);
                break;
            }
            break;
        }
        case 8:
            if (!bytes.isEmpty() && (bytes.at(0) & 1))
                link.disconnectUser(kLogin);
            else
                link.closeUser(kLogin, IdentificationUser::CloseReasonTooManyRequests);
            break;
        case 9:
            lagging = !lagging;
            // What waited goes now, stamped with a later time than it was made.
            transport.timed = false;
            break;
        case 10:
            if (client.registered && !client.cut) {
                client.cut = true;
                transport.goneToReport.append(current);
            }
            break;
        default:
            current = 1 - current;
            if (!transport.clients[current].registered) {
                clock.seed = byteAt(bytes, 0) | byteAt(bytes, 1) << 8 | byteAt(bytes, 2) << 16 | byteAt(bytes, 3) << 24;
                open(current);
            }
            break;
        }
        sendAll();
        reportEnds();
        // What a connection the server is closing sends is ignored.
        if (closing)
            FUZZ_CHECK(controller.requests == requestsBefore);
    }

    // Every connection ends; each end is reported once, and the account
    // goes offline with its connection.
    lagging = false;
    transport.timed = false;
    sendAll();
    for (int id = 0; id < kConnections; ++id) {
        if (transport.clients[id].registered && !transport.clients[id].cut) {
            transport.clients[id].cut = true;
            transport.goneToReport.append(id);
        }
    }
    reportEnds();
    FUZZ_CHECK(controller.disconnects == opened);
    FUZZ_CHECK(controller.online == 0);
    return 0;
}
