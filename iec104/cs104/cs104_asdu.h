// ASDU and information-object records of the IEC 104 layer: building,
// encoding and checked decoding of the application layer (type 1 octet,
// VSQ 1, COT 2, CA 2, IOA 3, little-endian fields, at most 249 octets).
#pragma once

#include "cs104.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace cs104 {

constexpr int kMaxAsduSize = 249;  // 253 APDU octets minus the 4-octet control field
constexpr int kAsduHeaderSize = 6; // type 1 + VSQ 1 + COT 2 + CA 2
constexpr int kIoaSize = 3;
constexpr int kMaxObjectCount = 127; // VSQ number field, 7 bits
constexpr int kMaxIoa = 0xFFFFFF;

// Octets of one element (without its IOA) for the types whose layout the
// layer knows; -1 for any other type.
int elementSize(int typeId);

// CP56Time2a (7 octets): milliseconds of the minute (2, little-endian),
// minute (bits 0-5, bit 7 IV), hour (bits 0-4, bit 7 SU), day of month
// (bits 0-4) with day of week (bits 5-7, 1 = Monday), month (bits 0-3),
// year of the century (bits 0-6). Encoded from and decoded to UTC; years
// 00..99 are 2000..2099.
constexpr int kCp56Size = 7;
QByteArray encodeCp56Time2a(qint64 timestampMs);
std::optional<qint64> decodeCp56Time2a(const QByteArray &octets, int offset);

// One information object: type, address and its encoded element octets.
class InfoObject
{
public:
    InfoObject() = default;
    InfoObject(int type, int ioa, QByteArray element);

    static InfoObject singlePoint(int ioa, bool value, uint8_t quality);
    static InfoObject scaled(int ioa, int value, uint8_t quality);
    static InfoObject shortFloat(int ioa, float value, uint8_t quality);
    // The same with a time tag CP56Time2a (M_SP_TB_1, M_ME_TE_1, M_ME_TF_1)
    // and the clock synchronisation command (C_CS_NA_1); times in
    // milliseconds since 1970-01-01 00:00 UTC.
    static InfoObject singlePointTime(int ioa, bool value, uint8_t quality, qint64 timestampMs);
    static InfoObject scaledTime(int ioa, int value, uint8_t quality, qint64 timestampMs);
    static InfoObject shortFloatTime(int ioa, float value, uint8_t quality, qint64 timestampMs);
    static InfoObject clockSync(int ioa, qint64 timestampMs);

    int type() const { return mType; }
    int ioa() const { return mIoa; }
    const QByteArray &element() const { return mElement; }

    // Field accessors; each returns 0/false when the object is of another type.
    bool singlePointValue() const;
    int scaledValue() const;   // M_ME_NB_1 and C_SE_NB_1: SVA
    float shortValue() const;  // M_ME_NC_1
    uint8_t quality() const;   // QDS of M_ME_NB_1/M_ME_NC_1, SIQ upper bits of M_SP_NA_1
    bool commandState() const; // C_SC_NA_1: SCS
    int commandQu() const;     // C_SC_NA_1: QU
    bool isSelect() const;     // C_SC_NA_1 / C_SE_NB_1: S/E
    int setpointQl() const;    // C_SE_NB_1: QL
    // The CP56Time2a of types 30, 35, 36 and 103; empty for other types, out
    // of range fields or the invalid bit set.
    std::optional<qint64> timestamp() const;

private:
    int mType = 0;
    int mIoa = 0;
    QByteArray mElement;
};

// One ASDU. Objects are kept encoded (IOA + element, or one IOA followed by
// the elements for a sequence).
class Asdu
{
public:
    Asdu() = default;
    Asdu(const sCS101_AppLayerParameters *parameters, bool isSequence, int cause, int oa, int ca, bool isTest,
         bool isNegative);

    // Checked decoding: the header must be complete, and for a type of known
    // layout the object count and length must agree exactly.
    static std::optional<Asdu> parse(const QByteArray &bytes);
    QByteArray encode() const;

    // False when the object does not fit or does not belong (see cs104.h).
    bool add(const InfoObject &io);
    // Decoded element, empty when out of range or of unknown layout.
    std::optional<InfoObject> element(int index) const;

    int typeId() const { return mTypeId; }
    bool isSequence() const { return mSequence; }
    int count() const { return mCount; }
    int cause() const { return mCause; }
    void setCause(int cause) { mCause = cause & 0x3F; }
    bool isNegative() const { return mNegative; }
    void setNegative(bool negative) { mNegative = negative; }
    bool isTest() const { return mTest; }
    int oa() const { return mOa; }
    int ca() const { return mCa; }
    void setCa(int ca) { mCa = ca & 0xFFFF; }

private:
    int mTypeId = 0;
    bool mSequence = false;
    int mCount = 0;
    int mCause = 0;
    bool mNegative = false;
    bool mTest = false;
    int mOa = 0;
    int mCa = 0;
    int mMaxSize = kMaxAsduSize;
    QByteArray mBody;
};

} // namespace cs104

// Handle records behind the public handle types.
struct sCS101_ASDU
{
    cs104::Asdu asdu;
};
struct sInformationObject
{
    cs104::InfoObject io;
};
