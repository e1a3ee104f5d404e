// Modbus RTU answer checking and decoding of the IEC 104 polling. Properties:
// a read answer accepted for a request is exactly the answer to that request
// (its device and function, the byte count of its registers or bits, the
// length that holds them and a CRC that checks); a write of one coil or
// register is confirmed only by its exact echo, one of several registers by
// the echo of its first six bytes; a request built from fields reads back as
// the same fields; decoding any tag from an accepted answer stays inside it.
#include "fuzzcommon.h"
#include "modbuspoll.h"

using namespace ModbusPoll;

namespace {

bool crcChecks(const QByteArray &frame)
{
    return frame.size() >= 2 && crc16Modbus(frame.left(frame.size() - 2)) == frame.right(2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    const quint8 device = in.byte();
    const quint16 first = in.word();
    const quint16 count = in.byte() % (MaxRegistersPerRead + 8);
    const bool rawRequest = in.flag();
    QByteArray request = rawRequest ? in.take(8) : readRequest(device, first, count);
    // Most answers carry a CRC that checks, so that the checks behind it are reached.
    const bool withCrc = in.flag();
    QByteArray answer = in.rest();
    if (withCrc)
        answer += crc16Modbus(answer);

    quint8 d = 0;
    quint16 f = 0, c = 0;
    const bool isRead = parseReadRequest(request, &d, &f, &c);
    if (!rawRequest) {
        FUZZ_CHECK(isRead && d == device && f == first && c == count);
        FUZZ_CHECK(crcChecks(request));
    }

    quint8 fn = 0;
    parseReadRequest(request, &d, &f, &c, &fn);
    if (isValidReadAnswer(answer, request)) {
        FUZZ_CHECK(isRead);
        FUZZ_CHECK(quint8(answer.at(0)) == d);
        FUZZ_CHECK(quint8(answer.at(1)) == fn);
        FUZZ_CHECK(quint8(answer.at(2)) == readDataBytes(fn, c));
        FUZZ_CHECK(answer.size() == 5 + readDataBytes(fn, c));
        FUZZ_CHECK(crcChecks(answer));
        // Every tag that the block holds decodes from inside the answer.
        tagIec104 wide;
        wide.addrDevModbusRTU = d;
        wide.functionModbusRTU = fn;
        wide.typeModbusRTU = TypeModbusInt32 + in.byte() % 3;
        wide.lowWordFirst = in.flag();
        for (int i = 0; i < c; ++i) {
            wide.addrModbusRTU = f + i;
            const int offset = tagOffsetInBlock(wide, request);
            if (offset >= 0) {
                FUZZ_CHECK(offset == i);
                (void)updateTagFromAnswer(wide, answer, offset, 0);
            }
        }
        // Decoding the registers as the polling does stays inside the frame.
        tagIec104 tag;
        tag.typeModbusRTU = in.byte() % 4;
        tag.fixPointOrBit = qint32(answer.size() > 3 ? quint8(answer.at(3)) : 0) - 64;
        for (int i = 0; i < c && !isBitFunction(fn); ++i) {
            const quint16 raw = quint16(quint8(answer.at(3 + 2 * i)) << 8 | quint8(answer.at(4 + 2 * i)));
            updateTag(tag, raw, 0);
            (void)applySingleCommand(raw, qint32(raw), raw & 1);
        }
    }
    if (isRead) {
        const QByteArray substitute = substituteReadAnswer(request);
        FUZZ_CHECK(substitute.size() == 5 + readDataBytes(fn, c));
    }

    const QString failure = writeAnswerFailure(request, answer);
    if (failure.isEmpty()) {
        if (request.size() > 8 && quint8(request.at(1)) == FunctionWriteMultipleRegisters)
            FUZZ_CHECK(answer.size() == 8 && answer.left(6) == request.left(6) && crcChecks(answer));
        else
            FUZZ_CHECK(answer == request);
    }
    return 0;
}
