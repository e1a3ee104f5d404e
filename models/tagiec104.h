#pragma once
// One IEC 104 tag: ties a holding register of a Modbus RTU device behind an
// object's modem to an information object address of the object's IEC 104
// server. The configuration fields are stored in tag files and in the Objects
// file; the run-time fields are state of the server thread and are never
// stored.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

// Modbus value type of a tag (`typeModbusRTU`), stored as the index.
enum TypeModbusRTU : qint32 {
    TypeModbusBool = 0,   // "bool": unsigned 16-bit, the tag carries bit fixPointOrBit
    TypeModbusUint16 = 1, // "uint16"
    TypeModbusInt16 = 2,  // "int16": two's complement
    // Two registers (the tag's register and the next), see wordOrder.
    TypeModbusInt32 = 3,   // "int32": two's complement
    TypeModbusUint32 = 4,  // "uint32"
    TypeModbusFloat32 = 5, // "float32": IEEE 754 single precision
};

// Modbus function of a tag (`functionModbusRTU`). 0 (the default) is function
// 3 for a monitor tag and, for a command tag, function 6 (16-bit types) or 16
// (32-bit types).
enum FunctionModbusRTU : qint32 {
    FunctionModbusDefault = 0,
    FunctionModbusReadCoils = 1,
    FunctionModbusReadDiscreteInputs = 2,
    FunctionModbusReadHoldingRegisters = 3,
    FunctionModbusReadInputRegisters = 4,
    FunctionModbusWriteSingleCoil = 5,
    FunctionModbusWriteSingleRegister = 6,
    FunctionModbusWriteMultipleRegisters = 16,
};

// IEC 104 type of a tag (`typeIec104`), stored as the index. 0..2 are monitor
// types (polled and reported), 3 and 4 command types (written on command).
enum TypeIec104 : qint32 {
    TypeIec104_M_SP_NA_1 = 0, // single point: bitValue
    TypeIec104_M_ME_NB_1 = 1, // scaled measured value: rawValue
    TypeIec104_M_ME_NC_1 = 2, // short floating point measured value: scaledValue
    TypeIec104_C_SC_NA_1 = 3, // single command: sets or clears bit fixPointOrBit
    TypeIec104_C_SE_NB_1 = 4, // scaled set point: writes the value
};

// IEC 60870-5-101 quality descriptor values used by the gateway.
namespace TagQuality {
constexpr quint8 Good = 0x00;
constexpr quint8 Blocked = 0x10; // BL: the tag's use flag is off
constexpr quint8 Invalid = 0x80; // IV: before the first answer, after a failed poll
} // namespace TagQuality

// Labels shown by the tag editor, by index.
inline QStringList typeModbusRTULabels()
{
    return {QStringLiteral("bool"),  QStringLiteral("uint16"), QStringLiteral("int16"),
            QStringLiteral("int32"), QStringLiteral("uint32"), QStringLiteral("float32")};
}

inline QStringList typeIec104Labels()
{
    return {QStringLiteral("M_SP_NA_1 <1>"), QStringLiteral("M_ME_NB_1 <11>"), QStringLiteral("M_ME_NC_1 <13>"),
            QStringLiteral("C_SC_NA_1 <45>"), QStringLiteral("C_SE_NB_1 <49>")};
}

struct tagIec104
{
    // configuration
    QString name;
    qint32 addrDevModbusRTU = 1;
    qint32 addrModbusRTU = 0; // holding register number
    qint32 typeModbusRTU = TypeModbusBool;
    qint32 fixPointOrBit = 0; // decimal places of scaledValue, or the bit of bitValue
    qint32 addrIec104 = 0;    // information object address
    qint32 typeIec104 = TypeIec104_M_SP_NA_1;
    bool useSpont = false;
    bool use = true;
    // IEC 104 options, stored only when set (older files lack them)
    bool timeTag = false; // spontaneous changes go out with a time tag CP56Time2a
    qint32 group = 0;     // interrogation group 1..16; 0: in none
    // Modbus profile (optional keys; the defaults are one 16-bit holding
    // register read by function 3 and written by function 6)
    qint32 functionModbusRTU = FunctionModbusDefault;
    bool lowWordFirst = false; // 32-bit types: the low word in the tag's register
    double multiplier = 1.0;   // scaledValue = value * multiplier + offset
    double offset = 0.0;
    // run-time state of the server thread
    quint8 bitValue = 0;
    qint32 rawValue = 0;
    double scaledValue = 0.0;
    quint16 registerValue = 0;
    quint8 quality = TagQuality::Invalid; // Blocked when use is false
    qint64 changedAtMs = 0;               // when the last change was detected (ms since 1970, UTC)
    quint32 registerValue32 = 0;          // 32-bit types: both registers as read or written

    // The quality a tag gets when it is created or read: invalid until its
    // first answer when used, blocked otherwise.
    static quint8 initialQuality(bool use) { return use ? TagQuality::Invalid : TagQuality::Blocked; }

    // True for the monitor types that are polled and reported (0..2).
    bool isMonitor() const { return quint32(typeIec104) <= quint32(TypeIec104_M_ME_NC_1); }
    // True for the value types that span two registers.
    bool is32Bit() const
    {
        return typeModbusRTU == TypeModbusInt32 || typeModbusRTU == TypeModbusUint32 ||
               typeModbusRTU == TypeModbusFloat32;
    }
};
Q_DECLARE_METATYPE(tagIec104)

// Equal in name, the six integers and both flags; run-time fields are not
// compared. This is the comparison of the tag list and of an object's tags.
inline bool sameTagConfiguration(const tagIec104 &a, const tagIec104 &b)
{
    return a.name == b.name && a.addrDevModbusRTU == b.addrDevModbusRTU && a.addrModbusRTU == b.addrModbusRTU &&
           a.typeModbusRTU == b.typeModbusRTU && a.fixPointOrBit == b.fixPointOrBit && a.addrIec104 == b.addrIec104 &&
           a.typeIec104 == b.typeIec104 && a.useSpont == b.useSpont && a.use == b.use && a.timeTag == b.timeTag &&
           a.group == b.group && a.functionModbusRTU == b.functionModbusRTU && a.lowWordFirst == b.lowWordFirst &&
           a.multiplier == b.multiplier && a.offset == b.offset;
}

inline bool sameTagConfiguration(const QList<tagIec104> &a, const QList<tagIec104> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameTagConfiguration(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// Every field, run-time ones included.
inline bool operator==(const tagIec104 &a, const tagIec104 &b)
{
    return sameTagConfiguration(a, b) && a.bitValue == b.bitValue && a.rawValue == b.rawValue &&
           a.scaledValue == b.scaledValue && a.registerValue == b.registerValue && a.quality == b.quality &&
           a.registerValue32 == b.registerValue32;
}

inline bool operator!=(const tagIec104 &a, const tagIec104 &b)
{
    return !(a == b);
}

inline QString tagIec104ToText(const tagIec104 &t)
{
    return QStringLiteral("tagIec104(name=\"%1\" dev=%2 reg=0x%3 typeModbus=%4 fixPointOrBit=%5 ioa=%6 typeIec=%7 "
                          "spont=%8 use=%9 fn=%15 lowWordFirst=%16 mul=%17 off=%18 | bit=%10 raw=%11 scaled=%12 "
                          "register=0x%13 quality=0x%14 timeTag=%19 group=%20)")
        .arg(t.name)
        .arg(t.addrDevModbusRTU)
        .arg(QString::number(t.addrModbusRTU, 16))
        .arg(t.typeModbusRTU)
        .arg(t.fixPointOrBit)
        .arg(t.addrIec104)
        .arg(t.typeIec104)
        .arg(t.useSpont)
        .arg(t.use)
        .arg(t.bitValue)
        .arg(t.rawValue)
        .arg(t.scaledValue)
        .arg(QString::number(t.registerValue, 16))
        .arg(QString::number(t.quality, 16))
        .arg(t.functionModbusRTU)
        .arg(t.lowWordFirst)
        .arg(t.multiplier)
        .arg(t.offset)
        .arg(t.timeTag)
        .arg(t.group);
}

// Found by QCOMPARE through argument-dependent lookup, so a failing
// comparison shows the fields. The caller (QTest) frees the text.
inline char *toString(const tagIec104 &t)
{
    return qstrdup(tagIec104ToText(t).toUtf8().constData());
}
