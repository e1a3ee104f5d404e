// The IEC 104 layer's link (APDU framing, I/S/U frames, the k and w windows,
// t1/t2/t3 and the start wait, ASDUs handed to the station's handlers and
// their answers) driven in process: each input gets a fresh station server
// (cs104::Server, not listening) with the test station's handlers, and its
// masters are cs104::Connection objects on an in-process LinkIo: the bytes
// the station writes land in a buffer, and time is a virtual clock that only
// input steps move, so the timeout paths run without waiting.
//
// The input is a list of steps:
//   L < 0xF0, then L bytes   the current master sends those bytes (frames cut
//                            and glued at arbitrary places)
//   0xF0 / F1 / F2 / F3      time passes until the current master's t1 / t2 /
//                            t3 / start wait expires (if it runs); every timer
//                            due before fires first, in order
//   0xF4 n                   time passes by n * 250 ms
//   0xF5 n                   a spontaneous single point (address n) is queued
//                            on the station
//   0xF6                     the current master closes its connection
//   0xF7 m                   the handlers' behaviour changes (see setMode)
//   0xF8                     a further master connects and becomes the
//                            current one (at most kMaxMasters)
//   0xF9                     the next master becomes the current one
//   0xFA..0xFF               nothing
// Then every open master sends TESTFR act, and the station is stopped.
//
// Properties, checked on every write, at the end of every step, and while
// time passes at every time by which the station must have acted:
// - each write is exactly one APDU: start octet, length 4..253 matching;
//   nothing is written after the connection has been dropped;
// - I-frames only between STARTDT con and STOPDT con, N(S) counting up from
//   0, N(R) never going back nor past the I-frames the master has sent;
//   every ASDU decodes and encodes back to the same octets;
// - no more than k I-frames outstanding; fewer than w received I-frames
//   left unacknowledged, none for t2, and t2 running while any is; stopped
//   with none outstanding;
// - an open connection has no I-frame nor TESTFR act unacknowledged for t1,
//   has sent TESTFR act when the master was silent for t3, and has been
//   started if the start wait has passed;
// - a master stream that breaks the framing (start octet, length) closes
//   the connection; frames the station must take (well formed, I-frames in
//   sequence while started, acknowledging only what was sent) leave it
//   open, and so do spontaneous data and timers other than t1 with
//   something unanswered and the start wait before STARTDT act;
// - TESTFR act on an open connection is answered at once.
#include "../tests/iec104/cs104/station.h"
#include "cs104_asdu.h"
#include "cs104_server.h"
#include "fuzzcommon.h"

#include <QCoreApplication>

#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace {

using cs104::LinkIo;
namespace apci = cs104::apci;

constexpr int kMaxMasters = 3;
constexpr int kStepMs = 250;

int seqDiff(int later, int earlier)
{
    return ((later - earlier) % apci::kSeqModulo + apci::kSeqModulo) % apci::kSeqModulo;
}

qint64 gNow = 0; // the virtual clock, ms since the input began

int timeoutMs(int seconds, int ms)
{
    return ms > 0 ? ms : seconds * 1000;
}

// The io a connection owns: it passes everything on to the master, which
// outlives the connection so that its state can still be checked.
class Pipe : public LinkIo
{
public:
    explicit Pipe(LinkIo &to) : mTo(to) {}
    void attach(cs104::Connection *connection) override { mTo.attach(connection); }
    void write(const QByteArray &bytes) override { mTo.write(bytes); }
    void abort() override { mTo.abort(); }
    qint64 elapsedMs() const override { return mTo.elapsedMs(); }
    void startTimer(Timer timer, int ms) override { mTo.startTimer(timer, ms); }
    void stopTimer(Timer timer) override { mTo.stopTimer(timer); }
    bool isTimerActive(Timer timer) const override { return mTo.isTimerActive(timer); }

private:
    LinkIo &mTo;
};

// One master: the LinkIo of its connection, and what the master knows of the
// link, to check the station's side against.
class Master : public LinkIo
{
public:
    explicit Master(const sCS104_APCIParameters &apci)
        : mT1(timeoutMs(apci.t1, apci.t1Ms)), mT2(timeoutMs(apci.t2, apci.t2Ms)), mT3(timeoutMs(apci.t3, apci.t3Ms)),
          mStartWait(timeoutMs(apci.startWait, apci.startWaitMs)), mK(apci.k), mW(apci.w), mCreatedAt(gNow),
          mLastFrameAt(gNow)
    {
    }

    // ---- LinkIo
    void attach(cs104::Connection *connection) override { mConnection = connection; }
    void write(const QByteArray &bytes) override { checkWritten(bytes); }
    void abort() override
    {
        mAborted = true;
        mTimers.fill(kStopped);
    }
    qint64 elapsedMs() const override { return gNow - mCreatedAt; }
    void startTimer(Timer timer, int ms) override
    {
        FUZZ_CHECK(!mAborted && ms >= 0);
        mTimers[size_t(timer)] = gNow + ms;
    }
    void stopTimer(Timer timer) override { mTimers[size_t(timer)] = kStopped; }
    bool isTimerActive(Timer timer) const override { return mTimers[size_t(timer)] != kStopped; }

    bool isOpen() const { return !mAborted; }
    cs104::Connection *connection() const { return mConnection; }
    qint64 deadline(Timer timer) const { return mTimers[size_t(timer)]; }
    void expire(Timer timer)
    {
        mTimers[size_t(timer)] = kStopped;
        // Only an unanswered I-frame or test (t1) or a start never asked
        // for closes the connection.
        const bool mayClose = (timer == Timer::T1 && ((!mOutstanding.empty() && gNow - mOutstanding.front() >= mT1) ||
                                                      (mTestFrPending && gNow - mTestFrSince >= mT1))) ||
                              (timer == Timer::StartWait && !mStartSeen);
        mInTimer = true;
        mConnection->timerExpired(timer);
        mInTimer = false;
        FUZZ_CHECK(mayClose || isOpen());
    }

    // The master sends bytes; the frames completed by them count as taken by
    // the station if it is still open afterwards.
    void send(const QByteArray &bytes)
    {
        mStream.append(bytes);
        std::vector<QByteArray> frames;
        bool broken = false;
        int pos = 0;
        while (mStream.size() - pos >= 2) {
            const int length = quint8(mStream.at(pos + 1));
            if (quint8(mStream.at(pos)) != apci::kStart || length < apci::kMinLength || length > apci::kMaxLength) {
                broken = true;
                break;
            }
            if (mStream.size() - pos < 2 + length)
                break;
            frames.push_back(mStream.mid(pos + 2, length));
            pos += 2 + length;
        }
        mStream.remove(0, pos);
        for (const QByteArray &f : frames)
            if ((quint8(f.at(0)) & 0x01) == 0) {
                mIFramesSent = (mIFramesSent + 1) % apci::kSeqModulo;
                mArrivals.push_back(gNow);
            }
        const bool mustTake = !broken && takesAll(frames);
        mConnection->received(bytes);
        if (broken) {
            FUZZ_CHECK(!isOpen()); // a broken stream is never read on
            return;
        }
        FUZZ_CHECK(!mustTake || isOpen());
        if (isOpen()) {
            for (const QByteArray &f : frames)
                taken(f);
        }
    }

    // Every frame the master sent has been handled: TESTFR act is answered.
    void testFrame()
    {
        if (!isOpen() || !mStream.isEmpty())
            return;
        send(apci::uFrame(apci::kTestFrAct));
        if (isOpen())
            FUZZ_CHECK(mLastU == apci::kTestFrCon && mLastWasU);
    }

    // What must hold whenever the station is idle.
    // The next time at which the checks of checkIdle change their mind:
    // the station must have acted by then.
    qint64 nextDeadline() const
    {
        qint64 d = std::numeric_limits<qint64>::max();
        if (!isOpen())
            return d;
        if (!mOutstanding.empty())
            d = std::min(d, mOutstanding.front() + mT1);
        if (mTestFrPending)
            d = std::min(d, mTestFrSince + mT1);
        else
            d = std::min(d, mLastFrameAt + mT3);
        if (!mStartSeen)
            d = std::min(d, mCreatedAt + mStartWait);
        if (seqDiff(mIFramesTaken, mStationNr) > 0)
            d = std::min(d, mArrivals.front() + mT2);
        return d;
    }

    void checkIdle() const
    {
        if (!isOpen())
            return;
        const int unackedRx = seqDiff(mIFramesTaken, mStationNr);
        FUZZ_CHECK(int(mOutstanding.size()) <= mK);
        FUZZ_CHECK(unackedRx < mW);
        FUZZ_CHECK(unackedRx == 0 || isTimerActive(Timer::T2));
        FUZZ_CHECK(unackedRx == 0 || gNow - mArrivals.front() < mT2);
        FUZZ_CHECK(mStationStarted || mOutstanding.empty());
        FUZZ_CHECK(mOutstanding.empty() || gNow - mOutstanding.front() < mT1);
        FUZZ_CHECK(!mTestFrPending || gNow - mTestFrSince < mT1);
        FUZZ_CHECK(gNow - mLastFrameAt < mT3 || mTestFrPending);
        FUZZ_CHECK(mStartSeen || gNow - mCreatedAt < mStartWait);
    }

private:
    static constexpr qint64 kStopped = -1;

    // Whether the station must take every one of these frames, by what the
    // master knows before sending them: well-formed frames, I-frames in
    // sequence while started and no stop asked, acknowledgements of what
    // had been sent. False where that depends on what the station does
    // between them (a stop, I-frames it sends meanwhile).
    bool takesAll(const std::vector<QByteArray> &frames) const
    {
        bool started = mStationStarted;
        bool stopAsked = mStopAsked;
        int vr = mIFramesTaken;
        int acked = seqDiff(mStationVs, int(mOutstanding.size()));
        const auto ackTaken = [&](int nr) {
            if (seqDiff(nr, acked) > seqDiff(mStationVs, acked))
                return false;
            acked = nr;
            return true;
        };
        for (const QByteArray &f : frames) {
            const quint8 c1 = quint8(f.at(0));
            const quint8 c2 = quint8(f.at(1));
            const quint8 c3 = quint8(f.at(2));
            const quint8 c4 = quint8(f.at(3));
            const int nr = (c3 >> 1) | (c4 << 7);
            if ((c1 & 0x01) == 0) {
                if (f.size() <= apci::kControlSize || (c3 & 0x01) != 0 || !started || stopAsked ||
                    ((c1 >> 1) | (c2 << 7)) != vr || !ackTaken(nr) || !cs104::Asdu::parse(f.mid(apci::kControlSize)))
                    return false;
                vr = (vr + 1) % apci::kSeqModulo;
                continue;
            }
            if (f.size() != apci::kControlSize)
                return false;
            if ((c1 & 0x03) == 0x01) {
                if (c1 != 0x01 || c2 != 0 || (c3 & 0x01) != 0 || !ackTaken(nr))
                    return false;
                continue;
            }
            if (c2 != 0 || c3 != 0 || c4 != 0)
                return false;
            switch (c1) {
            case apci::kStartDtAct:
                started = true;
                stopAsked = false;
                break;
            case apci::kStopDtAct:
                stopAsked = true;
                break;
            case apci::kStartDtCon:
            case apci::kStopDtCon:
            case apci::kTestFrAct:
            case apci::kTestFrCon:
                break;
            default:
                return false;
            }
        }
        return true;
    }

    // A frame of the master the station has taken.
    void taken(const QByteArray &f)
    {
        mLastFrameAt = gNow;
        const quint8 c1 = quint8(f.at(0));
        if ((c1 & 0x01) == 0 || (c1 & 0x03) == 0x01) {
            if ((c1 & 0x01) == 0)
                mIFramesTaken = (mIFramesTaken + 1) % apci::kSeqModulo;
            acknowledged((quint8(f.at(2)) >> 1) | (quint8(f.at(3)) << 7));
            return;
        }
        if (c1 == apci::kStartDtAct) {
            mStartSeen = true;
            mStopAsked = false;
        } else if (c1 == apci::kStopDtAct) {
            mStopAsked = true;
        } else if (c1 == apci::kTestFrCon) {
            mTestFrPending = false;
        }
    }

    void acknowledged(int nr)
    {
        const int count = seqDiff(nr, seqDiff(mStationVs, int(mOutstanding.size())));
        FUZZ_CHECK(count <= int(mOutstanding.size())); // the station took it: it is within the window
        mOutstanding.erase(mOutstanding.begin(), mOutstanding.begin() + count);
    }

    void stationNr(int nr)
    {
        // Never back, never past what the master has sent.
        FUZZ_CHECK(seqDiff(nr, mStationNr) <= seqDiff(mIFramesSent, mStationNr));
        mArrivals.erase(mArrivals.begin(), mArrivals.begin() + seqDiff(nr, mStationNr));
        mStationNr = nr;
    }

    void checkWritten(const QByteArray &bytes)
    {
        FUZZ_CHECK(!mAborted);
        FUZZ_CHECK(bytes.size() >= 2 + apci::kMinLength && bytes.size() <= 2 + apci::kMaxLength);
        FUZZ_CHECK(quint8(bytes.at(0)) == apci::kStart);
        FUZZ_CHECK(quint8(bytes.at(1)) == bytes.size() - 2);
        const quint8 c1 = quint8(bytes.at(2));
        const quint8 c2 = quint8(bytes.at(3));
        const quint8 c3 = quint8(bytes.at(4));
        const quint8 c4 = quint8(bytes.at(5));
        mLastWasU = false;
        if ((c1 & 0x01) == 0) {
            FUZZ_CHECK(mStationStarted);
            FUZZ_CHECK((c3 & 0x01) == 0);
            FUZZ_CHECK(((c1 >> 1) | (c2 << 7)) == mStationVs);
            mStationVs = (mStationVs + 1) % apci::kSeqModulo;
            mOutstanding.push_back(gNow);
            stationNr((c3 >> 1) | (c4 << 7));
            const QByteArray asdu = bytes.mid(2 + apci::kControlSize);
            const std::optional<cs104::Asdu> decoded = cs104::Asdu::parse(asdu);
            FUZZ_CHECK(decoded.has_value());
            FUZZ_CHECK(decoded->encode() == asdu);
            return;
        }
        FUZZ_CHECK(bytes.size() == 2 + apci::kControlSize);
        if ((c1 & 0x03) == 0x01) {
            FUZZ_CHECK(c1 == 0x01 && c2 == 0 && (c3 & 0x01) == 0);
            stationNr((c3 >> 1) | (c4 << 7));
            return;
        }
        FUZZ_CHECK(c2 == 0 && c3 == 0 && c4 == 0);
        mLastWasU = true;
        mLastU = c1;
        switch (c1) {
        case apci::kStartDtCon:
            mStationStarted = true;
            break;
        case apci::kStopDtCon:
            mStationStarted = false;
            break;
        case apci::kTestFrAct:
            // Only t3 asks for a test, and never while one is unanswered.
            FUZZ_CHECK(mInTimer && !mTestFrPending);
            mTestFrPending = true;
            mTestFrSince = gNow;
            break;
        default: // the only other U-frame the station sends
            FUZZ_CHECK(c1 == apci::kTestFrCon);
        }
    }

    const qint64 mT1;
    const qint64 mT2;
    const qint64 mT3;
    const qint64 mStartWait;
    const int mK;
    const int mW;
    const qint64 mCreatedAt;
    cs104::Connection *mConnection = nullptr;
    bool mAborted = false;
    bool mInTimer = false;
    std::array<qint64, kTimerCount> mTimers{kStopped, kStopped, kStopped, kStopped};
    QByteArray mStream;   // sent, not yet a whole frame
    int mIFramesSent = 0; // complete I-frames sent, modulo 2^15
    // When the I-frames from N(R) of the station on were sent.
    std::deque<qint64> mArrivals;
    int mIFramesTaken = 0;
    bool mStartSeen = false;
    bool mStopAsked = false; // STOPDT act taken since the last STARTDT act
    qint64 mLastFrameAt;
    bool mTestFrPending = false;
    qint64 mTestFrSince = 0;
    // Written by the station.
    bool mStationStarted = false;
    int mStationVs = 0;
    int mStationNr = 0;
    std::deque<qint64> mOutstanding; // sending times of unacknowledged I-frames
    bool mLastWasU = false;
    quint8 mLastU = 0;
};

// One input's station and masters.
class Run
{
public:
    Run()
    {
        mStation.points = 40;
        mStation.perAsdu = 8;
        CS104_Slave_setInterrogationHandler(mStation.slave, &Station::onInterrogation, &mStation);
        CS104_Slave_setASDUHandler(mStation.slave, &Station::onAsdu, &mStation);
        mServer = std::make_unique<cs104::Server>(mStation.slave->slave, mStation.slave->slave.config());
        connectMaster();
    }
    ~Run()
    {
        mServer.reset(); // closes and deletes every connection
        for (const auto &m : mMasters)
            FUZZ_CHECK(!m->isOpen());
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void step(FuzzReader &in)
    {
        const uint8_t op = in.byte();
        Master &m = *mMasters[mCurrent];
        if (op < 0xF0) {
            const QByteArray chunk = in.take(op);
            if (m.isOpen() && !chunk.isEmpty())
                m.send(chunk);
        } else if (op <= 0xF3) {
            const auto timer = LinkIo::Timer(op - 0xF0);
            if (m.isOpen() && m.isTimerActive(timer))
                advanceTo(m.deadline(timer));
        } else if (op == 0xF4) {
            advanceTo(gNow + qint64(in.byte()) * kStepMs);
        } else if (op == 0xF5) {
            std::array<bool, kMaxMasters> open{};
            for (size_t i = 0; i < mMasters.size(); ++i)
                open[i] = mMasters[i]->isOpen();
            mStation.enqueuePoint(in.byte());
            mServer->drainEnqueued();
            for (size_t i = 0; i < mMasters.size(); ++i)
                FUZZ_CHECK(!open[i] || mMasters[i]->isOpen()); // data never closes a connection
        } else if (op == 0xF6) {
            if (m.isOpen())
                m.connection()->close("peer closed");
        } else if (op == 0xF7) {
            setMode(in.byte());
        } else if (op == 0xF8) {
            if (int(mMasters.size()) < kMaxMasters)
                connectMaster();
        } else if (op == 0xF9) {
            mCurrent = (mCurrent + 1) % mMasters.size();
        }
        for (const auto &master : mMasters)
            master->checkIdle();
    }

    void finish()
    {
        for (const auto &m : mMasters)
            m->testFrame();
    }

private:
    void connectMaster()
    {
        mMasters.push_back(std::make_unique<Master>(mServer->config().apci));
        mServer->serve(std::make_unique<Pipe>(*mMasters.back()), QStringLiteral("127.0.0.1"), 0);
        mCurrent = mMasters.size() - 1;
    }

    // Low three bits: how the ASDU handler answers; bit 3: the interrogation
    // handler sends nothing; bit 4: it reports the interrogation unhandled.
    void setMode(uint8_t m)
    {
        mStation.asduMode = Station::AsduMode((m & 7) % 5);
        mStation.interrogationAnswers = (m & 8) == 0;
        mStation.interrogationReturns = (m & 16) == 0;
    }

    // The clock moves to target; every timer due by then fires, earliest
    // first, and the checks run at each timer and at each time the masters
    // expect the station to have acted by.
    void advanceTo(qint64 target)
    {
        for (;;) {
            Master *next = nullptr;
            auto which = LinkIo::Timer::T1;
            qint64 at = std::numeric_limits<qint64>::max();
            qint64 expected = std::numeric_limits<qint64>::max();
            for (const auto &m : mMasters) {
                expected = std::min(expected, m->nextDeadline());
                for (int t = 0; t < LinkIo::kTimerCount; ++t) {
                    const qint64 d = m->deadline(LinkIo::Timer(t));
                    if (m->isOpen() && m->isTimerActive(LinkIo::Timer(t)) && d < at) {
                        next = m.get();
                        which = LinkIo::Timer(t);
                        at = d;
                    }
                }
            }
            if (std::min(at, expected) > target)
                break;
            if (next && at <= expected) {
                // The checks wait until every timer due by then has fired.
                gNow = std::max(gNow, at);
                next->expire(which);
                continue;
            }
            gNow = std::max(gNow, expected);
            for (const auto &m : mMasters)
                m->checkIdle();
        }
        gNow = std::max(gNow, target);
    }

    Station mStation;
    std::vector<std::unique_ptr<Master>> mMasters; // outlive the server's connections
    std::unique_ptr<cs104::Server> mServer;
    size_t mCurrent = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gNow = 0;
    {
        Run run;
        FuzzReader in(data, size);
        while (!in.atEnd())
            run.step(in);
        run.finish();
    }
    return 0;
}
