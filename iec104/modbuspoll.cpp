#include "modbuspoll.h"

#include "bytes.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace ModbusPoll {

QByteArray crc16Modbus(const QByteArray &data)
{
    const quint16 crc = modbusCrc16(data);
    QByteArray out;
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

namespace {
QByteArray frame(quint8 device, quint8 function, quint16 a, quint16 b)
{
    QByteArray f;
    f.append(char(device));
    f.append(char(function));
    f.append(char(a >> 8));
    f.append(char(a & 0xFF));
    f.append(char(b >> 8));
    f.append(char(b & 0xFF));
    return f + crc16Modbus(f);
}

quint8 byteAt(const QByteArray &bytes, int index)
{
    return quint8(bytes.at(index));
}
} // namespace

QByteArray readRequest(quint8 device, quint16 firstRegister, quint16 count)
{
    return frame(device, FunctionReadHoldingRegisters, firstRegister, count);
}

QByteArray writeRequest(quint8 device, quint16 registerNumber, quint16 value)
{
    return frame(device, FunctionWriteSingleRegister, registerNumber, value);
}

bool parseReadRequest(const QByteArray &request, quint8 *device, quint16 *firstRegister, quint16 *count)
{
    if (request.size() != 8 || byteAt(request, 1) != FunctionReadHoldingRegisters)
        return false;
    *device = byteAt(request, 0);
    *firstRegister = quint16(byteAt(request, 2) << 8 | byteAt(request, 3));
    *count = quint16(byteAt(request, 4) << 8 | byteAt(request, 5));
    return true;
}

QList<QByteArray> buildPollList(const QList<tagIec104> &tags)
{
    // device -> its registers; the map keeps the devices in ascending order
    QMap<qint32, QList<quint16>> registersOf;
    QMap<qint32, QSet<quint16>> seen;
    for (const tagIec104 &tag : tags) {
        if (!tag.use || !tag.isMonitor())
            continue;
        const quint16 reg = quint16(tag.addrModbusRTU & 0xFFFF);
        QSet<quint16> &known = seen[tag.addrDevModbusRTU];
        if (known.contains(reg))
            continue;
        known.insert(reg);
        registersOf[tag.addrDevModbusRTU].append(reg);
    }
    QList<QByteArray> requests;
    for (auto it = registersOf.begin(); it != registersOf.end(); ++it) {
        QList<quint16> regs = it.value();
        std::sort(regs.begin(), regs.end());
        const quint8 device = quint8(it.key() & 0xFF);
        int start = 0;
        while (start < regs.size()) {
            int end = start + 1; // one past the block
            while (end < regs.size() && regs.at(end) == regs.at(end - 1) + 1 &&
                   regs.at(end) - regs.at(start) < MaxRegistersPerRead)
                ++end;
            requests.append(readRequest(device, regs.at(start), quint16(end - start)));
            start = end;
        }
    }
    return requests;
}

bool isValidReadAnswer(const QByteArray &answer, const QByteArray &request)
{
    quint8 device = 0;
    quint16 first = 0, count = 0;
    if (!parseReadRequest(request, &device, &first, &count))
        return false;
    if (!modbusCrcValid(answer))
        return false;
    if (byteAt(answer, 1) != FunctionReadHoldingRegisters)
        return false;
    if (byteAt(answer, 2) != 2 * count)
        return false;
    // A frame cut short with a matching count is not read past its end, and
    // one with bytes beyond its CRC is not this answer: the CRC checked is
    // then not the one that follows the data.
    if (answer.size() != 5 + 2 * count)
        return false;
    // A late answer of another device is not taken for this block.
    if (byteAt(answer, 0) != device)
        return false;
    return true;
}

QString writeAnswerFailure(const QByteArray &request, const QByteArray &answer)
{
    if (answer == request)
        return QString();
    // The shortest frame is an exception answer: address, function, code, CRC.
    if (answer.size() < 5 || !modbusCrcValid(answer))
        return QStringLiteral("bad answer");
    if (byteAt(answer, 1) & 0x80)
        return QStringLiteral("exception answer, code 0x") +
               QString::number(byteAt(answer, 2), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    return QStringLiteral("wrong echo");
}

QByteArray substituteReadAnswer(const QByteArray &request)
{
    quint8 device = 0;
    quint16 first = 0, count = 0;
    if (!parseReadRequest(request, &device, &first, &count))
        return QByteArray();
    QByteArray answer;
    answer.append(char(device));
    answer.append(char(FunctionReadHoldingRegisters));
    answer.append(char(quint8(2 * count)));
    answer.append(QByteArray(2 * count + 2, '\0'));
    return answer;
}

bool updateTag(tagIec104 &tag, quint16 raw, quint8 quality)
{
    if (!tag.use) {
        tag.quality = TagQuality::Blocked;
        return false;
    }
    const qint32 value = tag.typeModbusRTU == TypeModbusInt16 ? qint32(qint16(raw)) : qint32(raw);
    bool changed = tag.rawValue != value;
    tag.bitValue = quint8((quint32(raw) >> (quint32(tag.fixPointOrBit) & 31)) & 1);
    tag.rawValue = value;
    double scaled = value;
    // Repeated division; once the value is zero further divisions change
    // nothing, so a huge decimal count does not stall the thread.
    for (qint32 i = 0; i < tag.fixPointOrBit && scaled != 0.0; ++i)
        scaled /= 10.0;
    tag.scaledValue = scaled;
    tag.registerValue = raw;
    changed = changed || tag.quality != quality;
    tag.quality = quality;
    return tag.useSpont && changed;
}

quint16 applySingleCommand(quint16 registerValue, qint32 bit, bool on)
{
    const quint32 mask = 1u << (quint32(bit) & 31);
    quint32 value = registerValue;
    value = on ? (value | mask) : (value & ~mask);
    return quint16(value & 0xFFFF);
}

} // namespace ModbusPoll
