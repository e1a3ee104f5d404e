/*
 * Converts between typed values and the octets of IEC 104 ASDUs. An InfoObject holds its element
 * already encoded; Asdu::add appends such elements to the body and encode puts the six-octet
 * header in front. In the other direction parse checks received octets, and element cuts single
 * objects out again for the typed accessors. Both directions take their offsets and length checks
 * from elementSize, so an entry there must match what the InfoObject factories build. The
 * accessors test the type before they read, because the same octets mean different things in
 * different types.
 */
#include "cs104_asdu.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstring>

namespace cs104 {

namespace {

// Writes the lowest octet first: 0x1234 in two octets becomes 34 12. At most four octets are
// possible, since the value has 32 bits.
void putLe(QByteArray &out, uint32_t value, int octets)
{
    for (int i = 0; i < octets; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Does no bounds check of its own, so callers must first make sure that all the octets exist.
uint32_t getLe(const QByteArray &in, int offset, int octets)
{
    uint32_t value = 0;
    // The step through uint8_t is needed where char is signed: an octet such as 0xFF would
    // otherwise extend into the higher bits.
    for (int i = 0; i < octets; ++i)
        value |= uint32_t(uint8_t(in.at(offset + i))) << (8 * i);
    return value;
}

// Gives 0 outside the array, which lets the accessors read an element that is too short without a
// length test.
uint8_t octet(const QByteArray &in, int offset)
{
    return offset >= 0 && offset < in.size() ? uint8_t(in.at(offset)) : 0;
}

} // namespace

// One case per type id, so that each size sits beside its type's name; equal
// sizes of neighbouring types are the standard's, not copied branches.
// NOLINTBEGIN(bugprone-branch-clone)
int elementSize(int typeId)
{
    // Element octets per type (CP56Time2a = 7, CP16Time2a = 2).
    switch (typeId) {
    case 1:
        return 1; // M_SP_NA_1: SIQ
    case 3:
        return 1; // M_DP_NA_1: DIQ
    case 5:
        return 2; // M_ST_NA_1: VTI + QDS
    case 7:
        return 5; // M_BO_NA_1: BSI 4 + QDS
    case 9:
        return 3; // M_ME_NA_1: NVA 2 + QDS
    case 11:
        return 3; // M_ME_NB_1: SVA 2 + QDS
    case 13:
        return 5; // M_ME_NC_1: IEEE 754 4 + QDS
    case 15:
        return 5; // M_IT_NA_1: BCR
    case 20:
        return 5; // M_PS_NA_1: SCD 4 + QDS
    case 21:
        return 2; // M_ME_ND_1: NVA
    case 30:
        return 8; // M_SP_TB_1: SIQ + CP56
    case 31:
        return 8; // M_DP_TB_1
    case 32:
        return 9; // M_ST_TB_1
    case 33:
        // Value 4, quality 1 and time tag 7 octets; the tagged types are their untagged forms plus
        // 7.
        return 12; // M_BO_TB_1
    case 34:
        return 10; // M_ME_TD_1
    case 35:
        return 10; // M_ME_TE_1
    case 36:
        return 12; // M_ME_TF_1
    case 37:
        return 12; // M_IT_TB_1
    case 38:
        return 10; // M_EP_TD_1: SEP + CP16 + CP56
    case 39:
        return 11; // M_EP_TE_1: SPE + QDP + CP16 + CP56
    case 40:
        return 11; // M_EP_TF_1: OCI + QDP + CP16 + CP56
    case 45:
        return 1; // C_SC_NA_1: SCO
    case 46:
        return 1; // C_DC_NA_1: DCO
    case 47:
        return 1; // C_RC_NA_1: RCO
    case 48:
        return 3; // C_SE_NA_1: NVA + QOS
    case 49:
        return 3; // C_SE_NB_1: SVA + QOS
    case 50:
        return 5; // C_SE_NC_1: IEEE 754 + QOS
    case 51:
        return 4; // C_BO_NA_1: BSI
    case 58:
        return 8; // C_SC_TA_1
    case 59:
        return 8; // C_DC_TA_1
    case 60:
        return 8; // C_RC_TA_1
    case 61:
        return 10; // C_SE_TA_1
    case 62:
        return 10; // C_SE_TB_1
    case 63:
        return 12; // C_SE_TC_1
    case 64:
        // Bit string 4 plus time tag 7; unlike the setpoints, this command has no qualifier octet.
        return 11; // C_BO_TA_1
    case 70:
        return 1; // M_EI_NA_1: COI
    case 100:
        return 1; // C_IC_NA_1: QOI
    case 101:
        return 1; // C_CI_NA_1: QCC
    case 102:
        // A valid size: the object is an address alone. This is why unknown types need -1 and not
        // 0.
        return 0; // C_RD_NA_1
    case 103:
        return 7; // C_CS_NA_1: CP56
    case 104:
        return 2; // C_TS_NA_1: FBP
    case 105:
        return 1; // C_RP_NA_1: QRP
    case 106:
        return 2; // C_CD_NA_1: CP16
    case 107:
        return 9; // C_TS_TA_1: TSC + CP56
    default:
        // parse accepts such a type without checking its body, while add and element refuse it.
        return -1;
    }
}
// NOLINTEND(bugprone-branch-clone)

// ---------------------------------------------------------------- CP56Time2a

QByteArray encodeCp56Time2a(qint64 timestampMs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timestampMs, Qt::UTC);
    const QDate d = t.date();
    const QTime h = t.time();
    QByteArray out;
    // Seconds and milliseconds share one field: 12.345 s is stored as 12345, or 0x3039, in the
    // order 39 30.
    putLe(out, uint32_t(h.second() * 1000 + h.msec()), 2);
    out.append(char(h.minute() & 0x3F));
    out.append(char(h.hour() & 0x1F)); // SU = 0: UTC knows no summer time
    // Wednesday the 15th gives 15 | (3 << 5) = 0x6F.
    out.append(char((d.day() & 0x1F) | ((d.dayOfWeek() & 0x07) << 5)));
    out.append(char(d.month() & 0x0F));
    // The century is lost here and the decoder adds 2000, so only years 2000 to 2099 survive a
    // round trip.
    out.append(char(d.year() % 100));
    return out;
}

std::optional<qint64> decodeCp56Time2a(const QByteArray &octets, int offset)
{
    // Must come before the reads, because getLe relies on it.
    if (offset < 0 || octets.size() < offset + kCp56Size)
        return std::nullopt;
    const int ms = int(getLe(octets, offset, 2));
    // Keeps all eight bits, since bit 7 marks the time as invalid and is tested below.
    const uint8_t minute = octet(octets, offset + 2);
    const int hour = octet(octets, offset + 3) & 0x1F;
    const int day = octet(octets, offset + 4) & 0x1F;
    const int month = octet(octets, offset + 5) & 0x0F;
    const int year = 2000 + (octet(octets, offset + 6) & 0x7F);
    if ((minute & 0x80) || ms > 59999 || (minute & 0x3F) > 59 || hour > 23)
        return std::nullopt;
    // Catches what the masks let through, such as day 0, month 13 or 30 February.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    const QDateTime t(date, QTime(hour, minute & 0x3F, ms / 1000, ms % 1000), Qt::UTC);
    return t.toMSecsSinceEpoch();
}

// ---------------------------------------------------------------- InfoObject

InfoObject::InfoObject(int type, int ioa, QByteArray element)
    : mType(type), mIoa(ioa & kMaxIoa), mElement(std::move(element))
{
}

InfoObject InfoObject::singlePoint(int ioa, bool value, uint8_t quality)
{
    // SIQ: SPI bit 0, BL/SB/NT/IV in the upper four bits.
    QByteArray e(1, char((value ? 0x01 : 0x00) | (quality & 0xF0)));
    return InfoObject(M_SP_NA_1, ioa, e);
}

InfoObject InfoObject::scaled(int ioa, int value, uint8_t quality)
{
    QByteArray e;
    // Only 16 bits are sent, so values outside -32768 to 32767 wrap: 40000 is stored as 0x9C40 and
    // reads back as -25536.
    putLe(e, uint16_t(int16_t(value)), 2);
    e.append(char(quality & 0xF1)); // QDS: OV bit 0, BL/SB/NT/IV
    return InfoObject(M_ME_NB_1, ioa, e);
}

InfoObject InfoObject::shortFloat(int ioa, float value, uint8_t quality)
{
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE 754 short float");
    // Copies the bit pattern, where a cast would convert the number: 1.0f gives 0x3F800000, sent
    // as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray e;
    putLe(e, bits, 4);
    e.append(char(quality & 0xF1));
    return InfoObject(M_ME_NC_1, ioa, e);
}

InfoObject InfoObject::singlePointTime(int ioa, bool value, uint8_t quality, qint64 timestampMs)
{
    // The untagged factory supplies the value and quality octets, so both forms encode them alike;
    // 1 octet plus the 7 of the tag matches elementSize(30).
    InfoObject io = singlePoint(ioa, value, quality);
    return InfoObject(M_SP_TB_1, ioa, io.mElement + encodeCp56Time2a(timestampMs));
}

InfoObject InfoObject::scaledTime(int ioa, int value, uint8_t quality, qint64 timestampMs)
{
    InfoObject io = scaled(ioa, value, quality);
    return InfoObject(M_ME_TE_1, ioa, io.mElement + encodeCp56Time2a(timestampMs));
}

InfoObject InfoObject::shortFloatTime(int ioa, float value, uint8_t quality, qint64 timestampMs)
{
    InfoObject io = shortFloat(ioa, value, quality);
    return InfoObject(M_ME_TF_1, ioa, io.mElement + encodeCp56Time2a(timestampMs));
}

InfoObject InfoObject::clockSync(int ioa, qint64 timestampMs)
{
    return InfoObject(C_CS_NA_1, ioa, encodeCp56Time2a(timestampMs));
}

// The tag follows the value and quality octets, so its offset equals the size of the untagged
// element: 1, 3 or 5. Clock synchronisation consists of the tag alone.
std::optional<qint64> InfoObject::timestamp() const
{
    switch (mType) {
    case M_SP_TB_1:
        return decodeCp56Time2a(mElement, 1);
    case M_ME_TE_1:
        return decodeCp56Time2a(mElement, 3);
    case M_ME_TF_1:
        return decodeCp56Time2a(mElement, 5);
    case C_CS_NA_1:
        return decodeCp56Time2a(mElement, 0);
    default:
        return std::nullopt;
    }
}

bool InfoObject::singlePointValue() const
{
    return (mType == M_SP_NA_1 || mType == M_SP_TB_1) && (octet(mElement, 0) & 0x01);
}

int InfoObject::scaledValue() const
{
    // A setpoint is accepted too because it starts with the same two value octets.
    if ((mType != M_ME_NB_1 && mType != M_ME_TE_1 && mType != C_SE_NB_1) || mElement.size() < 2)
        return 0;
    // The step through int16_t restores the sign: FE FF is read as 0xFFFE and becomes -2.
    return int16_t(uint16_t(getLe(mElement, 0, 2)));
}

float InfoObject::shortValue() const
{
    if ((mType != M_ME_NC_1 && mType != M_ME_TF_1) || mElement.size() < 4)
        return 0.0f;
    const uint32_t bits = getLe(mElement, 0, 4);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint8_t InfoObject::quality() const
{
    switch (mType) {
    case M_SP_NA_1:
    case M_SP_TB_1:
        // The single point shares its octet with the value, so the low bits are masked off;
        // measured values have a separate quality octet.
        return octet(mElement, 0) & 0xF0;
    case M_ME_NB_1:
    case M_ME_TE_1:
        return octet(mElement, 2);
    case M_ME_NC_1:
    case M_ME_TF_1:
        return octet(mElement, 4);
    default:
        return 0;
    }
}

bool InfoObject::commandState() const
{
    return mType == C_SC_NA_1 && (octet(mElement, 0) & 0x01);
}

int InfoObject::commandQu() const
{
    // The qualifier sits in bits 2 to 6: 0x85 means select, state on and qualifier 1.
    return mType == C_SC_NA_1 ? (octet(mElement, 0) >> 2) & 0x1F : 0;
}

bool InfoObject::isSelect() const
{
    if (mType == C_SC_NA_1)
        return octet(mElement, 0) & 0x80;
    if (mType == C_SE_NB_1)
        return octet(mElement, 2) & 0x80;
    return false;
}

int InfoObject::setpointQl() const
{
    return mType == C_SE_NB_1 ? octet(mElement, 2) & 0x7F : 0;
}

// ---------------------------------------------------------------- Asdu

Asdu::Asdu(const sCS101_AppLayerParameters *parameters, bool isSequence, int cause, int oa, int ca, bool isTest,
           bool isNegative)
    : mSequence(isSequence), mCause(cause & 0x3F), mNegative(isNegative), mTest(isTest), mOa(oa & 0xFF),
      mCa(ca & 0xFFFF)
{
    // The parameters can only lower the limit. A value that leaves no room beyond the header, or
    // is not below 249, keeps the default.
    if (parameters && parameters->maxSizeOfASDU > kAsduHeaderSize && parameters->maxSizeOfASDU < kMaxAsduSize)
        mMaxSize = parameters->maxSizeOfASDU;
}

std::optional<Asdu> Asdu::parse(const QByteArray &bytes)
{
    // The lower bound makes the fixed header reads below valid.
    if (bytes.size() < kAsduHeaderSize || bytes.size() > kMaxAsduSize)
        return std::nullopt;
    Asdu a;
    a.mTypeId = uint8_t(bytes.at(0));
    const uint8_t vsq = uint8_t(bytes.at(1));
    a.mSequence = vsq & 0x80;
    a.mCount = vsq & 0x7F;
    const uint8_t cot = uint8_t(bytes.at(2));
    a.mCause = cot & 0x3F;
    a.mNegative = cot & 0x40;
    a.mTest = cot & 0x80;
    a.mOa = uint8_t(bytes.at(3));
    a.mCa = int(getLe(bytes, 4, 2));
    a.mBody = bytes.mid(kAsduHeaderSize);
    if (a.mTypeId == 0)
        return std::nullopt; // type 0 is not defined
    const int es = elementSize(a.mTypeId);
    if (es >= 0) {
        if (a.mCount == 0)
            return std::nullopt;
        // Three objects of 3 octets need 3 + 9 = 12 body octets as a sequence, but 3 * 6 = 18 with
        // an address each. Surplus octets are refused as well as missing ones.
        const int expected = a.mSequence ? kIoaSize + a.mCount * es : a.mCount * (kIoaSize + es);
        if (a.mBody.size() != expected)
            return std::nullopt;
    }
    return a;
}

QByteArray Asdu::encode() const
{
    QByteArray out;
    out.reserve(kAsduHeaderSize + mBody.size());
    out.append(char(mTypeId));
    out.append(char((mSequence ? 0x80 : 0x00) | (mCount & 0x7F)));
    out.append(char((mCause & 0x3F) | (mNegative ? 0x40 : 0) | (mTest ? 0x80 : 0)));
    out.append(char(mOa));
    putLe(out, uint32_t(mCa), 2);
    out.append(mBody);
    return out;
}

// All tests come before the first change to a member, so a refused object leaves the ASDU as it
// was.
bool Asdu::add(const InfoObject &io)
{
    const int es = elementSize(io.type());
    if (io.type() <= 0 || io.type() > 255 || es < 0 || io.element().size() != es)
        return false;
    // The first object sets the type for the whole ASDU.
    if (mCount > 0 && io.type() != mTypeId)
        return false;
    if (mCount >= kMaxObjectCount)
        return false;
    QByteArray piece;
    // In a sequence only the first object writes its address. If that is 100 and three objects are
    // present, the next must have address 103.
    if (!mSequence || mCount == 0)
        putLe(piece, uint32_t(io.ioa()), kIoaSize);
    else if (io.ioa() != ((int(getLe(mBody, 0, kIoaSize)) + mCount) & kMaxIoa))
        return false; // a sequence holds consecutive addresses
    piece.append(io.element());
    // With the default limit, untagged scaled values fit 40 times with separate addresses, (249 -
    // 6) / 6, and 80 times as a sequence, (249 - 9) / 3.
    if (kAsduHeaderSize + mBody.size() + piece.size() > mMaxSize)
        return false;
    mTypeId = io.type();
    mBody.append(piece);
    ++mCount;
    return true;
}

std::optional<InfoObject> Asdu::element(int index) const
{
    const int es = elementSize(mTypeId);
    if (es < 0 || index < 0 || index >= mCount)
        return std::nullopt;
    int ioaOffset = 0;
    int elementOffset = 0;
    int ioa = 0;
    if (mSequence) {
        ioaOffset = 0;
        // For index 2 and 3-octet elements this gives 3 + 6 = 9; the address is not stored and is
        // computed from the first one.
        elementOffset = kIoaSize + index * es;
        if (mBody.size() < kIoaSize)
            return std::nullopt;
        ioa = (int(getLe(mBody, ioaOffset, kIoaSize)) + index) & kMaxIoa;
    } else {
        // Each object carries its own address here, so index 2 with 3-octet elements starts at 12
        // and its element at 15.
        ioaOffset = index * (kIoaSize + es);
        elementOffset = ioaOffset + kIoaSize;
        if (mBody.size() < ioaOffset + kIoaSize)
            return std::nullopt;
        ioa = int(getLe(mBody, ioaOffset, kIoaSize));
    }
    if (elementOffset + es > mBody.size())
        return std::nullopt;
    return InfoObject(mTypeId, ioa, mBody.mid(elementOffset, es));
}

} // namespace cs104
