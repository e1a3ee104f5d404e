// The public operations of cs104.h as thin functions over the classes.
#include "cs104.h"
#include "cs104_asdu.h"
#include "cs104_server.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <memory>

using cs104::Asdu;
using cs104::Connection;
using cs104::InfoObject;

namespace {

// The cast makes no run-time check, so the handle must really refer to a Connection. A null handle
// passes through as null, and each caller tests for that before it uses the result.
Connection *connectionOf(IMasterConnection self)
{
    return static_cast<Connection *>(self);
}

// With a null handle this allocates a record that the caller later releases with
// InformationObject_destroy. With an existing handle it replaces the contents and returns the same
// pointer, so nothing is allocated. The old and new type ids may differ, because the typed handles
// all refer to the same kind of record.
InformationObject reuseOrNew(InformationObject self, InfoObject io)
{
    if (!self)
        return new sInformationObject{std::move(io)};
    self->io = std::move(io);
    return self;
}

} // namespace

// ---------------------------------------------------------------- slave

CS104_Slave CS104_Slave_create(int lowPrioQueueSize, int highPrioQueueSize)
{
    return new sCS104_Slave(lowPrioQueueSize, highPrioQueueSize);
}

// Only stores the text, with null taken as empty. Nothing is parsed here, so the caller learns
// nothing about a malformed address from this call.
void CS104_Slave_setLocalAddress(CS104_Slave self, const char *ipAddress)
{
    if (self)
        self->slave.config().address = QString::fromUtf8(ipAddress ? ipAddress : "");
}

void CS104_Slave_setLocalPort(CS104_Slave self, int tcpPort)
{
    if (self)
        self->slave.config().port = tcpPort;
}

void CS104_Slave_setServerMode(CS104_Slave self, CS104_ServerMode serverMode)
{
    if (self)
        self->slave.config().mode = serverMode;
}

void CS104_Slave_setMaxOpenConnections(CS104_Slave self, int maxOpenConnections)
{
    if (self)
        self->slave.config().maxConnections = maxOpenConnections;
}

void CS104_Slave_setCommonAddress(CS104_Slave self, int commonAddress)
{
    if (self)
        self->slave.config().commonAddress = commonAddress;
}

// Returns a pointer into the slave's own configuration, not a copy. Writing through it changes the
// slave's settings directly. The caller must not free it or use it after CS104_Slave_destroy.
CS101_AppLayerParameters CS104_Slave_getAppLayerParameters(CS104_Slave self)
{
    return self ? &self->slave.config().appLayer : nullptr;
}

// Has the same ownership as the application layer parameters: the record lives inside the slave
// and ends with it.
CS104_APCIParameters CS104_Slave_getConnectionParameters(CS104_Slave self)
{
    return self ? &self->slave.config().apci : nullptr;
}

// Handler and parameter are replaced together. The parameter is kept as a bare pointer, so what it
// refers to must outlive its use by the handler.
void CS104_Slave_setInterrogationHandler(CS104_Slave self, CS101_InterrogationHandler handler, void *parameter)
{
    if (!self)
        return;
    self->slave.config().interrogationHandler = handler;
    self->slave.config().interrogationParameter = parameter;
}

void CS104_Slave_setASDUHandler(CS104_Slave self, CS101_ASDUHandler handler, void *parameter)
{
    if (!self)
        return;
    self->slave.config().asduHandler = handler;
    self->slave.config().asduParameter = parameter;
}

// Takes a comma-separated list of single addresses and subnets and returns the index of the new
// group, or -1. The group is built in a local vector and stored only after each entry has been
// accepted, so one bad entry leaves the configuration unchanged.
int CS104_Slave_addRedundancyGroup(CS104_Slave self, const char *masters)
{
    if (!self || !masters)
        return -1;
    std::vector<QPair<QHostAddress, int>> group;
    // Empty parts are dropped here, so "a,,b" gives two entries. A part made of spaces is not
    // empty yet; it survives the split, is trimmed to nothing and then makes the whole call fail.
    const QStringList entries = QString::fromUtf8(masters).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QString text = entry.trimmed();
        QPair<QHostAddress, int> net;
        if (text.contains(QLatin1Char('/'))) {
            // On failure parseSubnet gives a null address and a prefix length of -1, which the
            // test after the branches catches.
            net = QHostAddress::parseSubnet(text);
        } else if (net.first.setAddress(text)) {
            // A single host gets the full prefix length, so both ways of writing an entry end up
            // as the same pair of address and prefix.
            net.second = net.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        }
        // If setAddress refused the text, the address is still null here, so this one test covers
        // both branches.
        if (net.first.isNull() || net.second < 0)
            return -1;
        group.push_back(net);
    }
    // An empty list, or one of commas only, never enters the loop and would otherwise be stored as
    // a group without members.
    if (group.empty())
        return -1;
    self->slave.config().groups.push_back(group);
    // The index is taken after the push, so the first group gets 0 and the third gets 2.
    return int(self->slave.config().groups.size()) - 1;
}

void CS104_Slave_setConnectionRequestHandler(CS104_Slave self, CS104_ConnectionRequestHandler handler, void *parameter)
{
    if (!self)
        return;
    self->slave.config().connectionRequestHandler = handler;
    self->slave.config().connectionRequestParameter = parameter;
}

// Reads the PEM texts into a new credentials object and installs it only on success, so a failed
// call leaves earlier credentials in place. A null slave is reported as CS104_TLS_NO_CERTIFICATE.
CS104_TlsResult CS104_Slave_setTls(CS104_Slave self, const char *certificatePem, const char *privateKeyPem,
                                   const char *caCertificatesPem)
{
    if (!self)
        return CS104_TLS_NO_CERTIFICATE;
    // Turns a null pointer into an empty array, so that the reader always receives byte arrays and
    // decides itself what a missing text means.
    const auto text = [](const char *pem) { return QByteArray(pem ? pem : ""); };
    // The key gets a named variable, unlike the two certificate texts, because it has to be
    // overwritten after the call.
    QByteArray key = text(privateKeyPem);
    auto credentials = std::make_shared<cs104::TlsCredentials>();
    const CS104_TlsResult result = cs104::readTlsCredentials(text(certificatePem), key, text(caCertificatesPem),
                                                             QDateTime::currentDateTimeUtc(), credentials.get());
    // Comes before the result is tested, so the local key array is blanked for refused credentials
    // too. The caller's own text is not touched.
    key.fill('\0');
    if (result == CS104_TLS_OK)
        self->slave.config().tls = std::move(credentials);
    return result;
}

void CS104_Slave_setTlsRefusedHandler(CS104_Slave self, CS104_TlsRefusedHandler handler, void *parameter)
{
    if (!self)
        return;
    self->slave.config().tlsRefusedHandler = handler;
    self->slave.config().tlsRefusedParameter = parameter;
}

void CS104_Slave_start(CS104_Slave self)
{
    if (self)
        self->slave.start();
}

bool CS104_Slave_isRunning(CS104_Slave self)
{
    return self && self->slave.isRunning();
}

int CS104_Slave_getOpenConnections(CS104_Slave self)
{
    return self ? self->slave.openConnections() : 0;
}

int CS104_Slave_getQueuedASDUs(CS104_Slave self)
{
    return self ? self->slave.queuedAsdus() : 0;
}

// The ASDU is turned into octets during the call, so the caller keeps ownership and may change or
// destroy it afterwards. One without objects is silently dropped: a newly created ASDU has type id
// 0 until its first object is added.
void CS104_Slave_enqueueASDU(CS104_Slave self, CS101_ASDU asdu)
{
    if (self && asdu && asdu->asdu.count() > 0)
        self->slave.enqueue(asdu->asdu.encode());
}

// Applies the same tests as CS104_Slave_enqueueASDU but reports the outcome. False can mean a null
// handle, an ASDU without objects or a refusal by the slave.
bool CS104_Slave_sendToConnection(CS104_Slave self, uint64_t connectionId, CS101_ASDU asdu)
{
    if (!self || !asdu || asdu->asdu.count() == 0)
        return false;
    return self->slave.sendTo(connectionId, asdu->asdu.encode());
}

void CS104_Slave_stop(CS104_Slave self)
{
    if (self)
        self->slave.stop();
}

// Null is allowed, since deleting a null pointer does nothing. Parameter pointers obtained from
// this slave become invalid.
void CS104_Slave_destroy(CS104_Slave self)
{
    delete self;
}

// ---------------------------------------------------------------- ASDU

CS101_ASDU CS101_ASDU_create(CS101_AppLayerParameters parameters, bool isSequence, CS101_CauseOfTransmission cot,
                             int oa, int ca, bool isTest, bool isNegative)
{
    // The parameters are read only for the size limit and the pointer is not kept, so changing
    // them later does not affect this ASDU. The caller releases the result with
    // CS101_ASDU_destroy.
    return new sCS101_ASDU{Asdu(parameters, isSequence, cot, oa, ca, isTest, isNegative)};
}

// Copies the object's octets into the ASDU, so the caller still owns the object and can refill it
// through a create function for the next address. On false the ASDU is unchanged.
bool CS101_ASDU_addInformationObject(CS101_ASDU self, InformationObject io)
{
    return self && io && self->asdu.add(io->io);
}

CS101_CauseOfTransmission CS101_ASDU_getCOT(CS101_ASDU self)
{
    return CS101_CauseOfTransmission(self ? self->asdu.cause() : 0);
}

// Only the low six bits are kept, because the negative and test flags share the octet with the
// cause.
void CS101_ASDU_setCOT(CS101_ASDU self, CS101_CauseOfTransmission value)
{
    if (self)
        self->asdu.setCause(value);
}

IEC60870_5_TypeID CS101_ASDU_getTypeID(CS101_ASDU self)
{
    return IEC60870_5_TypeID(self ? self->asdu.typeId() : 0);
}

bool CS101_ASDU_isNegative(CS101_ASDU self)
{
    return self && self->asdu.isNegative();
}

void CS101_ASDU_setNegative(CS101_ASDU self, bool value)
{
    if (self)
        self->asdu.setNegative(value);
}

bool CS101_ASDU_isTest(CS101_ASDU self)
{
    return self && self->asdu.isTest();
}

int CS101_ASDU_getCA(CS101_ASDU self)
{
    return self ? self->asdu.ca() : 0;
}

int CS101_ASDU_getOA(CS101_ASDU self)
{
    return self ? self->asdu.oa() : 0;
}

int CS101_ASDU_getNumberOfElements(CS101_ASDU self)
{
    return self ? self->asdu.count() : 0;
}

// Each successful call allocates a separate record that the caller must destroy; changing it does
// not alter the ASDU. The index starts at 0, and null is returned for an index out of range or a
// type of unknown layout.
InformationObject CS101_ASDU_getElement(CS101_ASDU self, int index)
{
    if (!self)
        return nullptr;
    std::optional<InfoObject> io = self->asdu.element(index);
    return io ? new sInformationObject{std::move(*io)} : nullptr;
}

void CS101_ASDU_setCA(CS101_ASDU self, int ca)
{
    if (self)
        self->asdu.setCa(ca);
}

// The copy is independent and also takes over the size limit. It needs its own CS101_ASDU_destroy.
CS101_ASDU CS101_ASDU_clone(CS101_ASDU self)
{
    return self ? new sCS101_ASDU{self->asdu} : nullptr;
}

void CS101_ASDU_destroy(CS101_ASDU self)
{
    delete self;
}

// ---------------------------------------------------------------- information objects

SinglePointInformation SinglePointInformation_create(SinglePointInformation self, int ioa, bool value,
                                                     QualityDescriptor quality)
{
    return reuseOrNew(self, InfoObject::singlePoint(ioa, value, quality));
}

MeasuredValueScaled MeasuredValueScaled_create(MeasuredValueScaled self, int ioa, int value, QualityDescriptor quality)
{
    return reuseOrNew(self, InfoObject::scaled(ioa, value, quality));
}

MeasuredValueShort MeasuredValueShort_create(MeasuredValueShort self, int ioa, float value, QualityDescriptor quality)
{
    return reuseOrNew(self, InfoObject::shortFloat(ioa, value, quality));
}

SinglePointInformation SinglePointWithCP56Time2a_create(SinglePointInformation self, int ioa, bool value,
                                                        QualityDescriptor quality, uint64_t timestampMs)
{
    return reuseOrNew(self, InfoObject::singlePointTime(ioa, value, quality, qint64(timestampMs)));
}

MeasuredValueScaled MeasuredValueScaledWithCP56Time2a_create(MeasuredValueScaled self, int ioa, int value,
                                                             QualityDescriptor quality, uint64_t timestampMs)
{
    return reuseOrNew(self, InfoObject::scaledTime(ioa, value, quality, qint64(timestampMs)));
}

MeasuredValueShort MeasuredValueShortWithCP56Time2a_create(MeasuredValueShort self, int ioa, float value,
                                                           QualityDescriptor quality, uint64_t timestampMs)
{
    return reuseOrNew(self, InfoObject::shortFloatTime(ioa, value, quality, qint64(timestampMs)));
}

ClockSynchronizationCommand ClockSynchronizationCommand_create(ClockSynchronizationCommand self, int ioa,
                                                               uint64_t timestampMs)
{
    return reuseOrNew(self, InfoObject::clockSync(ioa, qint64(timestampMs)));
}

// Returns true only for a type with a time tag that decodes to a valid time. The output pointer
// may be null when just that answer is wanted, and on false the output is left untouched.
bool InformationObject_getTimestamp(InformationObject self, uint64_t *timestampMs)
{
    if (!self)
        return false;
    const std::optional<qint64> t = self->io.timestamp();
    // Keeps a negative time from becoming a huge unsigned number in the cast below.
    if (!t || *t < 0)
        return false;
    if (timestampMs)
        *timestampMs = uint64_t(*t);
    return true;
}

int InformationObject_getObjectAddress(InformationObject self)
{
    return self ? self->io.ioa() : 0;
}

IEC60870_5_TypeID InformationObject_getType(InformationObject self)
{
    return IEC60870_5_TypeID(self ? self->io.type() : 0);
}

void InformationObject_destroy(InformationObject self)
{
    delete self;
}

bool SinglePointInformation_getValue(SinglePointInformation self)
{
    return self && self->io.singlePointValue();
}

QualityDescriptor SinglePointInformation_getQuality(SinglePointInformation self)
{
    // quality() also answers for measured values, so the type is tested first. The 0 for a wrong
    // type looks the same as a quality with no flags set; check the type where that matters.
    return self && (self->io.type() == M_SP_NA_1 || self->io.type() == M_SP_TB_1) ? self->io.quality() : 0;
}

int MeasuredValueScaled_getValue(MeasuredValueScaled self)
{
    // scaledValue() would also accept a C_SE_NB_1 setpoint. The test here leaves those to
    // SetpointCommandScaled_getValue.
    return self && (self->io.type() == M_ME_NB_1 || self->io.type() == M_ME_TE_1) ? self->io.scaledValue() : 0;
}

QualityDescriptor MeasuredValueScaled_getQuality(MeasuredValueScaled self)
{
    return self && (self->io.type() == M_ME_NB_1 || self->io.type() == M_ME_TE_1) ? self->io.quality() : 0;
}

float MeasuredValueShort_getValue(MeasuredValueShort self)
{
    return self ? self->io.shortValue() : 0.0f;
}

QualityDescriptor MeasuredValueShort_getQuality(MeasuredValueShort self)
{
    return self && (self->io.type() == M_ME_NC_1 || self->io.type() == M_ME_TF_1) ? self->io.quality() : 0;
}

bool SingleCommand_getState(SingleCommand self)
{
    return self && self->io.commandState();
}

int SingleCommand_getQU(SingleCommand self)
{
    return self ? self->io.commandQu() : 0;
}

bool SingleCommand_isSelect(SingleCommand self)
{
    // isSelect() serves both command types, so without the type test a scaled setpoint could
    // answer as a single command.
    return self && self->io.type() == C_SC_NA_1 && self->io.isSelect();
}

int SetpointCommandScaled_getValue(SetpointCommandScaled self)
{
    return self && self->io.type() == C_SE_NB_1 ? self->io.scaledValue() : 0;
}

int SetpointCommandScaled_getQL(SetpointCommandScaled self)
{
    return self ? self->io.setpointQl() : 0;
}

bool SetpointCommandScaled_isSelect(SetpointCommandScaled self)
{
    return self && self->io.type() == C_SE_NB_1 && self->io.isSelect();
}

// ---------------------------------------------------------------- master connection

CS101_AppLayerParameters IMasterConnection_getApplicationLayerParameters(IMasterConnection self)
{
    return self ? connectionOf(self)->appLayer() : nullptr;
}

// Whenever the buffer has room for at least one byte, it ends up holding a terminated string:
// empty for a null connection, cut short if the address is too long.
void IMasterConnection_getPeerAddress(IMasterConnection self, char *addrBuf, int addrBufSize)
{
    if (!addrBuf || addrBufSize <= 0)
        return;
    const QByteArray address = self ? connectionOf(self)->peerAddress().toUtf8() : QByteArray();
    // One byte is reserved for the terminator: a 12-byte address and an 8-byte buffer give n = 7,
    // with the zero in addrBuf[7].
    const int n = std::min(int(address.size()), addrBufSize - 1);
    std::memcpy(addrBuf, address.constData(), size_t(n));
    addrBuf[n] = '\0';
}

uint64_t IMasterConnection_getId(IMasterConnection self)
{
    return self ? connectionOf(self)->id() : 0;
}

void IMasterConnection_sendACT_CON(IMasterConnection self, CS101_ASDU asdu, bool isNegative)
{
    if (!self || !asdu)
        return;
    // Works on a copy, so the request keeps its cause and can be used again for the termination.
    // Type, addresses, objects and test flag are mirrored unchanged.
    Asdu reply = asdu->asdu;
    // Deactivation gets its own confirmation; any other cause is answered as an activation.
    reply.setCause(reply.cause() == CS101_COT_DEACTIVATION ? CS101_COT_DEACTIVATION_CON : CS101_COT_ACTIVATION_CON);
    reply.setNegative(isNegative);
    connectionOf(self)->send(reply.encode(), false);
}

void IMasterConnection_sendACT_TERM(IMasterConnection self, CS101_ASDU asdu)
{
    if (!self || !asdu)
        return;
    Asdu reply = asdu->asdu;
    reply.setCause(CS101_COT_ACTIVATION_TERMINATION);
    // Clears a negative flag that the passed ASDU may carry.
    reply.setNegative(false);
    connectionOf(self)->send(reply.encode(), false);
}

// Sends the ASDU with its cause and flags as they stand, and passes on the result of the
// connection's send.
bool IMasterConnection_sendASDU(IMasterConnection self, CS101_ASDU asdu)
{
    if (!self || !asdu)
        return false;
    return connectionOf(self)->send(asdu->asdu.encode(), false);
}
