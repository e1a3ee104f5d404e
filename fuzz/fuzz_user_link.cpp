// The user link over a real WebSocket: WebServer and IdentificationUser on
// 127.0.0.1 for the whole run, the fuzz input playing the client. The input
// is a list of steps (an op byte, a length byte, that many bytes; at most
// kMaxSteps):
//   0  send the bytes as a binary message        1  as a text message
//   2  install the bytes as the session key (a correct key reply)
//   3  log in with the known account
//   4  a request of the logged-in client, its "data" the bytes scrambled with the key
//      (getListObj, connectToObj, disconnectFromObj, transfer, by the first byte)
//   5  log in with the bytes as login data (scrambled JSON text or anything)
// Properties: every message the server sends is a JSON object with an "op";
// data reaches the controller only for the logged-in account, and an attach
// only after the login.
//
// Every input is one connection, and it ends only once the server has
// reported that connection gone, so that no event of one input is counted in
// the next. The login throttle is off: its delays carry over from input to
// input and would make an input's outcome depend on the ones before it.
#include "bytes.h"
#include "fuzzcommon.h"
#include "userlinkfixture.h"
#include "workerloop.h"

#include <QCoreApplication>

#include <climits>
#include <cstdlib>

namespace {

const QString kLogin = QStringLiteral("operator");
const QByteArray kDigest(64, 'd');
UserLinkServer *gServer = nullptr;
QStringList gEvents; // "<signal> <login>" in arrival order
int gGone = 0;       // connections reported gone

constexpr int kMaxSteps = 64;
// Generous: an answer the server always gives, or the end of a connection.
constexpr int kCeilingMs = 30000;

// The server ends before the process does: its threads must not outlive the
// statics they use.
void teardown()
{
    delete gServer;
    gServer = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    gServer = new UserLinkServer();
    IdentificationUser &id = gServer->idUser;
    structLoginThrottle noThrottle;
    noThrottle.freeAttempts = INT_MAX;
    id.setLoginThrottle(noThrottle);
    id.addUser(kLogin, kDigest);
    QObject::connect(&id, &IdentificationUser::signal_get_info_objects, [&id](const QString &login) {
        gEvents << QStringLiteral("list ") + login;
        id.sendListObjects(-1, login, QByteArray("[]"));
    });
    QObject::connect(&id, &IdentificationUser::signal_connect_to_object,
                     [](const QString &login, const QString &) { gEvents << QStringLiteral("attach ") + login; });
    QObject::connect(&id, &IdentificationUser::signal_received_data_user,
                     [](const QString &login, const QByteArray &) { gEvents << QStringLiteral("data ") + login; });
    QObject::connect(&id, &IdentificationUser::signal_connected_user,
                     [](const QString &login) { gEvents << QStringLiteral("login ") + login; });
    QObject::connect(&id, &IdentificationUser::signal_disconnected_user, [](const QString &) { ++gGone; });
    if (!gServer->waitListening())
        std::abort();
    // The workers' wake-up registry is a function-local static, made on first
    // use, possibly by a worker after this point; made here, it is destroyed
    // after the teardown below has ended the workers.
    WorkerLoop::wake(QThread::currentThread());
    std::atexit(teardown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gEvents.clear();
    gGone = 0;
    TestUserClient client;
    // The fixture's own waits (5 s) are short for a loaded machine.
    client.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(gServer->port())));
    if (!QTest::qWaitFor([&] { return !client.messages.isEmpty() || client.disconnected; }, kCeilingMs) ||
        !client.readOffer())
        std::abort();
    static const char *const requests[] = {UserProtocol::OpGetListObj, UserProtocol::OpConnectToObj,
                                           UserProtocol::OpDisconnectFromObj, UserProtocol::OpTransfer};
    bool loggedIn = false;
    FuzzReader in(data, size);
    for (int step = 0; step < kMaxSteps && !in.atEnd() && !client.disconnected; ++step) {
        const int op = in.byte() % 6;
        const QByteArray bytes = in.take(in.byte());
        switch (op) {
        case 0:
        case 1:
            client.send(bytes, op == 1);
            break;
        case 2: {
            // A correct key reply (the fixture's, without its long wait).
            QByteArray key = bytes.isEmpty() ? QByteArray("k") : bytes;
            for (char &byte : key)
                byte = char(quint8(byte) % qMin<quint32>(client.publicB, 256));
            QJsonObject reply;
            reply.insert(QStringLiteral("op"), QStringLiteral("getPassword"));
            reply.insert(QStringLiteral("data"), bytesToLatin1(encryptSessionKey(key, client.publicA, client.publicB)));
            client.send(UserMessage::toWire(reply));
            client.key = key;
            // Always answered ("getLogin"), unless the connection is closed.
            (void)QTest::qWaitFor([&] { return client.disconnected || !client.messages.isEmpty(); }, kCeilingMs);
            (void)client.next(0);
            break;
        }
        case 3:
            client.messages.clear();
            client.send(client.loginMessage(kLogin, kDigest));
            (void)QTest::qWaitFor([&] { return client.disconnected || !client.messages.isEmpty(); }, kCeilingMs);
            loggedIn |=
                client.answerText(QStringLiteral("getLogin_answer"), 0) == QLatin1String(UserProtocol::AnswerOk);
            break;
        case 4: {
            const QString request = QLatin1String(requests[bytes.isEmpty() ? 0 : quint8(bytes.at(0)) % 4]);
            client.send(UserMessage::bytesMessage(request, bytes.mid(1), client.key));
            break;
        }
        default:
            client.send(UserMessage::bytesMessage(QStringLiteral("getLogin"), bytes, client.key));
            break;
        }
    }
    // A closing handshake ends the input: the server reads every message
    // before it, then reports the connection gone, after every event of it.
    client.socket.close();
    if (!QTest::qWaitFor([] { return gGone > 0; }, kCeilingMs))
        std::abort();
    client.socket.abort();
    FUZZ_CHECK(gGone == 1);
    for (const QByteArray &message : client.messages)
        FUZZ_CHECK(!UserMessage::op(UserMessage::parse(message)).isEmpty());
    bool seenLogin = false;
    for (const QString &event : gEvents) {
        if (event.startsWith(QLatin1String("login ")))
            seenLogin = true;
        else
            FUZZ_CHECK(seenLogin);
        FUZZ_CHECK(event.endsWith(QLatin1Char(' ') + kLogin));
    }
    FUZZ_CHECK(!loggedIn || seenLogin);
    return 0;
}
