#include "iec_60870_5_104.h"

#include "bytes.h"
#include "debuglog.h"
#include "workerloop.h"

#include <QMutexLocker>
#include <QTimer>

namespace {
const bool kTraceLocks = TraceSwitch::Iec104Locks;
const QString kMutexWriteData = QStringLiteral("mMutexWriteData");
const QString kMutexSendDataSpont = QStringLiteral("mMutexSendDataSpont");
const QString kMutexReceivedData = QStringLiteral("mMutexReceivedData");
const QString kMutexUserAllowed = QStringLiteral("mMutexUserAllowed");

// Every ASDU the server builds carries originator 0 and common address 1.
constexpr int kOriginatorAddress = 0;
constexpr int kCommonAddress = 1;
// At most 32 information objects per interrogation ASDU.
constexpr int kMaxObjectsPerInterrogationAsdu = 32;
// Queue sizes given to the layer (low and high priority).
constexpr int kLowPriorityQueueSize = 10;
constexpr int kHighPriorityQueueSize = 10;

void trace(const char *text)
{
    if (TraceSwitch::Iec104Methods)
        writeDebugLog(QString::fromLatin1(text));
}
} // namespace

iec_60870_5_104::iec_60870_5_104(QObject *parent) : QThread(parent) {}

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
    QMutexLocker lockRun(&mMutexIsRun);
    if (mIsRun)
        return;
    {
        QMutexLocker lockStop(&mMutexStop);
        mStop = false;
    }
    start(); // does nothing while the thread still runs
}

void iec_60870_5_104::requestStop()
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::requestStop");
    {
        QMutexLocker lock(&mMutexStop);
        mStop = true;
    }
    WorkerLoop::wake(this);
}

bool iec_60870_5_104::isRun()
{
    QMutexLocker lock(&mMutexIsRun);
    return mIsRun;
}

bool iec_60870_5_104::setSettingsIec104(const QString &ip, int port, const QList<tagIec104> &tags)
{
    if (!mMutexIsRun.tryLock())
        return false;
    {
        QMutexLocker lock(&mMutexSettings);
        mIp = ip;
        mPort = port;
    }
    {
        QMutexLocker lock(&mMutexTags);
        mTags = tags;
    }
    mMutexIsRun.unlock();
    return true;
}

void iec_60870_5_104::setUserAllowed(const QString &login, bool atOnce)
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::setUserAllowed");
    lockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
    if (mUserAllowed.isEmpty() || login.isEmpty()) {
        mUserAllowed.clear();
        mUserRequest = login;
        if (!isRun() || atOnce)
            mUserAllowed = login;
    }
    unlockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
}

QString iec_60870_5_104::getUserAllowed()
{
    lockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
    const QString login = mUserAllowed;
    unlockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
    return login;
}

QString iec_60870_5_104::getUserRequest()
{
    lockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
    const QString login = mUserRequest;
    unlockMutex(&mMutexUserAllowed, kMutexUserAllowed, kTraceLocks);
    return login;
}

void iec_60870_5_104::addReceivedData(const QByteArray &answer)
{
    lockMutex(&mMutexReceivedData, kMutexReceivedData, kTraceLocks);
    mReceivedData.append(answer);
    unlockMutex(&mMutexReceivedData, kMutexReceivedData, kTraceLocks);
    WorkerLoop::wake(this);
}

QList<tagIec104> iec_60870_5_104::tags()
{
    QMutexLocker lock(&mMutexTags);
    return mTags;
}

void iec_60870_5_104::setAnswerTimeoutMs(int ms)
{
    QMutexLocker lock(&mMutexSettings);
    mAnswerTimeoutMs = ms;
}

void iec_60870_5_104::setStopPauseMs(int ms)
{
    QMutexLocker lock(&mMutexSettings);
    mStopPauseMs = ms;
}

bool iec_60870_5_104::stopRequested()
{
    QMutexLocker lock(&mMutexStop);
    return mStop;
}

void iec_60870_5_104::setRun(bool run)
{
    QMutexLocker lock(&mMutexIsRun);
    mIsRun = run;
}

// ---------------------------------------------------------------- thread

void iec_60870_5_104::run()
{
    trace("iec_60870_5_104::run - start");
    if (buildPollRequests() == 0) {
        trace("iec_60870_5_104::run - stop (not tags)");
        return;
    }
    setRun(true);

    QByteArray ip;
    int port = 0, answerTimeoutMs = 0, stopPauseMs = 0;
    {
        QMutexLocker lock(&mMutexSettings);
        ip = mIp.toUtf8();
        port = mPort;
        answerTimeoutMs = mAnswerTimeoutMs;
        stopPauseMs = mStopPauseMs;
    }

    CS104_Slave slave = CS104_Slave_create(kLowPriorityQueueSize, kHighPriorityQueueSize);
    CS104_Slave_setLocalAddress(slave, ip.constData());
    CS104_Slave_setLocalPort(slave, port);
    CS104_Slave_setServerMode(slave, CS104_MODE_SINGLE_REDUNDANCY_GROUP);
    CS101_AppLayerParameters parameters = CS104_Slave_getAppLayerParameters(slave);
    CS104_Slave_setInterrogationHandler(slave, &iec_60870_5_104::interrogationHandler, this);
    CS104_Slave_setASDUHandler(slave, &iec_60870_5_104::asduHandler, this);
    CS104_Slave_start(slave);
    const bool started = CS104_Slave_isRunning(slave);

    if (started) {
        // The answer timeout: restarted at every sending, it fires in this
        // thread and wakes the loop.
        QTimer answerTimer;
        answerTimer.setSingleShot(true);
        answerTimer.setInterval(answerTimeoutMs);
        bool timeoutDue = false;
        connect(&answerTimer, &QTimer::timeout, &answerTimer, [&timeoutDue]() { timeoutDue = true; });

        sendData_RUN();
        answerTimer.start();
        emit signal_iecServerStarted();

        while (CS104_Slave_isRunning(slave)) {
            bool work = false;
            if (receivedData_RUN()) {
                sendData_RUN();
                answerTimer.start();
                work = true;
            }
            if (timeoutDue) {
                timeoutDue = false;
                timeoutStep();
                sendData_RUN();
                answerTimer.start();
                work = true;
            }
            work |= sendSpont_RUN(slave, parameters);
            if (stopRequested())
                break;
            WorkerLoop::endPass(work);
        }
        CS104_Slave_stop(slave);
    }
    CS104_Slave_destroy(slave);
    if (stopPauseMs > 0)
        QThread::msleep(stopPauseMs);
    {
        QMutexLocker lock(&mMutexStop);
        mStop = false;
    }
    setRun(false);
    if (started)
        emit signal_iecServerStoped();
    else
        emit signal_iecServerErrorStart();
    trace("iec_60870_5_104::run - stop");
}

// ---------------------------------------------------------------- Modbus side

int iec_60870_5_104::buildPollRequests()
{
    QList<tagIec104> tags;
    {
        QMutexLocker lock(&mMutexTags);
        tags = mTags;
    }
    const QList<QByteArray> requests = ModbusPoll::buildPollList(tags);
    QMutexLocker lock(&mMutexPollRequests);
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

void iec_60870_5_104::sendData_RUN()
{
    if (!isRun())
        return;
    QByteArray request;
    lockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
    if (!mWriteData.isEmpty()) {
        // Writes go first; a sent write waits for its echo, and polling waits
        // for the write.
        ModbusPoll::structWriteEntry &first = mWriteData.first();
        if (first.state == 0) {
            first.state = 1;
            request = first.request;
        }
        unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
        if (!request.isEmpty())
            emit signal_sendData(request);
        return;
    }
    unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);

    {
        QMutexLocker lock(&mMutexPollRequests);
        if (mPollRequests.isEmpty())
            return;
        ModbusPoll::structPollEntry &entry = mPollRequests[mPollIndex];
        entry.answered = 0;
        request = entry.request;
    }
    emit signal_sendData(request);
}

bool iec_60870_5_104::receivedData_RUN()
{
    lockMutex(&mMutexReceivedData, kMutexReceivedData, kTraceLocks);
    if (mReceivedData.isEmpty()) {
        unlockMutex(&mMutexReceivedData, kMutexReceivedData, kTraceLocks);
        return false;
    }
    handleAnswer(mReceivedData.first());
    mReceivedData.removeFirst();
    unlockMutex(&mMutexReceivedData, kMutexReceivedData, kTraceLocks);
    return true;
}

void iec_60870_5_104::handleAnswer(const QByteArray &answer)
{
    if (answer.size() >= 3 && modbusCrcValid(answer)) {
        const quint8 function = quint8(answer.at(1));
        if (function == ModbusPoll::FunctionReadHoldingRegisters) {
            QByteArray request;
            bool valid = false;
            {
                QMutexLocker lock(&mMutexPollRequests);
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
        } else if (function == ModbusPoll::FunctionWriteSingleRegister) {
            lockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
            if (!mWriteData.isEmpty() && mWriteData.first().state == 1 && mWriteData.first().request == answer)
                mWriteData.first().state = 2;
            unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
        }
    }
    completeStep();
}

void iec_60870_5_104::completeStep()
{
    lockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
    if (!mWriteData.isEmpty()) {
        if (mWriteData.first().state == 2)
            mWriteData.removeFirst();
        unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
        return;
    }
    unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);

    QMutexLocker lock(&mMutexPollRequests);
    if (mPollRequests.isEmpty())
        return;
    const ModbusPoll::structPollEntry &entry = mPollRequests.at(mPollIndex);
    if (entry.answered == 0) {
        // The poll failed: the block's tags read zero with quality invalid.
        updateTagsFromAnswer(entry.request, ModbusPoll::substituteReadAnswer(entry.request), TagQuality::Invalid);
    }
    mPollIndex = (mPollIndex + 1) % mPollRequests.size();
}

void iec_60870_5_104::timeoutStep()
{
    lockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
    if (!mWriteData.isEmpty() && mWriteData.first().state == 1)
        mWriteData.first().state = 2; // an unconfirmed write is given up, not repeated
    unlockMutex(&mMutexWriteData, kMutexWriteData, kTraceLocks);
    completeStep();
}

void iec_60870_5_104::updateTagsFromAnswer(const QByteArray &request, const QByteArray &answer, quint8 quality)
{
    quint8 device = 0;
    quint16 first = 0, count = 0;
    if (!ModbusPoll::parseReadRequest(request, &device, &first, &count))
        return;
    if (answer.size() < 3 + 2 * count)
        return;
    QMutexLocker lock(&mMutexTags);
    for (int k = 0; k < count; ++k) {
        const qint32 reg = qint32(first) + k;
        for (int i = 0; i < mTags.size(); ++i) {
            const tagIec104 &tag = mTags.at(i);
            if (tag.addrDevModbusRTU == qint32(device) && tag.addrModbusRTU == reg)
                updateTagFromAnswer(i, k, answer, quality);
        }
    }
}

// Called with mMutexTags held.
void iec_60870_5_104::updateTagFromAnswer(int tagIndex, int offset, const QByteArray &answer, quint8 quality)
{
    const quint16 raw = quint16(quint8(answer.at(3 + 2 * offset)) << 8 | quint8(answer.at(4 + 2 * offset)));
    tagIec104 &tag = mTags[tagIndex];
    if (ModbusPoll::updateTag(tag, raw, quality)) {
        lockMutex(&mMutexSendDataSpont, kMutexSendDataSpont, kTraceLocks);
        mSendDataSpont.append(tag);
        unlockMutex(&mMutexSendDataSpont, kMutexSendDataSpont, kTraceLocks);
    }
}

// ---------------------------------------------------------------- IEC 104 side

bool iec_60870_5_104::addTagToAsdu(CS101_ASDU asdu, const tagIec104 &tag)
{
    InformationObject io = nullptr;
    switch (tag.typeIec104) {
    case TypeIec104_M_SP_NA_1:
        io = SinglePointInformation_create(nullptr, tag.addrIec104, tag.bitValue != 0, tag.quality);
        break;
    case TypeIec104_M_ME_NB_1:
        io = MeasuredValueScaled_create(nullptr, tag.addrIec104, tag.rawValue, tag.quality);
        break;
    case TypeIec104_M_ME_NC_1:
        io = MeasuredValueShort_create(nullptr, tag.addrIec104, float(tag.scaledValue), tag.quality);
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
    lockMutex(&mMutexSendDataSpont, kMutexSendDataSpont, kTraceLocks);
    while (!mSendDataSpont.isEmpty()) {
        // Each change travels alone, in the order of detection.
        CS101_ASDU asdu = CS101_ASDU_create(parameters, false, CS101_COT_SPONTANEOUS, kOriginatorAddress,
                                            kCommonAddress, false, false);
        if (addTagToAsdu(asdu, mSendDataSpont.first()))
            CS104_Slave_enqueueASDU(slave, asdu);
        CS101_ASDU_destroy(asdu);
        mSendDataSpont.removeFirst();
        work = true;
    }
    unlockMutex(&mMutexSendDataSpont, kMutexSendDataSpont, kTraceLocks);
    return work;
}

bool iec_60870_5_104::interrogationHandler(void *parameter, IMasterConnection connection, CS101_ASDU asdu,
                                           QualifierOfInterrogation qoi)
{
    TraceScope scope(TraceSwitch::Iec104Methods, "iec_60870_5_104::interrogationHandler");
    auto *self = static_cast<iec_60870_5_104 *>(parameter);
    if (qoi != IEC60870_QOI_STATION) {
        IMasterConnection_sendACT_CON(connection, asdu, true);
        return true;
    }
    CS101_AppLayerParameters parameters = IMasterConnection_getApplicationLayerParameters(connection);
    IMasterConnection_sendACT_CON(connection, asdu, false);

    // The used tags grouped by type, groups in the order their type first
    // occurs, tags in list order.
    QList<qint32> types;
    QList<QList<tagIec104>> groups;
    {
        QMutexLocker lock(&self->mMutexTags);
        for (const tagIec104 &tag : qAsConst(self->mTags)) {
            if (!tag.use)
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
            reply = CS101_ASDU_create(parameters, false, CS101_COT_INTERROGATED_BY_STATION, kOriginatorAddress,
                                      kCommonAddress, false, false);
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
    // Every command gets exactly one answer: the handler's own, or, when the
    // handler returns false without sending, the layer's negative mirror.
    if (CS101_ASDU_getCOT(asdu) != CS101_COT_ACTIVATION) {
        CS101_ASDU_setCOT(asdu, CS101_COT_UNKNOWN_COT);
        CS101_ASDU_setNegative(asdu, true);
        IMasterConnection_sendASDU(connection, asdu);
        return true;
    }
    InformationObject io = CS101_ASDU_getElement(asdu, 0);
    if (!io)
        return false;
    const int ioa = InformationObject_getObjectAddress(io);
    const IEC60870_5_TypeID type = CS101_ASDU_getTypeID(asdu);

    quint16 value = 0;
    quint8 device = 0;
    quint16 registerNumber = 0;
    {
        QMutexLocker lock(&self->mMutexTags);
        int found = -1;
        for (int i = 0; i < self->mTags.size(); ++i) {
            const tagIec104 &tag = self->mTags.at(i);
            if (tag.addrIec104 == ioa &&
                (tag.typeIec104 == TypeIec104_C_SC_NA_1 || tag.typeIec104 == TypeIec104_C_SE_NB_1)) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            lock.unlock();
            CS101_ASDU_setCOT(asdu, CS101_COT_UNKNOWN_IOA);
            CS101_ASDU_setNegative(asdu, true);
            InformationObject_destroy(io);
            IMasterConnection_sendASDU(connection, asdu);
            return true;
        }
        tagIec104 &tag = self->mTags[found];
        if (type == C_SC_NA_1) {
            value = ModbusPoll::applySingleCommand(tag.registerValue, tag.fixPointOrBit, SingleCommand_getState(io));
            tag.registerValue = value;
        } else if (type == C_SE_NB_1) {
            value = quint16(SetpointCommandScaled_getValue(io) & 0xFFFF);
        } else {
            // Not a command this server carries out: the layer answers it.
            lock.unlock();
            InformationObject_destroy(io);
            return false;
        }
        device = quint8(tag.addrDevModbusRTU & 0xFF);
        registerNumber = quint16(tag.addrModbusRTU & 0xFFFF);
    }

    ModbusPoll::structWriteEntry entry;
    entry.state = 0;
    entry.request = ModbusPoll::writeRequest(device, registerNumber, value);
    lockMutex(&self->mMutexWriteData, kMutexWriteData, kTraceLocks);
    self->mWriteData.append(entry);
    unlockMutex(&self->mMutexWriteData, kMutexWriteData, kTraceLocks);
    WorkerLoop::wake(self);

    // Confirmed once queued; the device's echo is not waited for.
    CS101_ASDU_setCOT(asdu, CS101_COT_ACTIVATION_CON);
    InformationObject_destroy(io);
    IMasterConnection_sendASDU(connection, asdu);
    return true;
}
