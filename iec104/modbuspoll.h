#pragma once
// The Modbus RTU side of an object's IEC 104 server as pure functions: the
// poll list built from the tags, the request frames, the checking of answers
// and the conversion of register contents into tag values.

#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ModbusPoll {

// Function codes used (Modbus application protocol).
constexpr quint8 FunctionReadHoldingRegisters = 3;
constexpr quint8 FunctionWriteSingleRegister = 6;
// At most 33 registers per read: the first register to the first + 32.
constexpr int MaxRegistersPerRead = 33;
// Answer wait before a poll or a write is given up: 30 s.
constexpr int AnswerTimeoutMs = 30000;

// One read request per block of consecutive registers of one device.
struct structPollEntry
{
    qint32 answered = 1; // 1: needs no more attention; 0: sent, no valid answer yet
    QByteArray request;  // a complete read frame
};

// A register write produced by an IEC 104 command.
struct structWriteEntry
{
    qint32 state = 0;   // 0 waiting, 1 sent, 2 confirmed or given up
    QByteArray request; // a complete write frame
};

// CRC-16/MODBUS of data as two bytes, low byte first.
QByteArray crc16Modbus(const QByteArray &data);

// address, 3, first register (hi, lo), count (hi, lo), CRC.
QByteArray readRequest(quint8 device, quint16 firstRegister, quint16 count);
// address, 6, register (hi, lo), value (hi, lo), CRC.
QByteArray writeRequest(quint8 device, quint16 registerNumber, quint16 value);

// Fields of a read request; false when request is not one.
bool parseReadRequest(const QByteArray &request, quint8 *device, quint16 *firstRegister, quint16 *count);

// Read requests for the used monitor tags (types 0..2): per device in
// ascending address order, its distinct registers in ascending order cut into
// blocks of consecutive registers, at most 33 per block.
QList<QByteArray> buildPollList(const QList<tagIec104> &tags);

// True when answer is a complete, valid answer to the read request: correct
// CRC, function 3, the request's device address, a byte count of twice the
// requested registers, and exactly the length that holds them.
bool isValidReadAnswer(const QByteArray &answer, const QByteArray &request);

// Why answer does not confirm the write request: empty when it is the exact
// echo; "bad answer" (wrong CRC or too short), "exception answer, code 0xNN"
// (function code with bit 7 set), or "wrong echo" (anything else).
QString writeAnswerFailure(const QByteArray &request, const QByteArray &answer);

// The shape of a valid answer to the read request with all data bytes zero
// (and a zero CRC): what a failed poll feeds to the tags.
QByteArray substituteReadAnswer(const QByteArray &request);

// Updates the run-time fields of tag from register contents raw with quality.
// An unused tag only gets quality 0x10. Returns true when the tag changed (its
// value or quality) and is to be sent spontaneously.
bool updateTag(tagIec104 &tag, quint16 raw, quint8 quality);

// The register contents for a single command: bit `bit` (taken modulo 32;
// bits above 15 do not exist in a register) set when on, cleared when off.
quint16 applySingleCommand(quint16 registerValue, qint32 bit, bool on);

} // namespace ModbusPoll
