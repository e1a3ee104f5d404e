// The modem link driven from this thread: the server's own TcpServer (not
// listening), IdentificationModem and SocketThread, their loops run here a
// pass at a time (runPass) instead of in threads of their own, the connection
// served through a transport of this target's instead of a socket, and its
// timers fired by steps of the input instead of by the clock. Every input
// gets a new identification and a new connection; one listener lists them
// all, and holds nothing once an input has ended. The input is a list of
// steps (an op byte, a length byte, that many bytes; at most kMaxSteps):
//   0  the modem sends the bytes as one chunk (frames cut and glued anywhere)
//   1  the server runs until it has nothing left to do
//   2  the modem sends a correct identify answer
//   3  the server runs (unless the length is 2 or 3 mod 4), then the modem
//      answers the last challenge correctly (in plain mode for an odd length)
//   4  the server sends the bytes as a data request: answer length from the
//      low 7 bits of the first byte, numbered unless its top bit is set
//   5  a timer fires, by the first byte mod 3: the answer or chunk wait (if
//      running), the link check, the challenge deadline (once)
//   6  one pass of the connection's loop
//   7  one pass of the identification's loop
//   8  the modem closes the connection
// Properties: every write is one whole frame (the link check, the identify
// request, the challenge, or the next queued payload scrambled with the link
// key); nothing is written once the connection is closed; a frame is
// numbered only with the latest request written, a request owns at most
// one answer, and an awaited answer is handed on short only when its wait
// runs out; data is handed on only for the IMEI that passed the challenge,
// while it is connected, only as the unscrambled body of a data frame the
// modem sent, and never more often than the modem sent chunks; the challenge
// deadline closes exactly the connections not through the challenge; the
// server settles when nothing comes in; a link check always gets out, after
// at most the answer waits of the frames in front of it; a modem reported
// connected is reported gone once its connection has ended, and nothing of
// the connection is left behind.
#include "bytes.h"
#include "debuglog.h"
#include "fuzzcommon.h"
#include "identificationmodem.h"
#include "modemlinkwords.h"
#include "socketthread.h"
#include "tcpserver.h"
#include "workerloop.h"

#include <QCoreApplication>
#include <QSet>

#include <memory>

namespace {

constexpr int kMaxSteps = 64;
// Passes after which a server left alone must have settled.
constexpr int kSettlePasses = 1000;
constexpr qintptr kDescriptor = 7; // any number: no socket behind it
const QByteArray kImei = QByteArrayLiteral("356938035643809");

// The modem's end of the connection: what the server writes, and its timers.
class PipeTransport : public ModemTransport
{
public:
    void write(const QByteArray &frame) override
    {
        FUZZ_CHECK(open);
        written.append(frame);
    }
    void abort() override
    {
        if (!open)
            return;
        open = false;
        link->disconnected();
    }
    void startAnswerTimer(int) override { answerTimer = true; }
    void stopAnswerTimer() override { answerTimer = false; }
    void startCheckTimer(int) override { checkTimer = true; }
    void startDeadlineTimer(int) override { deadlineTimer = true; }

    SocketThread *link = nullptr;
    bool open = true;
    QList<QByteArray> written; // one entry per write, not read yet
    bool answerTimer = false;
    bool checkTimer = false;
    bool deadlineTimer = false;
};

struct Payload
{
    QByteArray data;
    quint64 request = 0;
    int answerSize = 0; // frame bytes after the marker that complete its answer; 0: none awaited
};

// The listener, for the whole run: it lists the connection, and is left with
// nothing once the connection has gone.
TcpServer *gServer = nullptr;

struct Run
{
    TcpServer *server = gServer;
    std::unique_ptr<IdentificationModem> ident;
    SocketThread *link = nullptr; // owned by the server until this target deletes it
    PipeTransport transport;

    // What the modem sent.
    QByteArray stream; // every byte, in order
    int chunks = 0;
    bool answeredPlain = false; // the challenge answers sent, by mode
    bool answeredScrambled = false;

    // What the server wrote, taken apart.
    bool identifySeen = false;
    QByteArray challenge;      // empty until one was written
    QList<Payload> queued;     // handed to sendDataModem, in order
    int nextQueued = 0;        // the first of them not written yet
    quint64 latestWritten = 0; // request of the latest data frame written
    int latestAwaited = 0;     // its answerSize
    QByteArray latestFrame;    // ... and its bytes
    int latestFrameFrom = 0;   // the first payload it could have been
    bool checkWritten = false;
    quint64 nextRequest = 0;

    // What the server reported.
    QByteArray imei; // of the modem reported connected
    int connected = 0;
    int disconnected = 0;
    int deliveries = 0;             // of non-empty data
    QSet<quint64> answeredOnLink;   // requests that got a frame from the connection
    QSet<quint64> endedOnLink;      // ... that ended without one
    bool inTimer = false;           // a timer's slot is running
    QSet<quint64> answeredHandedOn; // ... and from the identification

    bool linkStopped() const { return link->isStop(); }
    QList<QByteArray> keys() const
    {
        QList<QByteArray> out;
        if (answeredPlain)
            out.append(QByteArray());
        if (answeredScrambled)
            out.append(ModemLink::deriveLinkKey(challenge, imei.isEmpty() ? kImei : imei));
        return out;
    }
};

// A control frame goes as it is, anything else behind the data tag and
// scrambled with the key.
bool isFrameOf(const Run &run, const Payload &payload, const QByteArray &frame)
{
    const QByteArray head = payload.data.left(ModemLink::tagSize);
    if (head == ModemLink::identifyTag() || head == ModemLink::challengeTag())
        return frame == QByteArray(1, ModemLink::markerData) + payload.data;
    for (const QByteArray &key : run.keys()) {
        if (frame == QByteArray(1, ModemLink::markerData) + ModemLink::dataTag() + xorWithKey(payload.data, key))
            return true;
    }
    return false;
}

// When the modem has answered the challenge both plainly and scrambled, the
// same frame can be two payloads' (a byte and the same byte scrambled), and
// the earlier one may be among those the full queue dropped. The frame then
// belongs to the request the connection names, if it is one of those it
// could be.
bool takeLatestFrameAs(Run &run, quint64 request)
{
    for (int i = run.latestFrameFrom; i < run.queued.size(); ++i) {
        const Payload &payload = run.queued.at(i);
        if (payload.request == request && isFrameOf(run, payload, run.latestFrame)) {
            run.latestWritten = payload.request;
            run.latestAwaited = payload.answerSize;
            run.nextQueued = i + 1;
            return true;
        }
    }
    return false;
}

void takeWritten(Run &run)
{
    static const QByteArray check = QByteArray(1, ModemLink::markerCheck) + ModemLink::checkText();
    static const QByteArray identify = QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag();
    static const QByteArray challengeHead = QByteArray(1, ModemLink::markerData) + ModemLink::challengeTag();
    for (const QByteArray &frame : qAsConst(run.transport.written)) {
        if (frame == check) {
            run.checkWritten = true;
            continue;
        }
        if (!run.identifySeen && frame == identify) {
            run.identifySeen = true;
            run.latestWritten = 0;
            continue;
        }
        if (run.identifySeen && run.challenge.isEmpty() && frame.startsWith(challengeHead) &&
            frame.size() == challengeHead.size() + ModemLink::challengeSize) {
            run.challenge = frame.mid(challengeHead.size());
            run.latestWritten = 0;
            continue;
        }
        // Otherwise the next payload that made it out (a full queue drops
        // some).
        run.latestFrame = frame;
        run.latestFrameFrom = run.nextQueued;
        bool found = false;
        while (!found && run.nextQueued < run.queued.size()) {
            const Payload &payload = run.queued.at(run.nextQueued++);
            found = isFrameOf(run, payload, frame);
            if (found) {
                run.latestWritten = payload.request;
                run.latestAwaited = payload.answerSize;
            }
        }
        FUZZ_CHECK(found);
    }
    run.transport.written.clear();
}

// One pass of each loop; true if a loop did work. (They post no events: the
// two queued signals, the connection's announcement and the end of its
// thread, are delivered where they are made.)
bool serverPass(Run &run)
{
    bool work = false;
    if (run.link && !run.linkStopped())
        work |= run.link->runPass();
    work |= run.ident->runPass();
    takeWritten(run);
    return work;
}

void settle(Run &run)
{
    int passes = 0;
    while (serverPass(run)) {
        ++passes;
        FUZZ_CHECK(passes < kSettlePasses);
    }
}

void modemSends(Run &run, const QByteArray &bytes)
{
    if (run.linkStopped() || !run.transport.open)
        return;
    run.stream += bytes;
    ++run.chunks;
    run.link->bytesReceived(bytes);
}

void fireTimer(Run &run, int which)
{
    if (run.linkStopped())
        return;
    run.inTimer = true;
    if (which == 0 && run.transport.answerTimer) {
        run.transport.answerTimer = false;
        run.link->timeoutWaitAnswer();
    } else if (which == 1 && run.transport.checkTimer) {
        run.link->timeoutCheckConnected();
    } else if (which == 2 && run.transport.deadlineTimer) {
        run.transport.deadlineTimer = false;
        const bool closing = run.link->isStopAndDel();
        run.link->timeoutChallengeDeadline();
        // Closed exactly when the modem has not passed the challenge.
        FUZZ_CHECK(run.link->isStopAndDel() == (closing || run.connected == 0));
    }
    run.inTimer = false;
}

// With nothing more coming in, a link check gets out once the frames in
// front of it have had their answer waits: nothing waits without a timer.
void checkLinkCheckGetsOut(Run &run)
{
    settle(run);
    run.checkWritten = false;
    // Each frame in the queue (at most maxQueuedFrames data frames, the
    // identification's two, link checks) takes one answer wait and one check.
    for (int i = 0; i < 4 * (SocketThread::maxQueuedFrames + 4) && !run.linkStopped() && !run.checkWritten; ++i) {
        fireTimer(run, run.transport.answerTimer ? 0 : 1);
        settle(run);
    }
    FUZZ_CHECK(run.checkWritten || run.linkStopped());
}

void wire(Run &run)
{
    QObject::connect(run.server, &TcpServer::newSocket, run.ident.get(), &IdentificationModem::create_IdModem);
    IdentificationModem *ident = run.ident.get();
    // The challenge answer proves only what the link key mixes in: the
    // IMEI reported is the one the modem claimed, not necessarily kImei.
    QObject::connect(ident, &IdentificationModem::signal_connected_modem, [&run](const QString &imei) {
        FUZZ_CHECK(run.connected == 0);
        FUZZ_CHECK(run.answeredPlain || run.answeredScrambled);
        run.imei = imei.toLatin1();
        FUZZ_CHECK(ModemLink::isImei(run.imei));
        FUZZ_CHECK(run.stream.contains(QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag() + run.imei));
        ++run.connected;
    });
    QObject::connect(ident, &IdentificationModem::signal_disconnected_modem, [&run](const QString &imei) {
        FUZZ_CHECK(run.connected == 1 && imei == QLatin1String(run.imei));
        ++run.disconnected;
    });
    QObject::connect(ident, &IdentificationModem::signal_reconnect_modem, [](const QString &) { FUZZ_CHECK(false); });
    QObject::connect(ident, &IdentificationModem::signal_received_data_modem,
                     [&run](const QString &imei, const QByteArray &data, quint64 request) {
                         FUZZ_CHECK(run.connected == 1 && run.disconnected == 0);
                         FUZZ_CHECK(imei == QLatin1String(run.imei));
                         if (data.isEmpty())
                             return; // a request ended without an answer
                         ++run.deliveries;
                         FUZZ_CHECK(run.deliveries <= run.chunks);
                         if (request != 0) {
                             FUZZ_CHECK(!run.answeredHandedOn.contains(request));
                             run.answeredHandedOn.insert(request);
                         }
                         bool sent = false;
                         for (const QByteArray &key : run.keys())
                             sent = sent || run.stream.contains(QByteArray(1, ModemLink::markerData) +
                                                                ModemLink::dataTag() + xorWithKey(data, key));
                         FUZZ_CHECK(sent);
                     });
    // In the connection's own words, as each frame is taken.
    QObject::connect(run.link, &SocketThread::receivedData, [&run](const QByteArray &data, quint64 request) {
        if (request == 0)
            return;
        takeWritten(run);
        FUZZ_CHECK(request == run.latestWritten || takeLatestFrameAs(run, request));
        if (data.isEmpty()) {
            run.endedOnLink.insert(request);
            return;
        }
        FUZZ_CHECK(!run.answeredOnLink.contains(request));
        run.answeredOnLink.insert(request);
        // An awaited answer is whole when it comes with the bytes; only a
        // wait running out hands on a shorter one.
        if (!run.inTimer && run.latestAwaited > 0 && !run.endedOnLink.contains(request))
            FUZZ_CHECK(data.size() >= run.latestAwaited);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    qRegisterMetaType<qintptr>("qintptr");
    // The trace switch (a file) looked at once a minute, not on every traced
    // call: the file check would cost more than the rest of an input.
    DebugLog::setCheckIntervalMs(60000);
    gServer = new TcpServer(QStringLiteral("TcpServModems"));
    // The workers' wake-up registry is a function-local static made on first
    // use: made here, it outlives everything the inputs make.
    WorkerLoop::wake(QThread::currentThread());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Run run;
    run.ident = std::make_unique<IdentificationModem>(run.server);
    // Low enough for an input to go over.
    run.ident->setReceiveLimits(8, 1024);
    run.link = run.server->addConnection(kDescriptor);
    run.transport.link = run.link;
    wire(run);
    run.link->startServing(&run.transport);
    QCoreApplication::sendPostedEvents();
    // The server has registered the connection once it asks who is there.
    settle(run);
    FUZZ_CHECK(run.identifySeen);

    FuzzReader in(data, size);
    for (int step = 0; step < kMaxSteps && !in.atEnd(); ++step) {
        const int op = in.byte() % 9;
        const QByteArray bytes = in.take(in.byte());
        switch (op) {
        case 0:
            modemSends(run, bytes);
            break;
        case 1:
            settle(run);
            break;
        case 2:
            modemSends(run, QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag() + kImei);
            break;
        case 3: {
            if (bytes.size() % 4 < 2)
                settle(run);
            const bool plain = bytes.size() % 2;
            const QByteArray key = ModemLink::deriveLinkKey(run.challenge, kImei);
            const QByteArray &word = plain ? ModemLink::noText() : ModemLink::okText();
            (plain ? run.answeredPlain : run.answeredScrambled) = true;
            modemSends(run, QByteArray(1, ModemLink::markerData) + ModemLink::challengeTag() + xorWithKey(word, key));
            break;
        }
        case 4: {
            const quint8 first = bytes.isEmpty() ? 0 : quint8(bytes.at(0));
            const quint64 request = (first & 0x80) ? 0 : ++run.nextRequest;
            // Unlike every payload that may still go out, so that each frame
            // written tells its request (a full queue drops some unseen).
            QByteArray payload = bytes;
            for (int i = run.nextQueued; i < run.queued.size(); ++i) {
                if (run.queued.at(i).data == payload) {
                    payload += char(request);
                    i = run.nextQueued - 1;
                }
            }
            // Control frames always await their tag; payloads go behind the
            // data tag and await it only with an answer length.
            const int sizeAnswer = first & 0x7f;
            const QByteArray head = payload.left(ModemLink::tagSize);
            const bool control = head == ModemLink::identifyTag() || head == ModemLink::challengeTag();
            const int answerSize = control || sizeAnswer > 0 ? ModemLink::tagSize + sizeAnswer : 0;
            // Only a modem through the challenge is sent anything.
            if (run.connected == 1 && run.disconnected == 0)
                run.queued.append({payload, request, answerSize});
            run.ident->sendDataModem(-1, QLatin1String(run.imei.isEmpty() ? kImei : run.imei), payload, sizeAnswer,
                                     request);
            break;
        }
        case 5:
            fireTimer(run, bytes.isEmpty() ? 0 : quint8(bytes.at(0)) % 3);
            break;
        case 6:
            if (!run.linkStopped())
                run.link->runPass();
            takeWritten(run);
            break;
        case 7:
            run.ident->runPass();
            break;
        default:
            if (!run.linkStopped())
                run.transport.abort();
            break;
        }
    }
    checkLinkCheckGetsOut(run);
    // The modem hangs up; the connection's loop ends, its thread object is
    // deleted, and the identification hears of it.
    run.transport.abort();
    settle(run);
    FUZZ_CHECK(run.linkStopped());
    run.link->stopServing();
    delete run.link;
    run.link = nullptr;
    QCoreApplication::sendPostedEvents();
    settle(run);
    FUZZ_CHECK(run.connected <= 1);
    FUZZ_CHECK(run.disconnected == run.connected);
    {
        const TcpServer::SocketOnDesc lent(run.server, kDescriptor);
        FUZZ_CHECK(!lent.get());
    }
    FUZZ_CHECK(run.ident->pendingReceivedFrames() == 0);
    return 0;
}
