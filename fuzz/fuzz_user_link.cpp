// The user link over a real WebSocket: WebServer and IdentificationUser on
// 127.0.0.1 for the whole run, the fuzz input playing the client. The input
// is a list of steps (an op byte, a length byte, that many bytes):
//   0  send the bytes as a binary message        1  as a text message
//   2  install the bytes as the session key (a correct key reply)
//   3  log in with the known account
//   4  a request of the logged-in client, its "data" the bytes scrambled with the key
//      (getListObj, connectToObj, disconnectFromObj, transfer, by the first byte)
//   5  log in with the bytes as login data (scrambled JSON text or anything)
// Properties: every message the server sends is a JSON object with an "op";
// data reaches the controller only for the logged-in account, and an attach
// only after the login.
#include "bytes.h"
#include "fuzzcommon.h"
#include "userlinkfixture.h"

#include <QCoreApplication>

namespace {

const QString kLogin = QStringLiteral("operator");
const QByteArray kDigest(64, 'd');
UserLinkServer *gServer = nullptr;
QStringList gEvents; // "<signal> <login>" in arrival order

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    gServer = new UserLinkServer();
    IdentificationUser &id = gServer->idUser;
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
    if (!gServer->waitListening())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gEvents.clear();
    TestUserClient client;
    if (!client.open(gServer->port()) || !client.readOffer())
        std::abort();
    static const char *const requests[] = {UserProtocol::OpGetListObj, UserProtocol::OpConnectToObj,
                                           UserProtocol::OpDisconnectFromObj, UserProtocol::OpTransfer};
    bool loggedIn = false;
    FuzzReader in(data, size);
    while (!in.atEnd() && !client.disconnected) {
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
            reply.insert(QStringLiteral("data"),
                         bytesToLatin1(encryptSessionKey(key, client.publicA, client.publicB)));
            client.send(UserMessage::toWire(reply));
            client.key = key;
            (void)client.next(300);
            break;
        }
        case 3:
            client.messages.clear();
            client.send(client.loginMessage(kLogin, kDigest));
            loggedIn |= client.answerText(QStringLiteral("getLogin_answer"), 300) ==
                        QLatin1String(UserProtocol::AnswerOk);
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
    // A list request closes the input: its answer (or the close) shows that
    // every message before it has been handled.
    if (!client.disconnected) {
        client.send(UserMessage::bytesMessage(QLatin1String(UserProtocol::OpGetListObj),
                                              QByteArray(UserProtocol::ListObjConfirmationWord), client.key));
        (void)QTest::qWaitFor([&] { return client.disconnected || !client.messages.isEmpty(); }, 100);
    }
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
    FUZZ_CHECK(!loggedIn || seenLogin || gEvents.isEmpty());
    client.socket.abort();
    // The server drops the connection before the next input logs in again.
    QTest::qWait(1);
    return 0;
}
