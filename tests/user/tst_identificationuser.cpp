// The user protocol over real sockets on 127.0.0.1: wire bytes, the login
// dialogue, the conditions of every message and the signals.

#include "userlinkfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {
// Drives the server side of the user protocol through real sockets and checks both the bytes a
// client receives and the signals the rest of the program would see. init() builds a fresh server
// with two accounts sharing one password, and recordSignals() turns its signals into strings in
// events. A test client reads the key offer, may install a session key, logs in and then sends
// requests. The test plays the controller itself by calling the send methods of idUser. Signals
// and closures arrive through the event loop, so the checks on them usually wait with QTRY macros,
// while a check that nothing happened first needs a later answer or a pause.
const QString kLogin = QStringLiteral("иванов");
const QString kPassword = QStringLiteral("пароль-1");
// One text covers an unknown login, a wrong digest and unreadable login data, so the answer does
// not tell which part was wrong.
const QString kWrong = QStringLiteral("Неверный логин или пароль");
// Sent both to a connection that is not logged in and to one that gives the wrong confirmation
// word.
const QString kListError = QStringLiteral("Ошибка данных при запросе объектов");
// Builds the refusal for a login that is already held. The spaces around the login belong to the
// two fixed pieces.
QString alreadyConnected(const QString &login)
{
    return QStringLiteral("Пользователь ") + login + QStringLiteral(" уже подключен к серверу");
}
} // namespace

// Since each test has its own server, no login, key or connection id carries over from one test to
// the next.
class tst_IdentificationUser : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UserLinkServer> server;
    // Every signal of IdentificationUser in arrival order, as "name:args".
    QStringList events;

    // Has to run again for each new server, because the connections disappear with the old sender.
    // A test may connect a handler of its own to the same signal; it then runs after the recording
    // one, as slots are called in the order they were connected.
    void recordSignals()
    {
        IdentificationUser *iu = &server->idUser;
        connect(iu, &IdentificationUser::signal_connected_user, this,
                [this](const QString &l) { events << QStringLiteral("connected:") + l; });
        connect(iu, &IdentificationUser::signal_disconnected_user, this,
                [this](const QString &l) { events << QStringLiteral("disconnected:") + l; });
        connect(iu, &IdentificationUser::signal_received_data_user, this,
                [this](const QString &l, const QByteArray &d) {
                    // The payload is kept as hex, so zero and unprintable bytes stay comparable:
                    // the bytes 41 41 7a are recorded as "data:<login>:41417a".
                    events << QStringLiteral("data:") + l + QLatin1Char(':') + QString::fromLatin1(d.toHex());
                });
        connect(iu, &IdentificationUser::signal_get_info_objects, this,
                [this](const QString &l) { events << QStringLiteral("list:") + l; });
        connect(iu, &IdentificationUser::signal_connect_to_object, this, [this](const QString &l, const QString &n) {
            events << QStringLiteral("attach:") + l + QLatin1Char(':') + n;
        });
        connect(iu, &IdentificationUser::signal_disconnect_from_object, this,
                [this](const QString &l, const QString &n) {
                    events << QStringLiteral("detach:") + l + QLatin1Char(':') + n;
                });
    }
    // A connection that has a key and is logged in as login.
    bool loggedIn(TestUserClient &client, const QString &login, const QByteArray &key)
    {
        // The login is not tried if the key exchange fails. Both accounts have the same password,
        // so the login argument alone selects the account.
        return client.handshake(server->port(), key) &&
               client.login(login, passwordDigest(kPassword)) == QLatin1String("ok");
    }

private slots:
    void init()
    {
        events.clear();
        server = std::make_unique<UserLinkServer>();
        QVERIFY(server->waitListening());
        QVERIFY(server->idUser.addUser(kLogin, passwordDigest(kPassword)).isEmpty());
        QVERIFY(server->idUser.addUser(QStringLiteral("petrov"), passwordDigest(kPassword)).isEmpty());
        recordSignals();
    }
    void cleanup() { server.reset(); }

    void offerIsSentOnceAndIsDecimal()
    {
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        // The raw bytes are kept beside the parsed object, because the checks below cover the
        // layout as well as the values.
        const QByteArray offer = client.next();
        const QJsonObject object = UserMessage::parse(offer);
        // keys() returns the names sorted, so this comparison also rules out any additional
        // member.
        QCOMPARE(object.keys(), (QStringList{"op", "public_a", "public_b"}));
        // The value must be a JSON string: toString() on a JSON number gives an empty string,
        // which fails the pattern. A leading zero or a sign fails too.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(object.value("public_a").toString()).hasMatch());
        QVERIFY(
            QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(object.value("public_b").toString()).hasMatch());
        QVERIFY(offer.startsWith("{\n    \"op\": \"getPassword\",\n    \"public_a\": \""));
        QVERIFY(offer.endsWith("\"\n}\n"));
        // Nothing else comes while the client stays silent.
        QVERIFY(client.next(300).isEmpty());
    }

    // "getLogin" before "getPassword": unscrambled both ways; the "ok" answer
    // is exactly these bytes.
    void loginWithoutKeyExactBytes_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("binary") << false;
        QTest::newRow("text") << true;
    }
    void loginWithoutKeyExactBytes()
    {
        // The same message is sent once as a binary and once as a text WebSocket message, and the
        // answer must not depend on which.
        QFETCH(bool, asText);
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        QVERIFY(client.readOffer());
        client.send(client.loginMessage(kLogin, passwordDigest(kPassword)), asText);
        QCOMPARE(client.next(),
                 QByteArray("{\n    \"data\": \"\\u0000o\\u0000k\",\n    \"op\": \"getLogin_answer\"\n}\n"));
        QTRY_COMPARE(events, QStringList{QStringLiteral("connected:") + kLogin});
    }

    // A 2-byte key over three data bytes: bytes 0 and 2 use key byte 0; the
    // results 0x22 and 0x5C travel escaped.
    void transferWithTwoByteKeyExactBytes()
    {
        TestUserClient client;
        QVERIFY(loggedIn(client, kLogin, QByteArray::fromHex("0102")));
        QCOMPARE(client.key, QByteArray::fromHex("0102"));
        // By hand: 23 xor 01 is 22, a quote; 5E xor 02 is 5C, a backslash; the key then starts
        // again, and 5D xor 01 is 5C once more.
        server->idUser.sendDataUser(-1, kLogin, QByteArray::fromHex("235e5d"));
        QCOMPARE(client.next(), QByteArray("{\n    \"data\": \"\\\"\\\\\\\\\",\n    \"op\": \"transfer\"\n}\n"));
    }

    void fullDialogue_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("binary") << false;
        QTest::newRow("text") << true;
    }
    void fullDialogue()
    {
        QFETCH(bool, asText);
        // Echoes each frame with "!" added, so the reply cannot be mistaken for the client's own
        // frame coming back.
        connect(&server->idUser, &IdentificationUser::signal_received_data_user, this,
                [this](const QString &login, const QByteArray &data) {
                    server->idUser.sendDataUser(-1, login, data + "!");
                });
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        QVERIFY(client.readOffer());
        QVERIFY(client.installKey(QByteArray::fromHex("a1b2c3d4e5f60718293a"), asText));
        QCOMPARE(client.login(kLogin, passwordDigest(kPassword), asText), QStringLiteral("ok"));

        const QString object = QStringLiteral("Подстанция №1");
        client.send(UserMessage::textMessage("connectToObj", object, client.key), asText);
        // The attach request is only reported as a signal. The client hears nothing until
        // sendConnectedToObject() is called, which the test does once the signal has arrived.
        QTRY_VERIFY(events.contains(QStringLiteral("attach:") + kLogin + QLatin1Char(':') + object));
        server->idUser.sendConnectedToObject(-1, kLogin, QStringLiteral("ok"));
        QCOMPARE(client.answerText("connectToObj_answer"), QStringLiteral("ok"));

        const QByteArray frame = QByteArray::fromHex("010300000001840a");
        client.send(UserMessage::bytesMessage("transfer", frame, client.key), asText);
        const QJsonObject echoed = client.nextObject();
        QCOMPARE(UserMessage::op(echoed), QStringLiteral("transfer"));
        // dataBytes() returns the bytes still scrambled. Applying the same key a second time
        // restores them, since xor undoes itself.
        QCOMPARE(xorWithKey(UserMessage::dataBytes(echoed), client.key), frame + "!");

        client.send(UserMessage::textMessage("disconnectFromObj", object, client.key), asText);
        QTRY_VERIFY(events.contains(QStringLiteral("detach:") + kLogin + QLatin1Char(':') + object));
        server->idUser.sendDisconnectedFromObject(-1, kLogin);
        // The detach answer repeats the op of the request, without an "_answer" ending, and has no
        // data member; comparing the whole object checks both.
        QCOMPARE(client.nextObject(), (QJsonObject{{"op", "disconnectFromObj"}}));

        client.socket.close();
        QTRY_VERIFY(events.contains(QStringLiteral("disconnected:") + kLogin));
        // The wait above ends at the first match, so the count checks separately that the closure
        // has not been reported twice.
        QCOMPARE(events.count(QStringLiteral("disconnected:") + kLogin), 1);
    }

    void textCharactersAboveByteAreCut()
    {
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        QVERIFY(client.readOffer());
        QCOMPARE(client.login(kLogin, passwordDigest(kPassword)), QStringLiteral("ok"));
        // U+0141 and U+0241 are cut to 0x41; no key is installed.
        client.socket.sendTextMessage(QStringLiteral("{\"op\": \"transfer\", \"data\": \"\u0141\u0241z\"}"));
        // The z is below 256 and passes unchanged as 7a, which gives 41 41 7a.
        QTRY_VERIFY(events.contains(QStringLiteral("data:") + kLogin + QStringLiteral(":41417a")));
    }

    void loginRefused_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QByteArray>("digest");
        const QByteArray digest = passwordDigest(kPassword);
        QByteArray changed = digest;
        // The cast wraps at the end of the range, so the byte differs from the original whatever
        // its value was.
        changed[10] = char(changed.at(10) + 1);
        QTest::newRow("unknown login") << QStringLiteral("nobody") << digest;
        // A full digest is 64 bytes, so this row has only correct bytes and differs in length
        // alone.
        QTest::newRow("digest one byte short") << kLogin << digest.left(63);
        QTest::newRow("digest one byte different") << kLogin << changed;
        QTest::newRow("clear password instead of digest") << kLogin << kPassword.toUtf8();
    }
    void loginRefused()
    {
        QFETCH(QString, login);
        QFETCH(QByteArray, digest);
        TestUserClient client;
        QVERIFY(client.handshake(server->port(), "key"));
        QCOMPARE(client.login(login, digest), kWrong);
        // The connection stays usable: the right credentials then succeed.
        QCOMPARE(client.login(kLogin, passwordDigest(kPassword)), QStringLiteral("ok"));
        // The complete list is compared, so it also shows that the refused attempt emitted no
        // signal.
        QTRY_COMPARE(events, QStringList{QStringLiteral("connected:") + kLogin});
    }

    void loginDataNotJsonIsRefused()
    {
        TestUserClient client;
        QVERIFY(client.handshake(server->port(), "k"));
        // The data unscrambles correctly but cannot be parsed as login data. It still gets an
        // answer, so a client is not left waiting.
        client.send(UserMessage::bytesMessage("getLogin", "not json", client.key));
        QCOMPARE(client.answerText("getLogin_answer"), kWrong);
    }

    void sameLoginOnTwoConnections()
    {
        TestUserClient first;
        TestUserClient second;
        QVERIFY(loggedIn(first, kLogin, "first"));
        QVERIFY(second.handshake(server->port(), "second"));
        // The password is right here, so the refusal comes only from the login being in use.
        QCOMPARE(second.login(kLogin, passwordDigest(kPassword)), alreadyConnected(kLogin));
        // The same connection logging in again with its own login is refused too.
        QCOMPARE(first.login(kLogin, passwordDigest(kPassword)), alreadyConnected(kLogin));
        // The first connection keeps working.
        server->idUser.sendDataUser(-1, kLogin, "x");
        QCOMPARE(xorWithKey(UserMessage::dataBytes(first.nextObject()), first.key), QByteArray("x"));
        // Once it has gone, the second one may log in.
        first.socket.close();
        // The login becomes free when the server handles the closure, not when close() is called,
        // so logging in without this wait could still be refused.
        QTRY_VERIFY(events.contains(QStringLiteral("disconnected:") + kLogin));
        QCOMPARE(second.login(kLogin, passwordDigest(kPassword)), QStringLiteral("ok"));
    }

    // Two connections send the login at the same moment: exactly one wins.
    void sameLoginRacing()
    {
        TestUserClient a;
        TestUserClient b;
        // Both key exchanges are finished first, so only the two login messages compete.
        QVERIFY(a.handshake(server->port(), "aa"));
        QVERIFY(b.handshake(server->port(), "bb"));
        a.send(a.loginMessage(kLogin, passwordDigest(kPassword)));
        b.send(b.loginMessage(kLogin, passwordDigest(kPassword)));
        // Either client may win, so the answers are counted rather than tied to one of them.
        const QStringList answers{a.answerText("getLogin_answer"), b.answerText("getLogin_answer")};
        QCOMPARE(answers.count(QStringLiteral("ok")), 1);
        QCOMPARE(answers.count(alreadyConnected(kLogin)), 1);
        QTRY_COMPARE(events, QStringList{QStringLiteral("connected:") + kLogin});
    }

    // Logging in again under another account gives up the first login: it
    // is reported gone before the new one is reported, and is free for others.
    void reloginReportsPreviousLoginGone()
    {
        TestUserClient client;
        QVERIFY(loggedIn(client, kLogin, "key1"));
        QCOMPARE(client.login(QStringLiteral("petrov"), passwordDigest(kPassword)), QStringLiteral("ok"));
        // The order matters to listeners: the old login must be reported gone before "petrov" is
        // reported connected, and comparing the full list checks this.
        QTRY_COMPARE(events,
                     (QStringList{QStringLiteral("connected:") + kLogin, QStringLiteral("disconnected:") + kLogin,
                                  QStringLiteral("connected:petrov")}));
        TestUserClient other;
        // This fails if the first connection still holds the old login, because the answer would
        // then be the "already connected" text.
        QVERIFY(loggedIn(other, kLogin, "key2"));
        // Answers for the old login now reach the other connection only.
        server->idUser.sendDataUser(-1, QStringLiteral("petrov"), "p");
        QCOMPARE(xorWithKey(UserMessage::dataBytes(client.nextObject()), client.key), QByteArray("p"));
    }

    // Requests of a connection that is not logged in: no signal and no
    // answer, except the object list, which gets the error answer.
    void notLoggedIn_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("no key") << false;
        QTest::newRow("keyed") << true;
    }
    void notLoggedIn()
    {
        QFETCH(bool, withKey);
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        QVERIFY(client.readOffer());
        // In the row without a key client.key stays empty, and the messages below go out
        // unscrambled.
        if (withKey)
            QVERIFY(client.installKey("xyz"));
        client.send(UserMessage::textMessage("connectToObj", "A", client.key));
        client.send(UserMessage::textMessage("disconnectFromObj", "A", client.key));
        client.send(UserMessage::bytesMessage("transfer", "\x01\x03", client.key));
        // Neither text that is not JSON nor an unknown op closes the connection; the list request
        // further down still gets its answer.
        client.send("not json at all");
        client.send(UserMessage::bareMessage("unknownKind"));
        // Sent last as a marker. Messages of one connection are handled in order, so its answer
        // shows that the five before it have been dealt with, and events can then be checked
        // without waiting.
        client.send(UserMessage::bytesMessage("getListObj", UserProtocol::listObjConfirmationWord(), client.key));
        // The error answer is the very next message: nothing came before it.
        QCOMPARE(client.answerText("getListObj_answer"), kListError);
        QVERIFY(events.isEmpty());
    }

    void wrongConfirmationWord_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("empty") << QByteArray();
        // The word is 13 bytes long, so left(12) drops only its last byte. Together the rows
        // require an exact match in length and in case.
        QTest::newRow("one short") << UserProtocol::listObjConfirmationWord().left(12);
        QTest::newRow("one longer") << UserProtocol::listObjConfirmationWord() + "x";
        QTest::newRow("other case") << UserProtocol::listObjConfirmationWord().toUpper();
    }
    void wrongConfirmationWord()
    {
        QFETCH(QByteArray, word);
        TestUserClient client;
        QVERIFY(loggedIn(client, kLogin, "wk"));
        client.send(UserMessage::bytesMessage("getListObj", word, client.key));
        QCOMPARE(client.answerText("getListObj_answer"), kListError);
        // No "list:" entry may appear: with a wrong word the request is answered by the server
        // itself and never reaches the controller.
        QCOMPARE(events, QStringList{QStringLiteral("connected:") + kLogin});
    }

    // The object list as the controller builds it, with non-Latin names,
    // arrives readable through the byte-string, UTF-16BE and scrambling layers.
    void objectListWithNonLatinNames()
    {
        const QStringList names{QStringLiteral("Подстанция «Север»"), QStringLiteral("Ωmega-7"),
                                QStringLiteral("plain")};
        // names is captured by copy because the connection lasts until cleanup(), after the local
        // variables of this test are gone.
        connect(&server->idUser, &IdentificationUser::signal_get_info_objects, this,
                [this, names](const QString &login) {
                    QJsonArray array;
                    for (const QString &name : names) {
                        QJsonObject object{
                            {"name", name},
                            {"modemIMEI", "356938035643809"},
                            {"state", 1},
                            {"devices", QJsonArray{QJsonObject{{"modbusRTUAddr", 1}, {"name", name + " ТН"}}}}};
                        // Each object's UTF-8 JSON is stored as a string with one character per
                        // byte. The letter П, for example, is D0 9F and becomes two characters.
                        array.append(bytesToLatin1(QJsonDocument(object).toJson(QJsonDocument::Indented)));
                    }
                    server->idUser.sendListObjects(-1, login, QJsonDocument(array).toJson(QJsonDocument::Indented));
                });
        TestUserClient client;
        // The key contains FF, which inverts a byte, and 00, which leaves it unchanged, so both
        // extremes are used along the text.
        QVERIFY(loggedIn(client, kLogin, QByteArray::fromHex("ff00ee11dd")));
        client.send(UserMessage::bytesMessage("getListObj", UserProtocol::listObjConfirmationWord(), client.key));
        const QString text = client.answerText("getListObj_answer");
        const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
        // Checked before the loop, which uses the index on both lists.
        QCOMPARE(array.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            // The second unwrapping: the characters are turned back into UTF-8 bytes before the
            // inner JSON is parsed. Parsing the string directly would leave the names as pairs of
            // wrong letters.
            const QJsonObject object = QJsonDocument::fromJson(latin1ToBytes(array.at(i).toString())).object();
            QCOMPARE(object.value("name").toString(), names.at(i));
            QCOMPARE(object.value("devices").toArray().at(0).toObject().value("name").toString(),
                     names.at(i) + QStringLiteral(" ТН"));
        }
    }

    void operatorDisconnect()
    {
        TestUserClient client;
        TestUserClient other;
        QVERIFY(loggedIn(client, kLogin, "op"));
        QVERIFY(loggedIn(other, QStringLiteral("petrov"), "op2"));
        server->idUser.disconnectUser(QStringLiteral("nobody")); // not online: no effect
        server->idUser.disconnectUser(kLogin);
        // Here the server ends the connection, and the next check shows that it sends no message
        // beforehand.
        QTRY_VERIFY(client.disconnected);
        QVERIFY(client.messages.isEmpty());
        QTRY_VERIFY(events.contains(QStringLiteral("disconnected:") + kLogin));
        QVERIFY(!other.disconnected);
        QCOMPARE(events.count(QStringLiteral("disconnected:petrov")), 0);
        // The login is free again.
        TestUserClient again;
        // Succeeds only if disconnectUser() released the login as well as closing the socket.
        QVERIFY(loggedIn(again, kLogin, "op3"));
    }

    void disconnectOfSilentConnectionHasEmptyLogin()
    {
        TestUserClient client;
        QVERIFY(client.open(server->port()));
        QVERIFY(client.readOffer());
        client.socket.close();
        // A connection that never logged in is still reported when it closes, with nothing after
        // the colon, so receivers of this signal have to expect an empty login.
        QTRY_COMPARE(events, QStringList{QStringLiteral("disconnected:")});
        // Gives a second, late signal time to appear, since the check above stops waiting at the
        // first match.
        QTest::qWait(100);
        QCOMPARE(events.size(), 1);
    }

    void sendForLoginNotOnlineIsDropped()
    {
        TestUserClient client;
        QVERIFY(loggedIn(client, kLogin, "dk"));
        // "petrov" is a known account without a connection. These answers must not be kept for
        // later or handed to the client that is online.
        server->idUser.sendDataUser(-1, QStringLiteral("petrov"), "lost");
        server->idUser.sendDataUser(-1, QString(), "lost");
        server->idUser.sendConnectedToObject(-1, QStringLiteral("petrov"), "lost");
        server->idUser.sendDataUser(-1, kLogin, "mine");
        // As the first message to arrive is "mine", none of the three earlier sends reached this
        // client.
        QCOMPARE(xorWithKey(UserMessage::dataBytes(client.nextObject()), client.key), QByteArray("mine"));
        QVERIFY(client.next(200).isEmpty());
    }

    // A message above 64 KiB closes the connection; a large legitimate one does not.
    void oversizedMessageClosesConnection()
    {
        TestUserClient small;
        QVERIFY(loggedIn(small, kLogin, "s"));
        // That is 61340 bytes, which together with the JSON around them stays below the limit of
        // 65536.
        const QByteArray big(60 * 1024 - 100, 'a');
        small.send(UserMessage::bytesMessage("transfer", big, QByteArray()));
        QTRY_VERIFY(std::any_of(events.begin(), events.end(), [](const QString &e) { return e.startsWith("data:"); }));
        QVERIFY(!small.disconnected);

        TestUserClient huge;
        QVERIFY(huge.open(server->port()));
        QVERIFY(huge.readOffer());
        // 71680 spaces from a connection that is not logged in: the size alone has to close it.
        huge.send(QByteArray(70 * 1024, ' '));
        QTRY_VERIFY(huge.disconnected);
    }

    void idsReusedAfterClose()
    {
        TestUserClient a;
        TestUserClient b;
        QVERIFY(loggedIn(a, kLogin, "a"));
        // b connects while a is still open and stays logged out, so it holds an id and a key of
        // its own while a's id is freed and taken again.
        QVERIFY(b.handshake(server->port(), "b"));
        a.socket.close();
        QTRY_VERIFY(events.contains(QStringLiteral("disconnected:") + kLogin));
        // The new connection takes the freed id and gets a record of its own:
        // it can log in with the freed login, and b is untouched.
        TestUserClient c;
        QVERIFY(loggedIn(c, kLogin, "c"));
        server->idUser.sendDataUser(-1, kLogin, "to-c");
        QCOMPARE(xorWithKey(UserMessage::dataBytes(c.nextObject()), c.key), QByteArray("to-c"));
        // This login is scrambled with b's own key, so it succeeds only if b's record was left
        // alone.
        QCOMPARE(b.login(QStringLiteral("petrov"), passwordDigest(kPassword)), QStringLiteral("ok"));
    }

    void stopWithConnectedClientsAndRestart()
    {
        TestUserClient a;
        QVERIFY(loggedIn(a, kLogin, "a"));
        // Read before stop(), because the restart has to use the same port.
        const quint16 port = server->port();
        server->stop();
        // Checked without waiting: both parts must already report themselves stopped when stop()
        // returns.
        QVERIFY(!server->webServer.isRun());
        QVERIFY(!server->idUser.isRun());
        QTRY_VERIFY(a.disconnected);
        // Stopping still reports the users who were online, so listeners do not keep them as
        // connected.
        QTRY_VERIFY(events.contains(QStringLiteral("disconnected:") + kLogin));

        server->webServer.setPort(port);
        // The user side is started before the port opens, so it is ready when the first client
        // connects.
        server->idUser.startIdUser();
        server->webServer.startServer();
        // startServer() may return before the socket is listening, so the port is polled.
        QTRY_COMPARE(server->port(), port);
        TestUserClient b;
        // The account was added only in init(), so this also shows that accounts survive a stop
        // and restart.
        QVERIFY(loggedIn(b, kLogin, "b"));
    }
};

QTEST_GUILESS_MAIN(tst_IdentificationUser)
#include "tst_identificationuser.moc"
