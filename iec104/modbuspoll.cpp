/*
 * Turns tags into Modbus RTU read and write frames and turns the answers back into tag values. In
 * the read path the used monitor tags are merged into block requests, an answer is checked against
 * its request, the tag's offset in that block is computed, and the bits found there update the
 * tag. A substitute answer can take the place of a real one and runs through the same decoding. In
 * the write path a command becomes one frame, and the answer is compared with that frame. There is
 * no state here beyond the tags themselves: the register contents kept in a tag by the last read
 * or command are the base for the next single-bit command.
 */
#include "modbuspoll.h"

#include "bytes.h"

#include <QMap>
#include <QPair>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ModbusPoll {

QByteArray crc16Modbus(const QByteArray &data)
{
    // The CRC goes out low byte first, the opposite of the address, count and value fields, which
    // appendWord writes high byte first.
    const quint16 crc = modbusCrc16(data);
    QByteArray out;
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

namespace {
void appendWord(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

QByteArray frame(quint8 device, quint8 function, quint16 a, quint16 b)
{
    QByteArray f;
    f.append(char(device));
    f.append(char(function));
    appendWord(f, a);
    appendWord(f, b);
    return f + crc16Modbus(f);
}

// The cast to quint8 matters where char is signed: a byte such as 0x83 would otherwise become
// negative and spoil the comparisons and the shift in wordAt.
quint8 byteAt(const QByteArray &bytes, int index)
{
    return quint8(bytes.at(index));
}

// The caller must have checked that index + 1 lies within bytes.
quint16 wordAt(const QByteArray &bytes, int index)
{
    return quint16(byteAt(bytes, index) << 8 | byteAt(bytes, index + 1));
}

// The two registers of a 32-bit value in the order of the wire: the tag's
// register first.
QVector<quint16> wordsOf(const tagIec104 &tag, quint32 bits)
{
    const quint16 high = quint16(bits >> 16);
    const quint16 low = quint16(bits & 0xFFFF);
    return tag.lowWordFirst ? QVector<quint16>{low, high} : QVector<quint16>{high, low};
}

// Copies the bytes rather than casting a pointer, which would break the aliasing rules of C++.
quint32 floatBits(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(quint32 bits)
{
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A double in the range of qint32, rounded; NaN gives 0.
qint32 saturatedInt(double value)
{
    // NaN must be caught first: it fails both range comparisons below and would reach lround,
    // whose result for it is unspecified.
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(std::lround(value));
}
} // namespace

bool isBitFunction(quint8 function)
{
    return function == FunctionReadCoils || function == FunctionReadDiscreteInputs;
}

bool isReadFunction(quint8 function)
{
    return function >= FunctionReadCoils && function <= FunctionReadInputRegisters;
}

int readDataBytes(quint8 function, int count)
{
    // Ten coils need (10 + 7) / 8 = 2 bytes, ten registers 20.
    return isBitFunction(function) ? (count + 7) / 8 : 2 * count;
}

quint8 readFunctionOf(const tagIec104 &tag)
{
    return tag.functionModbusRTU >= FunctionReadCoils && tag.functionModbusRTU <= FunctionReadInputRegisters
               ? quint8(tag.functionModbusRTU)
               : FunctionReadHoldingRegisters;
}

quint8 writeFunctionOf(const tagIec104 &tag)
{
    // Function 5 is tested before the width, so a tag that names it writes a coil even when its
    // type has 32 bits.
    if (tag.functionModbusRTU == FunctionWriteSingleCoil)
        return FunctionWriteSingleCoil;
    if (tag.functionModbusRTU == FunctionWriteMultipleRegisters || tag.is32Bit())
        return FunctionWriteMultipleRegisters;
    return FunctionWriteSingleRegister;
}

int readWidthOf(const tagIec104 &tag)
{
    // A 32-bit type read by function 1 or 2 still occupies a single bit, because the width counts
    // only for registers.
    return !isBitFunction(readFunctionOf(tag)) && tag.is32Bit() ? 2 : 1;
}

QByteArray readRequest(quint8 device, quint16 firstRegister, quint16 count)
{
    return frame(device, FunctionReadHoldingRegisters, firstRegister, count);
}

QByteArray readRequest(quint8 device, quint8 function, quint16 first, quint16 count)
{
    return frame(device, function, first, count);
}

QByteArray writeRequest(quint8 device, quint16 registerNumber, quint16 value)
{
    return frame(device, FunctionWriteSingleRegister, registerNumber, value);
}

QByteArray writeCoilRequest(quint8 device, quint16 coil, bool on)
{
    return frame(device, FunctionWriteSingleCoil, coil, on ? CoilOn : CoilOff);
}

QByteArray writeMultipleRequest(quint8 device, quint16 firstRegister, const QVector<quint16> &values)
{
    QByteArray f;
    f.append(char(device));
    f.append(char(FunctionWriteMultipleRegisters));
    appendWord(f, firstRegister);
    appendWord(f, quint16(values.size()));
    // The byte count is a single byte, so it can describe at most 127 registers; commandRequest
    // passes one or two.
    f.append(char(quint8(2 * values.size())));
    for (quint16 value : values)
        appendWord(f, value);
    return f + crc16Modbus(f);
}

bool parseReadRequest(const QByteArray &request, quint8 *device, quint16 *firstRegister, quint16 *count,
                      quint8 *function)
{
    // The length and function test keeps out write frames, which may also be 8 bytes long. On
    // failure none of the outputs is written; the CRC is not looked at.
    if (request.size() != 8 || !isReadFunction(byteAt(request, 1)))
        return false;
    *device = byteAt(request, 0);
    *firstRegister = wordAt(request, 2);
    *count = wordAt(request, 4);
    if (function)
        *function = byteAt(request, 1);
    return true;
}

QList<QByteArray> buildPollList(const QList<tagIec104> &tags)
{
    // (device, function) -> the spans [first, last] its tags occupy; the map
    // keeps the devices, then the functions, in ascending order.
    QMap<QPair<qint32, quint8>, QList<QPair<int, int>>> spansOf;
    for (const tagIec104 &tag : tags) {
        if (!tag.use || !tag.isMonitor())
            continue;
        const int first = tag.addrModbusRTU & 0xFFFF;
        const int last = first + readWidthOf(tag) - 1;
        if (last > 0xFFFF)
            continue; // a 32-bit value at the last register cannot be read
        spansOf[qMakePair(tag.addrDevModbusRTU, readFunctionOf(tag))].append(qMakePair(first, last));
    }
    QList<QByteArray> requests;
    for (auto it = spansOf.begin(); it != spansOf.end(); ++it) {
        QList<QPair<int, int>> spans = it.value();
        // The merge below looks only at the next span, so the spans must be in ascending order of
        // their first register.
        std::sort(spans.begin(), spans.end());
        const quint8 device = quint8(it.key().first & 0xFF);
        const quint8 function = it.key().second;
        const int limit = isBitFunction(function) ? MaxBitsPerRead : MaxRegistersPerRead;
        // A block takes the next span while it follows on or overlaps and
        // the block stays within the limit; a span is never cut.
        int start = spans.first().first;
        int end = spans.first().second;
        // The loop runs one step past the last span so that the block still open is written out
        // too. With registers 0 to 39 as single spans, the first request covers 0 to 32 (33
        // registers) and the second 33 to 39 (7).
        for (int i = 1; i <= spans.size(); ++i) {
            if (i < spans.size()) {
                const QPair<int, int> &span = spans.at(i);
                // A duplicate or overlapping span leaves end where it is or moves it on, never
                // back. If a 32-bit value at 32 and 33 follows single registers 0 to 31, the block
                // would grow to 34 registers, so it closes at 31 and the value opens the next one.
                if (span.first <= end + 1 && std::max(end, span.second) - start + 1 <= limit) {
                    end = std::max(end, span.second);
                    continue;
                }
            }
            requests.append(readRequest(device, function, quint16(start), quint16(end - start + 1)));
            if (i < spans.size()) {
                start = spans.at(i).first;
                end = spans.at(i).second;
            }
        }
    }
    return requests;
}

bool isValidReadAnswer(const QByteArray &answer, const QByteArray &request)
{
    quint8 device = 0, function = 0;
    quint16 first = 0, count = 0;
    if (!parseReadRequest(request, &device, &first, &count, &function))
        return false;
    if (!modbusCrcValid(answer))
        return false;
    if (byteAt(answer, 1) != function)
        return false;
    // The expected size comes from the request, not from the answer: 33 registers give 66 data
    // bytes and, with address, function, byte count and CRC, a frame of 71 bytes.
    const int dataBytes = readDataBytes(function, count);
    if (byteAt(answer, 2) != dataBytes)
        return false;
    // A frame cut short with a matching count is not read past its end, and
    // one with bytes beyond its CRC is not this answer: the CRC checked is
    // then not the one that follows the data.
    if (answer.size() != 5 + dataBytes)
        return false;
    // A late answer of another device is not taken for this block.
    if (byteAt(answer, 0) != device)
        return false;
    return true;
}

QString writeAnswerFailure(const QByteArray &request, const QByteArray &answer)
{
    // Function 16 is confirmed by address, function, first register and
    // count: the first six bytes of the request, then the CRC.
    const bool multiple = request.size() > 8 && byteAt(request, 1) == FunctionWriteMultipleRegisters;
    // The functions with an 8-byte request are confirmed by an exact echo; equality covers its CRC
    // as well. A function 16 answer carries no values and can't equal its longer request.
    if (multiple ? (answer.size() == 8 && modbusCrcValid(answer) && answer.left(6) == request.left(6))
                 : answer == request)
        return QString();
    // The shortest frame is an exception answer: address, function, code, CRC.
    if (answer.size() < 5 || !modbusCrcValid(answer))
        return QStringLiteral("bad answer");
    // An exception answer repeats the function with bit 7 set, for example 0x86 for function 6,
    // and its third byte is the code.
    if (byteAt(answer, 1) & 0x80)
        return QStringLiteral("exception answer, code 0x") +
               QString::number(byteAt(answer, 2), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    return QStringLiteral("wrong echo");
}

QByteArray substituteReadAnswer(const QByteArray &request)
{
    quint8 device = 0, function = 0;
    quint16 first = 0, count = 0;
    if (!parseReadRequest(request, &device, &first, &count, &function))
        return QByteArray();
    const int dataBytes = readDataBytes(function, count);
    QByteArray answer;
    answer.append(char(device));
    answer.append(char(function));
    answer.append(char(quint8(dataBytes)));
    // The two extra zero bytes stand in the place of the CRC, so the frame has the length of a
    // real answer and updateTagFromAnswer can index it in the same way.
    answer.append(QByteArray(dataBytes + 2, '\0'));
    return answer;
}

int tagOffsetInBlock(const tagIec104 &tag, const QByteArray &request)
{
    quint8 device = 0, function = 0;
    quint16 first = 0, count = 0;
    if (!parseReadRequest(request, &device, &first, &count, &function))
        return -1;
    if (tag.addrDevModbusRTU != qint32(device) || readFunctionOf(tag) != function)
        return -1;
    const qint64 offset = qint64(tag.addrModbusRTU) - first;
    // The whole width has to fit. In a block of 5 registers from 100, a 32-bit tag at 103 gets
    // offset 3, while one at 104 would need 4 + 2 = 6 registers and gets -1.
    if (offset < 0 || offset + readWidthOf(tag) > count)
        return -1;
    return int(offset);
}

bool updateTagFromAnswer(tagIec104 &tag, const QByteArray &answer, int offset, quint8 quality)
{
    // The -1 that tagOffsetInBlock gives for a foreign tag ends here, with the tag left unchanged.
    if (answer.size() < 3 || offset < 0)
        return false;
    const quint8 function = byteAt(answer, 1);
    quint32 bits = 0;
    if (isBitFunction(function)) {
        // Data starts at byte 3, and the first coil is in the lowest bit of the first data byte.
        // Offset 10 is therefore bit 2 of byte 4.
        const int at = 3 + offset / 8;
        if (at >= answer.size())
            return false;
        bits = (byteAt(answer, at) >> (offset % 8)) & 1;
    } else {
        const int width = readWidthOf(tag);
        const int at = 3 + 2 * offset;
        if (at + 2 * width > answer.size())
            return false;
        if (width == 1) {
            bits = wordAt(answer, at);
        } else {
            const quint32 w0 = wordAt(answer, at);
            const quint32 w1 = wordAt(answer, at + 2);
            // This reverses wordsOf. Words 0x0001 and 0x0002 give 0x00010002, or 0x00020001 when
            // the low word comes first.
            bits = tag.lowWordFirst ? (w1 << 16 | w0) : (w0 << 16 | w1);
        }
    }
    return updateTagValue(tag, bits, function, quality);
}

bool updateTag(tagIec104 &tag, quint16 raw, quint8 quality)
{
    return updateTagValue(tag, raw, FunctionReadHoldingRegisters, quality);
}

bool updateTagValue(tagIec104 &tag, quint32 bits, quint8 function, quint8 quality)
{
    if (!tag.use) {
        tag.quality = TagQuality::Blocked;
        return false;
    }
    const bool wide = !isBitFunction(function) && tag.is32Bit();
    qint32 value = 0;
    double real = 0; // the value before the decimal places and the scaling
    quint8 bit = 0;
    if (isBitFunction(function)) {
        bit = quint8(bits & 1);
        value = bit;
        real = bit;
    } else if (!wide) {
        const quint16 raw = quint16(bits & 0xFFFF);
        // The contents 0xFFFF become -1 for an int16 tag and 65535 otherwise.
        value = tag.typeModbusRTU == TypeModbusInt16 ? qint32(qint16(raw)) : qint32(raw);
        real = value;
        // The same field gives the bit number here and the number of decimal places below. The
        // mask keeps the shift defined; bit numbers 16 to 31 read as 0 from a 16-bit register.
        bit = quint8((quint32(raw) >> (quint32(tag.fixPointOrBit) & 31)) & 1);
    } else if (tag.typeModbusRTU == TypeModbusFloat32) {
        const float f = bitsFloat(bits);
        real = double(f);
        value = saturatedInt(real);
        bit = f != 0.0f ? 1 : 0;
    } else {
        // A uint32 above the range of rawValue saturates there; its short
        // float keeps the whole value.
        real = tag.typeModbusRTU == TypeModbusInt32 ? double(qint32(bits)) : double(bits);
        value = tag.typeModbusRTU == TypeModbusInt32 ? qint32(bits) : saturatedInt(real);
        bit = quint8((bits >> (quint32(tag.fixPointOrBit) & 31)) & 1);
    }
    // This has to be compared before the fields are overwritten. The raw bits are compared too
    // because rawValue is rounded and saturated: a float going from 1.2 to 1.4 keeps rawValue 1
    // but is still a change.
    bool changed = tag.rawValue != value || (wide && tag.registerValue32 != bits);
    tag.bitValue = bit;
    tag.rawValue = value;
    double scaled = real;
    // Repeated division; once the value is zero further divisions change
    // nothing, so a huge decimal count does not stall the thread. A coil or
    // input has no decimal places.
    if (!isBitFunction(function)) {
        for (qint32 i = 0; i < tag.fixPointOrBit && scaled != 0.0; ++i)
            scaled /= 10.0;
    }
    // Decimal places come first, then multiplier and offset: 1234 with two places, multiplier 2
    // and offset 1 gives 12.34 * 2 + 1 = 25.68.
    tag.scaledValue = scaled * tag.multiplier + tag.offset;
    tag.registerValue = quint16(bits & 0xFFFF);
    if (wide)
        tag.registerValue32 = bits;
    // A change of quality alone also counts, so a tag is reported when its polls start to fail or
    // recover even if the value stays the same.
    changed = changed || tag.quality != quality;
    tag.quality = quality;
    // The fields are updated in either case; useSpont decides only whether the change is reported
    // to the caller.
    return tag.useSpont && changed;
}

quint16 applySingleCommand(quint16 registerValue, qint32 bit, bool on)
{
    // Working in 32 bits keeps shifts up to 31 defined. Contents 0x0005 with bit 1 switched on
    // become 0x0007, and bit 20 leaves them unchanged because the result is cut to 16 bits.
    const quint32 mask = 1u << (quint32(bit) & 31);
    quint32 value = registerValue;
    value = on ? (value | mask) : (value & ~mask);
    return quint16(value & 0xFFFF);
}

QByteArray commandRequest(tagIec104 &tag, bool singleCommand, qint32 value)
{
    const quint8 device = quint8(tag.addrDevModbusRTU & 0xFF);
    const quint16 reg = quint16(tag.addrModbusRTU & 0xFFFF);
    const quint8 function = writeFunctionOf(tag);
    if (function == FunctionWriteSingleCoil) {
        const bool on = value != 0;
        tag.registerValue = on ? 1 : 0;
        return writeCoilRequest(device, reg, on);
    }
    if (tag.is32Bit()) {
        // The empty result means there is nothing to send, and the tag keeps its contents.
        if (reg == 0xFFFF)
            return QByteArray(); // no second register
        quint32 bits = 0;
        if (singleCommand) {
            const quint32 mask = 1u << (quint32(tag.fixPointOrBit) & 31);
            // The other 31 bits are taken from the contents kept in the tag, since the frame
            // always writes both registers whole.
            bits = value != 0 ? (tag.registerValue32 | mask) : (tag.registerValue32 & ~mask);
        } else {
            bits = tag.typeModbusRTU == TypeModbusFloat32 ? floatBits(float(value)) : quint32(value);
        }
        tag.registerValue32 = bits;
        return writeMultipleRequest(device, reg, wordsOf(tag, bits));
    }
    // A set point keeps its low 16 bits, so -2 is written as 0xFFFE.
    quint16 word = quint16(value & 0xFFFF);
    if (singleCommand) {
        word = applySingleCommand(tag.registerValue, tag.fixPointOrBit, value != 0);
        // Keeping the new contents lets a second command build on the first before the next poll:
        // from 0x0001, bit 3 on gives 0x0009, and then bit 1 on gives 0x000B, not 0x0003.
        tag.registerValue = word;
    }
    return function == FunctionWriteMultipleRegisters ? writeMultipleRequest(device, reg, {word})
                                                      : writeRequest(device, reg, word);
}

} // namespace ModbusPoll
