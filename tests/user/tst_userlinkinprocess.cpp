// The user link driven in-process: IdentificationUser on a transport and a
// clock of the test, no sockets, no threads, time passing only when the test
// says so. Covers the server's close of a user: what the connection sends
// meanwhile is ignored, and a peer that does not answer the close frame is
// cut after the grace time; the failed-login throttle on the test's clock.

#include "bytes.h"
#include "identificationuser.h"
#include "keyexchange.h"
#include "usermessages.h"
#include "userprotocolwords.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

const QString kLogin = QStringLiteral("иванов");
const QByteArray kDigest(64, 'p');

class MemoryTransport final : public UserLinkTransport
{
public:
    QList<structWriteData> written;
    QList<int> deleted;
    QList<int> closed;
    void writeData(const structWriteData &item) override { written.append(item); }
    void deleteSocket(int id) override { deleted.append(id); }
    void closeSocket(int id, const QString &) override { closed.append(id); }
    int outgoingMessageLimit() const override { return 64; }
};

class ManualClock final : public UserLinkClock
{
public:
    qint64 now = 0;
    qint64 elapsedMs() const override { return now; }
    void singleShot(int delayMs, QObject *context, std::function<void()> callback) override
    {
        timers.push_back({now + delayMs, QPointer<QObject>(context), std::move(callback)});
    }
    quint32 keySeed() const override { return 7; }
    // Lets ms pass, firing what falls due, in order.
    void advance(qint64 ms)
    {
        now += ms;
        for (bool fired = true; fired;) {
            fired = false;
            for (size_t i = 0; i < timers.size(); ++i) {
                if (timers[i].due <= now) {
                    const Timer timer = timers[i];
                    timers.erase(timers.begin() + std::ptrdiff_t(i));
                    if (timer.context)
                        timer.callback();
                    fired = true;
                    break;
                }
            }
        }
    }

private:
    struct Timer
    {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::vector<Timer> timers;
};

} // namespace

class tst_UserLinkInProcess : public QObject
{
    Q_OBJECT

    MemoryTransport transport;
    ManualClock clock;
    std::unique_ptr<IdentificationUser> link;
    QByteArray key = QByteArray("\x05\x03", 2);
    int requests = 0;

    void sendAll()
    {
        while (link->sendStep()) {
        }
    }
    QJsonObject lastWritten() const
    {
        return transport.written.isEmpty() ? QJsonObject() : UserMessage::parse(transport.written.last().data);
    }
    // Opens connection 0, installs key and logs in.
    void logIn()
    {
        open(0);
        QSignalSpy connected(link.get(), &IdentificationUser::signal_connected_user);
        sendLogin(0, kDigest);
        QCOMPARE(connected.count(), 1);
    }
    // Opens connection id (all from one address) and installs the key.
    void open(int id)
    {
        QVERIFY(link->addConnection(id, QStringLiteral("10.0.0.1")));
        sendAll();
        const QJsonObject offer = lastWritten();
        QCOMPARE(UserMessage::op(offer), QStringLiteral("getPassword"));
        QJsonObject reply;
        reply.insert(QStringLiteral("op"), QStringLiteral("getPassword"));
        reply.insert(QStringLiteral("data"),
                     bytesToLatin1(encryptSessionKey(key, offer.value(QStringLiteral("public_a")).toString().toUInt(),
                                                     offer.value(QStringLiteral("public_b")).toString().toUInt())));
        link->receiveBinary(id, UserMessage::toWire(reply));
        sendAll();
        QCOMPARE(UserMessage::op(lastWritten()), QStringLiteral("getLogin"));
    }
    void sendLogin(int id, const QByteArray &digest)
    {
        QJsonObject login;
        login.insert(QStringLiteral("login"), kLogin);
        login.insert(QStringLiteral("password"), bytesToLatin1(digest));
        link->receiveBinary(id, UserMessage::bytesMessage(QStringLiteral("getLogin"), UserMessage::toWire(login), key));
        sendAll();
    }
    int loginAnswers(int id) const
    {
        int count = 0;
        for (const structWriteData &item : transport.written) {
            if (item.id == id && UserMessage::op(UserMessage::parse(item.data)) == QLatin1String("getLogin_answer"))
                ++count;
        }
        return count;
    }
    QByteArray request(const QString &op) const
    {
        const QByteArray data = op == QLatin1String(UserProtocol::OpGetListObj)
                                    ? UserProtocol::listObjConfirmationWord()
                                    : QByteArray("\x00O\x00b\x00j", 6);
        return UserMessage::bytesMessage(op, data, key);
    }

private slots:
    void init()
    {
        transport.written.clear();
        transport.deleted.clear();
        transport.closed.clear();
        clock.now = 0;
        requests = 0;
        link = std::make_unique<IdentificationUser>(&transport, &clock);
        link->addUser(kLogin, kDigest);
        const auto count = [this] { ++requests; };
        connect(link.get(), &IdentificationUser::signal_get_info_objects, this, count);
        connect(link.get(), &IdentificationUser::signal_connect_to_object, this, count);
        connect(link.get(), &IdentificationUser::signal_disconnect_from_object, this, count);
        connect(link.get(), &IdentificationUser::signal_received_data_user, this, count);
    }
    void cleanup() { link.reset(); }

    void requestsOfClosingConnectionAreIgnored_data()
    {
        QTest::addColumn<QString>("op");
        for (const char *op : {UserProtocol::OpGetListObj, UserProtocol::OpConnectToObj,
                               UserProtocol::OpDisconnectFromObj, UserProtocol::OpTransfer})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void requestsOfClosingConnectionAreIgnored()
    {
        QFETCH(QString, op);
        logIn();
        // Heard while the connection is open...
        link->receiveBinary(0, request(op));
        QCOMPARE(requests, 1);
        link->closeUser(kLogin, IdentificationUser::CloseReasonTooManyRequests);
        QCOMPARE(transport.closed, QList<int>{0});
        // ...and not once the server is closing it; nothing is answered.
        const int writtenBefore = transport.written.size();
        link->receiveBinary(0, request(op));
        link->receiveText(0, bytesToLatin1(request(op)));
        sendAll();
        QCOMPARE(requests, 1);
        QCOMPARE(transport.written.size(), writtenBefore);
    }

    void silentPeerIsCutAfterTheCloseGrace()
    {
        logIn();
        link->closeUser(kLogin, IdentificationUser::CloseReasonTooManyRequests);
        const structLoginThrottle defaults;
        clock.advance(defaults.closeGraceMs - 1);
        QVERIFY(transport.deleted.isEmpty());
        clock.advance(1);
        QCOMPARE(transport.deleted, QList<int>{0});
    }

    void delayedLoginWaitsAfterFailuresThatFollowASuccess()
    {
        // Two connections from one address, the free attempts used up.
        const structLoginThrottle throttle;
        const QByteArray wrong(64, 'x');
        open(0);
        open(1);
        for (int n = 0; n < throttle.freeAttempts; ++n)
            sendLogin(1, wrong);
        QCOMPARE(loginAnswers(1), throttle.freeAttempts);
        // Both wait: the right password takes the first slot, a wrong one on
        // the other connection the slot after it.
        sendLogin(1, kDigest);
        sendLogin(0, wrong);
        QCOMPARE(loginAnswers(0), 0);
        QSignalSpy connected(link.get(), &IdentificationUser::signal_connected_user);
        clock.advance(throttle.firstDelayMs);
        sendAll();
        QCOMPARE(connected.count(), 1);
        // The success starts the count afresh; the free attempts are used up
        // again, at once, half a delay later.
        clock.advance(throttle.firstDelayMs / 2);
        for (int n = 0; n < throttle.freeAttempts; ++n)
            sendLogin(1, wrong);
        QCOMPARE(loginAnswers(1), 2 * throttle.freeAttempts + 1);
        // The waiting login's slot was set before the success: it is not
        // answered within a delay of the last failure, but after it.
        clock.advance(throttle.firstDelayMs / 2 + throttle.firstDelayMs / 2 - 1);
        sendAll();
        QCOMPARE(loginAnswers(0), 0);
        clock.advance(qint64{2} * throttle.firstDelayMs);
        sendAll();
        QCOMPARE(loginAnswers(0), 1);
    }

    void peerThatLeftInTimeIsNotCut()
    {
        logIn();
        link->closeUser(kLogin, IdentificationUser::CloseReasonTooManyRequests);
        QSignalSpy gone(link.get(), &IdentificationUser::signal_disconnected_user);
        link->connectionGone(0);
        QCOMPARE(gone.count(), 1);
        QCOMPARE(gone.first().first().toString(), kLogin);
        clock.advance(qint64{2} * structLoginThrottle().closeGraceMs);
        QVERIFY(transport.deleted.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UserLinkInProcess)
#include "tst_userlinkinprocess.moc"
