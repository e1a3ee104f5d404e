#include "iec_60870_5_104.h"

#include "bytes.h"
#include "debuglog.h"
#include "filelimits.h"
#include "iec104texts.h"
#include "stationsettings.h"
#include "tracedlocker.h"
#include "workerdispatcher.h"
#include "workerloop.h"

#include <QDateTime>
#include <QTimer>

namespace {
// Every ASDU the server builds carries originator 0 and the station's common
// address (its settings).
constexpr int kOriginatorAddress = 0;
// Size of a peer address text (IPv6 at most 45 characters and the zero).
constexpr int kPeerAddressSize = 64;
// A scaled value (M_ME_NB_1) holds -32768..32767.
constexpr qint32 kScaledMin = -32768;
constexpr qint32 kScaledMax = 32767;
// At most 32 information objects per interrogation ASDU.
constexpr int kMaxObjectsPerInterrogationAsdu = 32;
// Queue sizes given to the layer (low and high priority).
constexpr int kLowPriorityQueueSize = 10;
constexpr int kHighPriorityQueueSize = 10;

void trace(const char *text)
{
    if (TraceSwitch::Iec104Methods && DebugLog::enabled())
        writeDebugLog(QString::fromLatin1(text));
}

bool isCommandTag(const tagIec104 &tag)
{
    return tag.typeIec104 == TypeIec104_C_SC_NA_1 || tag.typeIec104 == TypeIec104_C_SE_NB_1;
}

// Answers a command with its own octets, the cause replaced and P/N set.
bool refuse(IMasterConnection connection, CS101_ASDU asdu, CS101_CauseOfTransmission cause)
{
    CS101_ASDU_setCOT(asdu, cause);
    CS101_ASDU_setNegative(asdu, true);
    IMasterConnection_sendASDU(connection, asdu);
    return true;
}
} // namespace

iec_60870_5_104::iec_60870_5_104(QObject *parent) : QThread(parent), mWorker(this, TraceSwitch::Iec104Locks)
{
    setStackSize(WorkerLoop::perLinkStackSize);
    mClock.start();
}

iec_60870_5_104::~iec_60870_5_104()
{
    if (isRunning()) {
        requestStop();
        wait();
    }
}

// ---------------------------------------------------------------- owner side

void iec_60870_5_104::startServer()
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::startServer");
    TracedLocker lockRun(mWorker.runMutex(), WorkerControl::runLockName, traceLocks());
    if (mThreadActive) {
        // Running: nothing to do. Asked to stop (in its loop or already
        // ending): it ends, then starts again.
        if (mWorker.isStop())
            mRestart = true;
        return;
    }
    if (!FileLimits::haveSpareDescriptors(descriptorsToStart)) {
        const bool report = !mShortageReported;
        mShortageReported = true;
        if (!mStartPutOff) {
            mStartPutOff = true;
            const int retryMs = mStartRetryMs.load();
            QMetaObject::invokeMethod(
                this, [this, retryMs] { QTimer::singleShot(retryMs, this, &iec_60870_5_104::retryStart); },
                Qt::QueuedConnection);
        }
        trace("iec_60870_5_104::startServer - out of file descriptors, put off");
        lockRun.unlock();
        if (report)
            emit signal_iecServerShortOfDescriptors();
        return;
    }
    mStartPutOff = false;
    mShortageReported = false;
    // Past its last restart check the thread only returns: wait for that,
    // since starting a thread that still runs would do nothing.
    if (isRunning())
        wait();
    // The station's listener and masters live on the IEC 104 layer's
    // threads: this one watches no socket and needs no wake-up descriptor.
    // QThread deletes a dispatcher when its thread ends: one for each start.
    if (!eventDispatcher())
        setEventDispatcher(new WorkerDispatcher);
    mThreadActive = true;
    mWorker.start(); // the stop request cleared, then the thread started
}

void iec_60870_5_104::retryStart()
{
    {
        const TracedLocker lockRun(mWorker.runMutex(), WorkerControl::runLockName, traceLocks());
        if (!mStartPutOff)
            return; // asked to stop meanwhile, or started by a later start
        mStartPutOff = false;
    }
    startServer();
}

void iec_60870_5_104::setStartRetryMs(int ms)
{
    mStartRetryMs = ms;
}

void iec_60870_5_104::requestStop()
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::requestStop");
    {
        const TracedLocker lockRun(mWorker.runMutex(), WorkerControl::runLockName, traceLocks());
        mRestart = false;
        mStartPutOff = false;
        mShortageReported = false;
        mWorker.setStop(true);
    }
    mWorker.wake();
}

bool iec_60870_5_104::isRun()
{
    return mWorker.isRun();
}

bool iec_60870_5_104::setSettingsIec104(const QString &ip, int port, const QList<tagIec104> &tags)
{
    const TracedLocker lockRun(mWorker.runMutex(), WorkerControl::runLockName, traceLocks(), TracedLocker::TryOnly);
    if (!lockRun.isLocked())
        return false;
    {
        const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
        mIp = ip;
        mPort = port;
    }
    {
        const TracedLocker lock(&mMutexTags, "mMutexTags", traceLocks());
        mTags = tags;
    }
    return true;
}

void iec_60870_5_104::setStationSettings(const structIec104Settings &settings)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mStation = settings;
}

structIec104Settings iec_60870_5_104::stationSettings()
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    return mStation;
}

void iec_60870_5_104::setUserAllowed(const QString &login, bool atOnce)
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::setUserAllowed");
    {
        const TracedLocker userLock(&mMutexUserAllowed, "mMutexUserAllowed", traceLocks());
        if (mUserAllowed.isEmpty() || login.isEmpty()) {
            mUserAllowed.clear();
            mUserRequest = login;
            if (!isRun() || atOnce)
                mUserAllowed = login;
        }
    }
}

QString iec_60870_5_104::getUserAllowed()
{
    const TracedLocker userLock(&mMutexUserAllowed, "mMutexUserAllowed", traceLocks());
    return mUserAllowed;
}

QString iec_60870_5_104::getUserRequest()
{
    const TracedLocker userLock(&mMutexUserAllowed, "mMutexUserAllowed", traceLocks());
    return mUserRequest;
}

void iec_60870_5_104::addReceivedData(const QByteArray &answer)
{
    {
        const TracedLocker receivedLock(&mMutexReceivedData, "mMutexReceivedData", traceLocks());
        mReceivedData.append(answer);
    }
    WorkerLoop::wake(this);
}

QList<tagIec104> iec_60870_5_104::tags()
{
    // A copy of its own, not a shared one: this thread changes the tags in
    // place, and a list shared with the caller would let it decide from the
    // count of sharers (read without ordering) that the caller has let go,
    // and write the records the caller may still be reading.
    const TracedLocker lock(&mMutexTags, "mMutexTags", traceLocks());
    QList<tagIec104> copy;
    copy.reserve(mTags.size());
    for (const tagIec104 &tag : qAsConst(mTags))
        copy.append(tag);
    return copy;
}

void iec_60870_5_104::setAnswerTimeoutMs(int ms)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mAnswerTimeoutMs = ms;
}

void iec_60870_5_104::setStopPauseMs(int ms)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mStopPauseMs = ms;
}

void iec_60870_5_104::setPollPeriodMs(int ms)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mPollPeriodMs = qMax(0, ms);
}

int iec_60870_5_104::pollPeriodMs()
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    return mPollPeriodMs;
}

void iec_60870_5_104::setSelectTimeoutMs(int ms)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mSelectTimeoutMs = ms;
}

void iec_60870_5_104::setTlsHandshakeTimeoutMs(int ms)
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    mTlsHandshakeTimeoutMs = ms;
}

int iec_60870_5_104::selectTimeoutMs()
{
    const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
    return mSelectTimeoutMs;
}

structIec104Stats iec_60870_5_104::stats()
{
    structIec104Stats stats;
    stats.polls = mStatPolls.load();
    stats.pollFailures = mStatPollFailures.load();
    stats.pollTimeouts = mStatPollTimeouts.load();
    const TracedLocker lock(&mMutexSlave, "mMutexSlave", traceLocks());
    stats.connections = CS104_Slave_getOpenConnections(mSlave);
    stats.queuedAsdus = CS104_Slave_getQueuedASDUs(mSlave);
    return stats;
}

// ---------------------------------------------------------------- thread

void iec_60870_5_104::run()
{
    const WorkerLoop::Running running; // wake() reaches this thread from here on
    trace("iec_60870_5_104::run - start");
    do {
        runServer();
    } while (restartRequested());
    trace("iec_60870_5_104::run - stop");
}

bool iec_60870_5_104::restartRequested()
{
    const TracedLocker lockRun(mWorker.runMutex(), WorkerControl::runLockName, traceLocks());
    const bool restart = mRestart;
    mRestart = false;
    mWorker.setStop(false);
    if (!restart) {
        mWorker.setRunLocked(false);
        mThreadActive = false;
    }
    return restart;
}

void iec_60870_5_104::runServer()
{
    if (buildPollRequests() == 0) {
        trace("iec_60870_5_104::run - stop (not tags)");
        return;
    }
    mWorker.setRun(true);

    QByteArray ip;
    int port = 0, answerTimeoutMs = 0, stopPauseMs = 0, tlsHandshakeMs = 0;
    structIec104Settings station;
    {
        const TracedLocker lock(&mMutexSettings, "mMutexSettings", traceLocks());
        ip = mIp.toUtf8();
        port = mPort;
        answerTimeoutMs = mAnswerTimeoutMs;
        stopPauseMs = mStopPauseMs;
        mPassPeriodMs = mPollPeriodMs;
        station = mStation;
        tlsHandshakeMs = mTlsHandshakeTimeoutMs;
    }
    // Settings that do not hold together never reach the wire: the station
    // does not start (the owner reports why).
    const bool settingsValid = StationSettings::check(station).isEmpty();
    mCommonAddress = settingsValid ? station.commonAddress : CommonAddress;
    mAllowedMasters.clear();
    for (const QString &master : qAsConst(station.allowedMasters)) {
        QPair<QHostAddress, int> network;
        if (StationSettings::parseMaster(master, &network))
            mAllowedMasters.append(network);
    }
    mGroupMasters.clear();
    for (const QStringList &group : qAsConst(station.redundancyGroups)) {
        for (const QString &master : group) {
            QPair<QHostAddress, int> network;
            if (StationSettings::parseMaster(master, &network))
                mGroupMasters.append(network);
        }
    }
    mClockOffsetLogged.clear();
    mOutstanding = Outstanding::None;
    mLastWasWrite = false;
    mPassStartedMs = -1;
    mPassEnded = true;

    CS104_Slave slave = CS104_Slave_create(kLowPriorityQueueSize, kHighPriorityQueueSize);
    CS104_Slave_setLocalAddress(slave, ip.constData());
    CS104_Slave_setLocalPort(slave, port);
    // One redundancy group of every master, or the groups of the settings.
    CS104_Slave_setServerMode(slave, station.redundancyGroups.isEmpty() ? CS104_MODE_SINGLE_REDUNDANCY_GROUP
                                                                        : CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS);
    for (const QStringList &group : qAsConst(station.redundancyGroups))
        CS104_Slave_addRedundancyGroup(slave, group.join(QLatin1Char(',')).toUtf8().constData());
    // Interrogations to another station are refused by the layer (cause 46,
    // checked between the cause and the address); the broadcast address
    // reaches the handler.
    CS104_Slave_setCommonAddress(slave, mCommonAddress);
    CS104_APCIParameters apci = CS104_Slave_getConnectionParameters(slave);
    apci->k = station.k;
    apci->w = station.w;
    apci->t1 = station.t1;
    apci->t2 = station.t2;
    apci->t3 = station.t3;
    CS101_AppLayerParameters parameters = CS104_Slave_getAppLayerParameters(slave);
    CS104_Slave_setInterrogationHandler(slave, &iec_60870_5_104::interrogationHandler, this);
    CS104_Slave_setASDUHandler(slave, &iec_60870_5_104::asduHandler, this);
    if (!station.allowedMasters.isEmpty() || !station.redundancyGroups.isEmpty())
        CS104_Slave_setConnectionRequestHandler(slave, &iec_60870_5_104::connectionRequestHandler, this);
    // With TLS the files are read again now: a station never falls back to
    // plain TCP, and one whose files have become unusable does not start.
    bool tlsReady = true;
    if (settingsValid && station.usesTls()) {
        StationSettings::structStationTls files;
        tlsReady = StationSettings::readTls(station, &files).isEmpty() &&
                   CS104_Slave_setTls(slave, files.certificate.constData(), files.privateKey.constData(),
                                      files.caCertificates.constData()) == CS104_TLS_OK;
        files.privateKey.fill('\0');
        apci->tlsHandshakeMs = tlsHandshakeMs;
        CS104_Slave_setTlsRefusedHandler(slave, &iec_60870_5_104::tlsRefusedHandler, this);
    }
    if (settingsValid && tlsReady)
        CS104_Slave_start(slave);
    const bool started = CS104_Slave_isRunning(slave);
    {
        const TracedLocker lock(&mMutexSlave, "mMutexSlave", traceLocks());
        mSlave = slave;
    }

    if (started) {
        // The answer timeout: restarted at every sending, it fires in this
        // thread and wakes the loop.
        QTimer answerTimer;
        answerTimer.setSingleShot(true);
        answerTimer.setInterval(answerTimeoutMs);
        bool timeoutDue = false;
        connect(&answerTimer, &QTimer::timeout, &answerTimer, [&timeoutDue]() { timeoutDue = true; });
        // Wakes the loop when the next pass over the poll list is due.
        QTimer passTimer;
        passTimer.setSingleShot(true);
        passTimer.setTimerType(Qt::PreciseTimer);
        connect(&passTimer, &QTimer::timeout, &passTimer, []() {});
        mPassTimer = &passTimer;

        if (sendData_RUN())
            answerTimer.start();
        emit signal_iecServerStarted();

        while (CS104_Slave_isRunning(slave)) {
            bool work = receivedData_RUN();
            if (timeoutDue) {
                timeoutDue = false;
                timeoutStep();
                work = true;
            }
            if (sendData_RUN()) {
                answerTimer.start();
                work = true;
            }
            work |= commandOutcome_RUN(slave);
            work |= sendSpont_RUN(slave, parameters);
            if (mWorker.isStop())
                break;
            WorkerLoop::endPass(work);
        }
        CS104_Slave_stop(slave);
        mPassTimer = nullptr;
    }
    {
        const TracedLocker lock(&mMutexSlave, "mMutexSlave", traceLocks());
        mSlave = nullptr;
    }
    CS104_Slave_destroy(slave);
    endCommands();
    if (stopPauseMs > 0)
        QThread::msleep(stopPauseMs);
    if (started)
        emit signal_iecServerStoped();
    else
        emit signal_iecServerErrorStart();
}

// ---------------------------------------------------------------- Modbus side

int iec_60870_5_104::buildPollRequests()
{
    QList<tagIec104> tags;
    {
        const TracedLocker lock(&mMutexTags, "mMutexTags", traceLocks());
        tags = mTags;
    }
    const QList<QByteArray> requests = ModbusPoll::buildPollList(tags);
    const TracedLocker lock(&mMutexPollRequests, "mMutexPollRequests", traceLocks());
    mPollRequests.clear();
    for (const QByteArray &request : requests) {
        ModbusPoll::structPollEntry entry;
        entry.answered = 1;
        entry.request = request;
        mPollRequests.append(entry);
    }
    if (mPollIndex < 0 || mPollIndex >= mPollRequests.size())
        mPollIndex = 0;
    return mPollRequests.size();
}

bool iec_60870_5_104::sendData_RUN()
{
    // Exactly one request is on its way at any time.
    if (!isRun() || mOutstanding != Outstanding::None)
        return false;
    bool pollsWait = false;
    {
        const TracedLocker lock(&mMutexPollRequests, "mMutexPollRequests", traceLocks());
        // Blocks that wait for the next pass do not hold commands back.
        const bool paused =
            mPassEnded && mPassPeriodMs > 0 && mPassStartedMs >= 0 && mClock.elapsed() - mPassStartedMs < mPassPeriodMs;
        pollsWait = !mPollRequests.isEmpty() && !paused;
    }
    QByteArray request;
    {
        const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
        // Writes go before polls, but never two in a row while blocks wait to be
        // polled: a stream of commands cannot starve the polling.
        if (!(mLastWasWrite && pollsWait)) {
            for (structCommandWrite &command : mWriteData) {
                if (command.write.state == 0) {
                    command.write.state = 1;
                    request = command.write.request;
                    break;
                }
            }
        }
    }
    if (!request.isEmpty()) {
        mOutstanding = Outstanding::Write;
        emit signal_sendData(request);
        return true;
    }

    {
        const TracedLocker lock(&mMutexPollRequests, "mMutexPollRequests", traceLocks());
        if (mPollRequests.isEmpty())
            return false;
        if (mPassEnded) {
            // A new pass over the poll list starts no sooner than one poll
            // period after the previous one started.
            const qint64 now = mClock.elapsed();
            if (mPassPeriodMs > 0 && mPassStartedMs >= 0 && now - mPassStartedMs < mPassPeriodMs) {
                if (mPassTimer && !mPassTimer->isActive())
                    mPassTimer->start(int(mPassPeriodMs - (now - mPassStartedMs)));
                return false;
            }
            mPassStartedMs = now;
            mPassEnded = false;
        }
        ModbusPoll::structPollEntry &entry = mPollRequests[mPollIndex];
        entry.answered = 0;
        request = entry.request;
    }
    mOutstanding = Outstanding::Poll;
    ++mStatPolls;
    emit signal_sendData(request);
    return true;
}

bool iec_60870_5_104::receivedData_RUN()
{
    // Held around the answer's handling: the owner queues the next one after it.
    const TracedLocker receivedLock(&mMutexReceivedData, "mMutexReceivedData", traceLocks());
    if (mReceivedData.isEmpty())
        return false;
    handleAnswer(mReceivedData.first());
    mReceivedData.removeFirst();
    return true;
}

void iec_60870_5_104::handleAnswer(const QByteArray &answer)
{
    switch (mOutstanding) {
    case Outstanding::None:
        return; // nothing waits for it
    case Outstanding::Write:
        // The answer to the write, echo or not, ends it.
        {
            const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
            for (structCommandWrite &command : mWriteData) {
                if (command.write.state == 1) {
                    command.write.state = 2;
                    command.failure = ModbusPoll::writeAnswerFailure(command.write.request, answer);
                    break;
                }
            }
        }
        break;
    case Outstanding::Poll:
        if (answer.size() >= 3 && modbusCrcValid(answer) && ModbusPoll::isReadFunction(quint8(answer.at(1)))) {
            QByteArray request;
            bool valid = false;
            {
                const TracedLocker lock(&mMutexPollRequests, "mMutexPollRequests", traceLocks());
                if (mPollIndex >= 0 && mPollIndex < mPollRequests.size()) {
                    ModbusPoll::structPollEntry &entry = mPollRequests[mPollIndex];
                    valid = ModbusPoll::isValidReadAnswer(answer, entry.request);
                    if (valid) {
                        entry.answered = 1;
                        request = entry.request;
                    }
                }
            }
            if (valid)
                updateTagsFromAnswer(request, answer, TagQuality::Good);
        }
        break;
    }
    completeStep();
}

void iec_60870_5_104::completeStep(bool timedOut)
{
    if (mOutstanding == Outstanding::Write) {
        {
            const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
            for (int i = 0; i < mWriteData.size(); ++i) {
                if (mWriteData.at(i).write.state == 2) {
                    mWriteOutcomes.append(mWriteData.takeAt(i));
                    break;
                }
            }
        }
        mLastWasWrite = true;
    } else if (mOutstanding == Outstanding::Poll) {
        const TracedLocker lock(&mMutexPollRequests, "mMutexPollRequests", traceLocks());
        if (!mPollRequests.isEmpty()) {
            const ModbusPoll::structPollEntry &entry = mPollRequests.at(mPollIndex);
            if (entry.answered == 0) {
                ++(timedOut ? mStatPollTimeouts : mStatPollFailures);
                // The poll failed: the block's tags read zero with quality invalid.
                updateTagsFromAnswer(entry.request, ModbusPoll::substituteReadAnswer(entry.request),
                                     TagQuality::Invalid);
            }
            mPollIndex = (mPollIndex + 1) % mPollRequests.size();
            if (mPollIndex == 0)
                mPassEnded = true;
        }
        mLastWasWrite = false;
    }
    mOutstanding = Outstanding::None;
}

void iec_60870_5_104::timeoutStep()
{
    if (mOutstanding == Outstanding::Write) {
        {
            const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
            for (structCommandWrite &command : mWriteData) {
                if (command.write.state == 1) {
                    // An unconfirmed write is given up, not repeated.
                    command.write.state = 2;
                    command.failure = Iec104Texts::noAnswer();
                    break;
                }
            }
        }
    }
    completeStep(true);
}

void iec_60870_5_104::endCommands()
{
    QList<structCommandWrite> ended;
    {
        const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
        // Outcomes not reported yet: their connections are gone with the layer.
        ended = mWriteOutcomes;
        mWriteOutcomes.clear();
        for (structCommandWrite &command : mWriteData) {
            command.failure =
                command.write.state == 0 ? Iec104Texts::stoppedBeforeWrite() : Iec104Texts::stoppedBeforeAnswer();
            ended.append(command);
        }
        mWriteData.clear();
        mSelections.clear();
    }
    mOutstanding = Outstanding::None;
    for (const structCommandWrite &command : qAsConst(ended)) {
        if (!command.failure.isEmpty())
            emit signal_commandFailed(command.ioa, command.failure);
    }
}

void iec_60870_5_104::updateTagsFromAnswer(const QByteArray &request, const QByteArray &answer, quint8 quality)
{
    quint8 device = 0, function = 0;
    quint16 first = 0, count = 0;
    if (!ModbusPoll::parseReadRequest(request, &device, &first, &count, &function))
        return;
    if (answer.size() < 3 + ModbusPoll::readDataBytes(function, count))
        return;
    // Register by register, and for each the tags that start there in list
    // order: the order in which changes are queued.
    const TracedLocker lock(&mMutexTags, "mMutexTags", traceLocks());
    QVector<int> offsets(mTags.size());
    for (int i = 0; i < mTags.size(); ++i)
        offsets[i] = ModbusPoll::tagOffsetInBlock(mTags.at(i), request);
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < mTags.size(); ++i) {
            if (offsets.at(i) == k)
                updateTagFromAnswer(i, k, answer, quality);
        }
    }
}

// Called with mMutexTags held.
void iec_60870_5_104::updateTagFromAnswer(int tagIndex, int offset, const QByteArray &answer, quint8 quality)
{
    tagIec104 &tag = mTags[tagIndex];
    if (ModbusPoll::updateTagFromAnswer(tag, answer, offset, quality)) {
        tag.changedAtMs = QDateTime::currentMSecsSinceEpoch(); // the time tag of this change
        {
            const TracedLocker spontLock(&mMutexSendDataSpont, "mMutexSendDataSpont", traceLocks());
            mSendDataSpont.append(tag);
        }
    }
}

// ---------------------------------------------------------------- IEC 104 side

bool iec_60870_5_104::addTagToAsdu(CS101_ASDU asdu, const tagIec104 &tag, bool withTime)
{
    InformationObject io = nullptr;
    const uint64_t time = uint64_t(qMax<qint64>(0, tag.changedAtMs));
    switch (tag.typeIec104) {
    case TypeIec104_M_SP_NA_1:
        io = withTime ? SinglePointWithCP56Time2a_create(nullptr, tag.addrIec104, tag.bitValue != 0, tag.quality, time)
                      : SinglePointInformation_create(nullptr, tag.addrIec104, tag.bitValue != 0, tag.quality);
        break;
    case TypeIec104_M_ME_NB_1: {
        // A register value outside the scaled range goes out at the range's
        // end with the overflow bit, never wrapped.
        const qint32 value = qBound(kScaledMin, tag.rawValue, kScaledMax);
        const quint8 quality = tag.quality | (value != tag.rawValue ? IEC60870_QUALITY_OVERFLOW : 0);
        io = withTime ? MeasuredValueScaledWithCP56Time2a_create(nullptr, tag.addrIec104, value, quality, time)
                      : MeasuredValueScaled_create(nullptr, tag.addrIec104, value, quality);
        break;
    }
    case TypeIec104_M_ME_NC_1:
        io = withTime ? MeasuredValueShortWithCP56Time2a_create(nullptr, tag.addrIec104, float(tag.scaledValue),
                                                                tag.quality, time)
                      : MeasuredValueShort_create(nullptr, tag.addrIec104, float(tag.scaledValue), tag.quality);
        break;
    default:
        return false;
    }
    const bool added = CS101_ASDU_addInformationObject(asdu, io);
    InformationObject_destroy(io);
    return added;
}

bool iec_60870_5_104::sendSpont_RUN(CS104_Slave slave, CS101_AppLayerParameters parameters)
{
    bool work = false;
    {
        const TracedLocker spontLock(&mMutexSendDataSpont, "mMutexSendDataSpont", traceLocks());
        while (!mSendDataSpont.isEmpty()) {
            // Each change travels alone, in the order of detection.
            CS101_ASDU asdu = CS101_ASDU_create(parameters, false, CS101_COT_SPONTANEOUS, kOriginatorAddress,
                                                mCommonAddress, false, false);
            const tagIec104 &tag = mSendDataSpont.first();
            if (addTagToAsdu(asdu, tag, tag.timeTag))
                CS104_Slave_enqueueASDU(slave, asdu);
            CS101_ASDU_destroy(asdu);
            mSendDataSpont.removeFirst();
            work = true;
        }
    }
    return work;
}

bool iec_60870_5_104::commandOutcome_RUN(CS104_Slave slave)
{
    structCommandWrite command;
    {
        const TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
        if (mWriteOutcomes.isEmpty())
            return false;
        command = mWriteOutcomes.takeFirst();
    }
    if (command.command) {
        // The activation termination: the command's own octets, cause 10,
        // P/N when the write failed.
        CS101_ASDU_setCOT(command.command.get(), CS101_COT_ACTIVATION_TERMINATION);
        CS101_ASDU_setNegative(command.command.get(), !command.failure.isEmpty());
        CS104_Slave_sendToConnection(slave, command.connectionId, command.command.get());
    }
    if (!command.failure.isEmpty())
        emit signal_commandFailed(command.ioa, command.failure);
    return true;
}

bool iec_60870_5_104::interrogationHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu,
                                           QualifierOfInterrogation qoi)
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::interrogationHandler");
    auto *self = static_cast<iec_60870_5_104 *>(parameter);
    // The layer has checked the cause, the common address and the address. A
    // broadcast is answered as one to the station's own address.
    const int commonAddress = self->mCommonAddress;
    CS101_ASDU_setCA(asdu, commonAddress);
    // Not carried out: a test activation, an activation marked negative, a
    // qualifier other than station (20) or group 1..16 (21..36). A
    // deactivation starts nothing and is confirmed (cause 9).
    const bool station = qoi == IEC60870_QOI_STATION;
    const bool isGroup = qoi >= IEC60870_QOI_GROUP_1 && qoi <= IEC60870_QOI_GROUP_16;
    if (CS101_ASDU_isTest(asdu) || CS101_ASDU_isNegative(asdu) || !(station || isGroup)) {
        IMasterConnection_sendACT_CON(connection, asdu, true);
        return true;
    }
    if (CS101_ASDU_getCOT(asdu) == CS101_COT_DEACTIVATION) {
        IMasterConnection_sendACT_CON(connection, asdu, false);
        return true;
    }
    CS101_AppLayerParameters parameters = IMasterConnection_getApplicationLayerParameters(connection);
    IMasterConnection_sendACT_CON(connection, asdu, false);

    // The used tags (of the group asked for, if one is) grouped by type,
    // groups in the order their type first occurs, tags in list order.
    const int wantedGroup = isGroup ? qoi - IEC60870_QOI_STATION : 0;
    QList<qint32> types;
    QList<QList<tagIec104>> groups;
    {
        const TracedLocker lock(&self->mMutexTags, "mMutexTags", self->traceLocks());
        for (const tagIec104 &tag : qAsConst(self->mTags)) {
            if (!tag.use || (wantedGroup != 0 && tag.group != wantedGroup))
                continue;
            int g = types.indexOf(tag.typeIec104);
            if (g < 0) {
                types.append(tag.typeIec104);
                groups.append(QList<tagIec104>());
                g = groups.size() - 1;
            }
            groups[g].append(tag);
        }
    }

    for (const QList<tagIec104> &group : qAsConst(groups)) {
        if (group.isEmpty() || !group.first().isMonitor())
            continue;
        CS101_ASDU reply = nullptr;
        int inReply = 0;
        auto flush = [&]() {
            if (reply && inReply > 0)
                IMasterConnection_sendASDU(connection, reply);
            if (reply)
                CS101_ASDU_destroy(reply);
            reply = nullptr;
            inReply = 0;
        };
        auto create = [&]() {
            // Cause 20 (station) or 21..36 (group 1..16): the qualifier's value.
            reply = CS101_ASDU_create(parameters, false, CS101_CauseOfTransmission(qoi), kOriginatorAddress,
                                      commonAddress, false, false);
        };
        for (const tagIec104 &tag : group) {
            if (reply && inReply >= kMaxObjectsPerInterrogationAsdu)
                flush();
            if (!reply)
                create();
            if (addTagToAsdu(reply, tag)) {
                ++inReply;
                continue;
            }
            // The object does not fit: send what is there and start a new
            // ASDU, so no tag goes missing from the interrogation.
            flush();
            create();
            if (addTagToAsdu(reply, tag))
                ++inReply;
        }
        flush();
    }
    IMasterConnection_sendACT_TERM(connection, asdu);
    return true;
}

bool iec_60870_5_104::asduHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu)
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::asduHandler");
    auto *self = static_cast<iec_60870_5_104 *>(parameter);
    // Every command gets exactly one answer, from the checks in this order:
    // type (44), cause (45), common address (46), address (47).
    const IEC60870_5_TypeID type = CS101_ASDU_getTypeID(asdu);
    if (type == C_CS_NA_1)
        return self->handleClockSync(connection, asdu);
    if (type != C_SC_NA_1 && type != C_SE_NB_1)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_TYPE_ID);
    const CS101_CauseOfTransmission cause = CS101_ASDU_getCOT(asdu);
    if (cause != CS101_COT_ACTIVATION && cause != CS101_COT_DEACTIVATION)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_COT);
    if (CS101_ASDU_getCA(asdu) != self->mCommonAddress)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_CA);
    InformationObject io = CS101_ASDU_getElement(asdu, 0);
    if (!io)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_IOA);
    const int ioa = InformationObject_getObjectAddress(io);
    bool known = false;
    {
        const TracedLocker lock(&self->mMutexTags, "mMutexTags", self->traceLocks());
        for (const tagIec104 &tag : qAsConst(self->mTags))
            known = known || (tag.addrIec104 == ioa && isCommandTag(tag));
    }
    if (!known) {
        InformationObject_destroy(io);
        return refuse(connection, asdu, CS101_COT_UNKNOWN_IOA);
    }
    self->handleCommand(connection, asdu, io);
    InformationObject_destroy(io);
    return true;
}

void iec_60870_5_104::handleCommand(IMasterConnection connection, CS101_ASDU asdu, InformationObject io)
{
    // A test activation, or one marked negative, is not carried out.
    if (CS101_ASDU_isTest(asdu) || CS101_ASDU_isNegative(asdu)) {
        IMasterConnection_sendACT_CON(connection, asdu, true);
        return;
    }
    const IEC60870_5_TypeID type = CS101_ASDU_getTypeID(asdu);
    const qint32 ioa = InformationObject_getObjectAddress(io);
    const quint64 connectionId = IMasterConnection_getId(connection);
    const bool singleCommand = type == C_SC_NA_1;
    structSelection command;
    command.connectionId = connectionId;
    command.type = type;
    command.value = singleCommand ? (SingleCommand_getState(io) ? 1 : 0) : SetpointCommandScaled_getValue(io);
    command.qualifier = singleCommand ? SingleCommand_getQU(io) : SetpointCommandScaled_getQL(io);
    const bool select = singleCommand ? SingleCommand_isSelect(io) : SetpointCommandScaled_isSelect(io);
    const qint64 now = mClock.elapsed();
    const int timeoutMs = selectTimeoutMs();

    bool positive = false;
    TracedLocker writeLock(&mMutexWriteData, "mMutexWriteData", traceLocks());
    const auto selected = mSelections.find(ioa);
    const bool hasSelection = selected != mSelections.end();
    bool pending = false;
    for (const structCommandWrite &write : qAsConst(mWriteData))
        pending = pending || write.ioa == ioa;

    if (CS101_ASDU_getCOT(asdu) == CS101_COT_DEACTIVATION) {
        // Cancels this connection's selection of the same type; anything else
        // (nothing selected, a write under way) cannot be undone.
        positive = hasSelection && selected->connectionId == connectionId && selected->type == type;
        if (positive)
            mSelections.erase(selected);
    } else if (pending) {
        positive = false; // one write per address at a time
    } else if (select) {
        command.deadline = now + timeoutMs;
        mSelections.insert(ioa, command); // a new select replaces an older one
        positive = true;
    } else {
        bool execute = true;
        if (hasSelection) {
            const bool own = selected->connectionId == connectionId;
            const bool expired = now > selected->deadline;
            if (own) {
                // The execute must repeat the select, within the timeout.
                execute = !expired && selected->type == command.type && selected->value == command.value &&
                          selected->qualifier == command.qualifier;
                mSelections.erase(selected);
            } else if (!expired) {
                execute = false; // another connection holds the selection
            } else {
                mSelections.erase(selected);
            }
        }
        if (execute && mWriteData.size() < MaxQueuedWrites) {
            structCommandWrite write;
            write.ioa = ioa;
            write.connectionId = connectionId;
            write.command.reset(CS101_ASDU_clone(asdu), &CS101_ASDU_destroy);
            // The command's type, not the tag's, decides how the value is
            // formed; the tag's function and value type how it is written. A
            // single command sets or clears one bit of the tag's last known
            // register contents, or switches its coil.
            TracedLocker lockTags(&mMutexTags, "mMutexTags", traceLocks());
            for (tagIec104 &tag : mTags) {
                if (tag.addrIec104 != ioa || !isCommandTag(tag))
                    continue;
                write.write.request = ModbusPoll::commandRequest(tag, singleCommand, command.value);
                break;
            }
            lockTags.unlock();
            if (!write.write.request.isEmpty()) {
                mWriteData.append(write);
                positive = true;
            }
        }
    }
    writeLock.unlock();
    if (positive)
        WorkerLoop::wake(this);
    // Confirmed once queued; the device's echo brings the termination.
    IMasterConnection_sendACT_CON(connection, asdu, !positive);
}

bool iec_60870_5_104::handleClockSync(IMasterConnection connection, CS101_ASDU asdu)
{
    // Only an activation is defined; the station's own address or the
    // broadcast address; information object address 0.
    if (CS101_ASDU_getCOT(asdu) != CS101_COT_ACTIVATION)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_COT);
    const int commonAddress = mCommonAddress;
    if (CS101_ASDU_getCA(asdu) != commonAddress && CS101_ASDU_getCA(asdu) != CS101_CA_BROADCAST)
        return refuse(connection, asdu, CS101_COT_UNKNOWN_CA);
    InformationObject io = CS101_ASDU_getElement(asdu, 0);
    if (!io || InformationObject_getObjectAddress(io) != 0) {
        InformationObject_destroy(io);
        return refuse(connection, asdu, CS101_COT_UNKNOWN_IOA);
    }
    CS101_ASDU_setCA(asdu, commonAddress);
    if (CS101_ASDU_isTest(asdu) || CS101_ASDU_isNegative(asdu)) {
        InformationObject_destroy(io);
        IMasterConnection_sendACT_CON(connection, asdu, true);
        return true;
    }
    // The machine's clock is not set: the confirmation carries the station's
    // own time, and a master far off is reported once per connection.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    uint64_t masterTime = 0;
    const bool readable = InformationObject_getTimestamp(io, &masterTime);
    InformationObject_destroy(io);
    if (readable) {
        const qint64 offset = qint64(masterTime) - now;
        const quint64 id = IMasterConnection_getId(connection);
        if (qAbs(offset) > ClockOffsetLogMs && !mClockOffsetLogged.contains(id)) {
            mClockOffsetLogged.insert(id);
            char peer[kPeerAddressSize];
            IMasterConnection_getPeerAddress(connection, peer, int(sizeof peer));
            emit signal_clockOffset(QString::fromUtf8(peer), offset);
        }
    }
    CS101_ASDU reply = CS101_ASDU_create(IMasterConnection_getApplicationLayerParameters(connection), false,
                                         CS101_COT_ACTIVATION_CON, CS101_ASDU_getOA(asdu), commonAddress, false, false);
    ClockSynchronizationCommand time = ClockSynchronizationCommand_create(nullptr, 0, uint64_t(now));
    CS101_ASDU_addInformationObject(reply, time);
    InformationObject_destroy(time);
    IMasterConnection_sendASDU(connection, reply);
    CS101_ASDU_destroy(reply);
    return true;
}

void iec_60870_5_104::tlsRefusedHandler(void *parameter, const char *ipAddress, const char *reason)
{
    auto *self = static_cast<iec_60870_5_104 *>(parameter);
    emit self->signal_tlsRefused(QString::fromUtf8(ipAddress), QString::fromUtf8(reason));
}

bool iec_60870_5_104::connectionRequestHandler(void *parameter, const char *ipAddress)
{
    auto *self = static_cast<iec_60870_5_104 *>(parameter);
    const QString address = QString::fromUtf8(ipAddress);
    // Allowed, and listed in a redundancy group when there are groups.
    if (StationSettings::masterAllowed(self->mAllowedMasters, address) &&
        StationSettings::masterAllowed(self->mGroupMasters, address))
        return true;
    emit self->signal_masterRefused(address);
    return false;
}
