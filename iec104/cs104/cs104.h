// The project's IEC 60870-5-104 protocol layer: a controlled station (slave)
// that listens on one TCP port, serves up to 100 clients and exchanges ASDUs
// with them. This header is the whole public interface. The operations are
// plain functions over handles; underneath they are C++ classes (see
// cs104_asdu.h, cs104_server.h), so callers never see the protocol machinery.
//
// Ownership: every *_create returns a handle that the caller releases with the
// matching *_destroy. ASDUs and connections handed to a handler belong to the
// layer and are valid only during that call. CS101_ASDU_getElement returns a
// new information object that the caller destroys.
//
// Threads: CS104_Slave_start runs the listener, the connections and their
// timers on the layer's own thread and calls the handlers there. The
// IMasterConnection_* operations are meant for use inside a handler (that
// thread). CS104_Slave_enqueueASDU and CS104_Slave_sendToConnection may be
// called from any thread. The other slave operations are called by the
// slave's owner (one thread).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- constants

// Type identification (the types this layer encodes and decodes field by
// field; other types travel through as opaque objects).
typedef enum {
    M_SP_NA_1 = 1,   // single-point information, SIQ
    M_DP_NA_1 = 3,   // double-point information, DIQ
    M_ME_NA_1 = 9,   // measured value, normalized, NVA + QDS
    M_ME_NB_1 = 11,  // measured value, scaled, SVA + QDS
    M_ME_NC_1 = 13,  // measured value, short floating point, IEEE 754 + QDS
    M_SP_TB_1 = 30,  // single-point information with time tag CP56Time2a
    M_ME_TE_1 = 35,  // measured value, scaled, with time tag CP56Time2a
    M_ME_TF_1 = 36,  // measured value, short floating point, with time tag CP56Time2a
    C_SC_NA_1 = 45,  // single command, SCO
    C_DC_NA_1 = 46,  // double command, DCO
    C_SE_NA_1 = 48,  // set point, normalized, NVA + QOS
    C_SE_NB_1 = 49,  // set point, scaled, SVA + QOS
    C_SE_NC_1 = 50,  // set point, short floating point, IEEE 754 + QOS
    C_IC_NA_1 = 100, // interrogation command, QOI
    C_CI_NA_1 = 101, // counter interrogation command, QCC
    C_RD_NA_1 = 102, // read command
    C_CS_NA_1 = 103, // clock synchronisation command, CP56Time2a
} IEC60870_5_TypeID;

// Cause of transmission (6 bits).
typedef enum {
    CS101_COT_PERIODIC = 1,
    CS101_COT_BACKGROUND_SCAN = 2,
    CS101_COT_SPONTANEOUS = 3,
    CS101_COT_INITIALIZED = 4,
    CS101_COT_REQUEST = 5,
    CS101_COT_ACTIVATION = 6,
    CS101_COT_ACTIVATION_CON = 7,
    CS101_COT_DEACTIVATION = 8,
    CS101_COT_DEACTIVATION_CON = 9,
    CS101_COT_ACTIVATION_TERMINATION = 10,
    CS101_COT_RETURN_INFO_REMOTE = 11,
    CS101_COT_RETURN_INFO_LOCAL = 12,
    CS101_COT_FILE_TRANSFER = 13,
    CS101_COT_INTERROGATED_BY_STATION = 20,
    CS101_COT_INTERROGATED_BY_GROUP_1 = 21,
    CS101_COT_REQUESTED_BY_GENERAL_COUNTER = 37,
    CS101_COT_UNKNOWN_TYPE_ID = 44,
    CS101_COT_UNKNOWN_COT = 45,
    CS101_COT_UNKNOWN_CA = 46,
    CS101_COT_UNKNOWN_IOA = 47,
} CS101_CauseOfTransmission;

// Quality descriptor bits (QDS; in a SIQ only the upper four apply).
typedef uint8_t QualityDescriptor;
enum : uint8_t {
    IEC60870_QUALITY_GOOD = 0x00,
    IEC60870_QUALITY_OVERFLOW = 0x01,    // OV (measured values only)
    IEC60870_QUALITY_BLOCKED = 0x10,     // BL
    IEC60870_QUALITY_SUBSTITUTED = 0x20, // SB
    IEC60870_QUALITY_NON_TOPICAL = 0x40, // NT
    IEC60870_QUALITY_INVALID = 0x80,     // IV
};

// Common address 65535: broadcast to every station (station interrogation,
// counter interrogation, clock synchronisation, reset process).
enum : int { CS101_CA_BROADCAST = 0xFFFF };

// Qualifier of interrogation: 20 station, 21..36 groups 1..16.
typedef uint8_t QualifierOfInterrogation;
enum : uint8_t { IEC60870_QOI_STATION = 20, IEC60870_QOI_GROUP_1 = 21, IEC60870_QOI_GROUP_16 = 36 };

// How the connections share the spontaneous data.
typedef enum {
    // One queue of spontaneous data for the server; at most one connection
    // is started at a time (a STARTDT act on another one takes over).
    CS104_MODE_SINGLE_REDUNDANCY_GROUP = 0,
    // Every connection is a group of its own: each started connection gets
    // every spontaneous ASDU.
    CS104_MODE_CONNECTION_IS_REDUNDANCY_GROUP = 1,
    // Redundancy groups given with CS104_Slave_addRedundancyGroup: a
    // connection joins the first group that lists its address and has no
    // connection yet (else the first that lists it); each group has its own
    // started connection (a STARTDT act within the group takes over) and its
    // own queue, and every group gets every spontaneous ASDU. A connection
    // whose address no group lists is closed at once.
    CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS = 2,
} CS104_ServerMode;

// ---------------------------------------------------------------- records

// Application layer parameters. IEC 104 fixes the field sizes (type 1,
// VSQ 1, COT 2, CA 2, IOA 3); maxSizeOfASDU (at most 249) bounds the ASDUs
// built with these parameters, originatorAddress is the default originator.
struct sCS101_AppLayerParameters
{
    int sizeOfTypeId = 1;
    int sizeOfVSQ = 1;
    int sizeOfCOT = 2;
    int originatorAddress = 0;
    int sizeOfCA = 2;
    int sizeOfIOA = 3;
    int maxSizeOfASDU = 249;
};
typedef sCS101_AppLayerParameters *CS101_AppLayerParameters;

// APCI parameters: window sizes and timeouts in seconds (the product values
// below). Tests shorten the timeouts with the *Ms fields: when one is above
// zero it replaces the seconds value of the same timer.
struct sCS104_APCIParameters
{
    int k = 12;  // at most k unacknowledged I-frames outstanding
    int w = 8;   // acknowledge received I-frames at the latest after w
    int t0 = 30; // connection establishment (not used by a listening station)
    int t1 = 15; // an I-frame or TESTFR act unacknowledged for t1 closes
    int t2 = 10; // acknowledge received I-frames at the latest after t2
    int t3 = 20; // send TESTFR act after t3 without a received frame
    // Not part of the standard's timer set: a connection that has not sent
    // STARTDT act within startWait of opening is closed, so idle connections
    // cannot hold the slots.
    int startWait = 30;
    // With TLS (CS104_Slave_setTls): a connection whose handshake has not
    // ended within tlsHandshake of its acceptance is closed and reported.
    int tlsHandshake = 15;
    int t1Ms = 0;
    int t2Ms = 0;
    int t3Ms = 0;
    int startWaitMs = 0;
    int tlsHandshakeMs = 0;
};
typedef sCS104_APCIParameters *CS104_APCIParameters;

// ---------------------------------------------------------------- handles

typedef struct sCS104_Slave *CS104_Slave;
typedef struct sCS101_ASDU *CS101_ASDU;
typedef struct sIMasterConnection *IMasterConnection;
typedef struct sInformationObject *InformationObject;
// The information object kinds share one handle type, so no casts are needed.
typedef InformationObject SinglePointInformation;
typedef InformationObject MeasuredValueScaled;
typedef InformationObject MeasuredValueShort;
typedef InformationObject SingleCommand;
typedef InformationObject SetpointCommandScaled;
typedef InformationObject ClockSynchronizationCommand;

// Handlers, called on the layer's thread. Return true when the command was
// handled. A false return with nothing sent on the connection during the call
// makes the layer answer the command negatively itself (the ASDU handler:
// cause 44, or the cause the handler set on the ASDU; the interrogation
// handler: a negative activation confirmation), so every command gets exactly
// one answer.
typedef bool (*CS101_InterrogationHandler)(void *parameter, IMasterConnection connection, CS101_ASDU asdu,
                                           QualifierOfInterrogation qoi);
typedef bool (*CS101_ASDUHandler)(void *parameter, IMasterConnection connection, CS101_ASDU asdu);
// Called for every accepted TCP connection before any frame is read, with the
// peer's address as text (an IPv4 peer as dotted decimal, also behind an
// IPv6 listener). False closes the connection at once.
typedef bool (*CS104_ConnectionRequestHandler)(void *parameter, const char *ipAddress);
// Called once for every accepted connection whose TLS handshake failed (it is
// closed already), with the peer's address as above and why, in words of the
// TLS library (never key material).
typedef void (*CS104_TlsRefusedHandler)(void *parameter, const char *ipAddress, const char *reason);

// Why CS104_Slave_setTls refused its credentials.
typedef enum {
    CS104_TLS_OK = 0,
    CS104_TLS_UNAVAILABLE,           // no TLS library
    CS104_TLS_NO_CERTIFICATE,        // no PEM certificate in certificatePem
    CS104_TLS_NO_PRIVATE_KEY,        // no RSA, EC or DSA private key in privateKeyPem
    CS104_TLS_ENCRYPTED_PRIVATE_KEY, // the key is protected by a passphrase: not supported
    CS104_TLS_KEY_MISMATCH,          // the key does not belong to the certificate
    CS104_TLS_NOT_YET_VALID,         // the station's certificate is not valid yet
    CS104_TLS_EXPIRED,               // the station's certificate has expired
    CS104_TLS_NO_CA_CERTIFICATES,    // no PEM certificate in caCertificatesPem
} CS104_TlsResult;

// ---------------------------------------------------------------- slave

// lowPrioQueueSize: spontaneous ASDUs kept while no connection is started
// (oldest dropped when full). highPrioQueueSize: accepted for the interface;
// replies on a connection are never dropped (see the backlog limit).
CS104_Slave CS104_Slave_create(int lowPrioQueueSize, int highPrioQueueSize);
void CS104_Slave_setLocalAddress(CS104_Slave self, const char *ipAddress);
void CS104_Slave_setLocalPort(CS104_Slave self, int tcpPort);
void CS104_Slave_setServerMode(CS104_Slave self, CS104_ServerMode serverMode);
// At most this many clients (at most and by default 100). A client beyond
// the limit takes the place of the oldest connection that has never sent
// STARTDT act; when every connection has been started once, it is refused.
void CS104_Slave_setMaxOpenConnections(CS104_Slave self, int maxOpenConnections);
// The station's common address (1..65534). When set, an interrogation command
// addressed to another station than this one or the broadcast address is
// answered negatively with cause 46 by the layer, after the cause check and
// before the address check. 0 (the default): interrogations reach the
// handler whatever their common address. Other ASDUs always reach the ASDU
// handler, which checks their common address itself (after their type).
void CS104_Slave_setCommonAddress(CS104_Slave self, int commonAddress);
CS101_AppLayerParameters CS104_Slave_getAppLayerParameters(CS104_Slave self);
// Changes made before CS104_Slave_start apply to the connections of that run.
CS104_APCIParameters CS104_Slave_getConnectionParameters(CS104_Slave self);
void CS104_Slave_setInterrogationHandler(CS104_Slave self, CS101_InterrogationHandler handler, void *parameter);
void CS104_Slave_setASDUHandler(CS104_Slave self, CS101_ASDUHandler handler, void *parameter);
// One redundancy group (CS104_MODE_MULTIPLE_REDUNDANCY_GROUPS): its masters as
// addresses or networks (address/prefix length) separated by commas. Returns
// the group's index, or -1 (nothing added) when an entry is neither.
int CS104_Slave_addRedundancyGroup(CS104_Slave self, const char *masters);
// None set (the default): every connection is accepted (up to the limit).
void CS104_Slave_setConnectionRequestHandler(CS104_Slave self, CS104_ConnectionRequestHandler handler, void *parameter);
// Mutual TLS (TLS 1.2 or later) on the station's port, from PEM texts: the
// station's certificate (then any intermediates), its private key (not
// encrypted), and the certificate authorities whose masters are accepted (the
// only ones trusted; the system's store is not used). Every accepted
// connection, once past the connection request handler, does its handshake
// first; a master that shows no certificate, or one these authorities did not
// issue or that is not valid now, or that offers an older protocol or no TLS
// at all, is closed and reported to the TLS refused handler. The APDU layer
// starts only after the handshake. Anything but CS104_TLS_OK leaves the slave
// as it was. The texts are not kept. Before CS104_Slave_start.
CS104_TlsResult CS104_Slave_setTls(CS104_Slave self, const char *certificatePem, const char *privateKeyPem,
                                   const char *caCertificatesPem);
void CS104_Slave_setTlsRefusedHandler(CS104_Slave self, CS104_TlsRefusedHandler handler, void *parameter);
// Starts the layer's thread and returns once it listens or has failed to.
void CS104_Slave_start(CS104_Slave self);
// True while listening; false before start, after a start that could not
// listen (port in use, address not available) and after stop.
bool CS104_Slave_isRunning(CS104_Slave self);
// Number of client connections currently open.
int CS104_Slave_getOpenConnections(CS104_Slave self);
// Spontaneous ASDUs waiting to be sent: handed over and not yet taken, kept
// while no connection is started, and queued on connections (the part on the
// layer's thread is counted once a second). Any thread; an addition of this
// layer for monitoring.
int CS104_Slave_getQueuedASDUs(CS104_Slave self);
// Copies the ASDU into the spontaneous queue; any thread.
void CS104_Slave_enqueueASDU(CS104_Slave self, CS101_ASDU asdu);
// Sends a copy of the ASDU to one connection (IMasterConnection_getId) from
// any thread, after whatever that connection has queued already. When the
// connection has closed meanwhile, the ASDU goes nowhere. False when the
// slave does not run (or the ASDU is null or empty).
bool CS104_Slave_sendToConnection(CS104_Slave self, uint64_t connectionId, CS101_ASDU asdu);
// Closes the listener and every connection; returns when the thread ended.
// Not from inside a handler (it would wait for its own thread).
void CS104_Slave_stop(CS104_Slave self);
// Stops when running and releases the handle (null is ignored).
void CS104_Slave_destroy(CS104_Slave self);

// ---------------------------------------------------------------- ASDU

// parameters null: the defaults above.
CS101_ASDU CS101_ASDU_create(CS101_AppLayerParameters parameters, bool isSequence, CS101_CauseOfTransmission cot,
                             int oa, int ca, bool isTest, bool isNegative);
// False when the object does not fit (size or count), is of another type than
// the objects already in the ASDU, or breaks the address sequence of a
// sequence ASDU; the ASDU is then unchanged. The ASDU takes the type of its
// first object.
bool CS101_ASDU_addInformationObject(CS101_ASDU self, InformationObject io);
CS101_CauseOfTransmission CS101_ASDU_getCOT(CS101_ASDU self);
void CS101_ASDU_setCOT(CS101_ASDU self, CS101_CauseOfTransmission value);
IEC60870_5_TypeID CS101_ASDU_getTypeID(CS101_ASDU self);
bool CS101_ASDU_isNegative(CS101_ASDU self);
void CS101_ASDU_setNegative(CS101_ASDU self, bool value);
bool CS101_ASDU_isTest(CS101_ASDU self);
int CS101_ASDU_getCA(CS101_ASDU self);
int CS101_ASDU_getOA(CS101_ASDU self);
int CS101_ASDU_getNumberOfElements(CS101_ASDU self);
// A new object decoded from element index (null when out of range or the type
// is not one this layer decodes); the caller destroys it.
InformationObject CS101_ASDU_getElement(CS101_ASDU self, int index);
void CS101_ASDU_setCA(CS101_ASDU self, int ca);
// A new copy that the caller destroys (null for null).
CS101_ASDU CS101_ASDU_clone(CS101_ASDU self);
void CS101_ASDU_destroy(CS101_ASDU self);

// ---------------------------------------------------------------- information objects

// self: null for a new object (as the callers pass), or an object to reuse.
SinglePointInformation SinglePointInformation_create(SinglePointInformation self, int ioa, bool value,
                                                     QualityDescriptor quality);
MeasuredValueScaled MeasuredValueScaled_create(MeasuredValueScaled self, int ioa, int value, QualityDescriptor quality);
MeasuredValueShort MeasuredValueShort_create(MeasuredValueShort self, int ioa, float value, QualityDescriptor quality);
// The same three with a time tag CP56Time2a (M_SP_TB_1, M_ME_TE_1,
// M_ME_TF_1): timestampMs is milliseconds since 1970-01-01 00:00 UTC, encoded
// as UTC (the station's time).
SinglePointInformation SinglePointWithCP56Time2a_create(SinglePointInformation self, int ioa, bool value,
                                                        QualityDescriptor quality, uint64_t timestampMs);
MeasuredValueScaled MeasuredValueScaledWithCP56Time2a_create(MeasuredValueScaled self, int ioa, int value,
                                                             QualityDescriptor quality, uint64_t timestampMs);
MeasuredValueShort MeasuredValueShortWithCP56Time2a_create(MeasuredValueShort self, int ioa, float value,
                                                           QualityDescriptor quality, uint64_t timestampMs);
// Clock synchronisation command (C_CS_NA_1): the time it carries.
ClockSynchronizationCommand ClockSynchronizationCommand_create(ClockSynchronizationCommand self, int ioa,
                                                               uint64_t timestampMs);
int InformationObject_getObjectAddress(InformationObject self);
IEC60870_5_TypeID InformationObject_getType(InformationObject self);
void InformationObject_destroy(InformationObject self);
// The time tag of an object that carries a CP56Time2a (types 30, 35, 36 and
// C_CS_NA_1), in milliseconds since 1970-01-01 00:00 UTC; false for another
// type, a time whose fields are out of range, or one marked invalid (IV).
bool InformationObject_getTimestamp(InformationObject self, uint64_t *timestampMs);

bool SinglePointInformation_getValue(SinglePointInformation self);
QualityDescriptor SinglePointInformation_getQuality(SinglePointInformation self);
int MeasuredValueScaled_getValue(MeasuredValueScaled self);
QualityDescriptor MeasuredValueScaled_getQuality(MeasuredValueScaled self);
float MeasuredValueShort_getValue(MeasuredValueShort self);
QualityDescriptor MeasuredValueShort_getQuality(MeasuredValueShort self);

// Single command (C_SC_NA_1, SCO): state (on = true), qualifier QU (0..31),
// select (S/E bit: true = select, false = execute).
bool SingleCommand_getState(SingleCommand self);
int SingleCommand_getQU(SingleCommand self);
bool SingleCommand_isSelect(SingleCommand self);

// Scaled set point (C_SE_NB_1, SVA + QOS): value -32768..32767, qualifier QL
// (0..127), select (S/E bit).
int SetpointCommandScaled_getValue(SetpointCommandScaled self);
int SetpointCommandScaled_getQL(SetpointCommandScaled self);
bool SetpointCommandScaled_isSelect(SetpointCommandScaled self);

// ---------------------------------------------------------------- master connection

CS101_AppLayerParameters IMasterConnection_getApplicationLayerParameters(IMasterConnection self);
// The peer's address as text (as given to the connection request handler),
// written with its terminating zero into addrBuf, cut to addrBufSize - 1.
void IMasterConnection_getPeerAddress(IMasterConnection self, char *addrBuf, int addrBufSize);
// A number that names this connection for CS104_Slave_sendToConnection: never
// 0 and never given to another connection during the process's life.
uint64_t IMasterConnection_getId(IMasterConnection self);
// Activation confirmation of the received ASDU (cause 7, or 9 for a
// deactivation), negative when isNegative. Queued, never dropped.
void IMasterConnection_sendACT_CON(IMasterConnection self, CS101_ASDU asdu, bool isNegative);
// Activation termination of the received ASDU (cause 10).
void IMasterConnection_sendACT_TERM(IMasterConnection self, CS101_ASDU asdu);
// Sends the ASDU to this client: it leaves when the k window and the started
// state allow, in order, never dropped. False only when the connection is
// closing (or the ASDU is empty).
bool IMasterConnection_sendASDU(IMasterConnection self, CS101_ASDU asdu);
