#pragma once
// The Modbus RTU side of an object's IEC 104 server as pure functions: the
// poll list built from the tags, the request frames, the checking of answers
// and the conversion of register contents into tag values.

#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

namespace ModbusPoll {

// Function codes used (Modbus application protocol).
constexpr quint8 FunctionReadCoils = 1;
constexpr quint8 FunctionReadDiscreteInputs = 2;
constexpr quint8 FunctionReadHoldingRegisters = 3;
constexpr quint8 FunctionReadInputRegisters = 4;
constexpr quint8 FunctionWriteSingleCoil = 5;
constexpr quint8 FunctionWriteSingleRegister = 6;
constexpr quint8 FunctionWriteMultipleRegisters = 16;
// At most 33 registers per read: the first register to the first + 32.
constexpr int MaxRegistersPerRead = 33;
// At most 2000 coils or inputs per read (the protocol's limit: 2000 / 8 =
// 250 data bytes, so the answer stays within the 256-byte RTU frame).
constexpr int MaxBitsPerRead = 2000;
// Function 5 writes 0xFF00 to switch a coil on and 0x0000 to switch it off.
constexpr quint16 CoilOn = 0xFF00;
constexpr quint16 CoilOff = 0x0000;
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

// True for functions 1 and 2, which read single bits.
bool isBitFunction(quint8 function);
// True for the four read functions 1..4.
bool isReadFunction(quint8 function);
// Data bytes of the answer to a read of count items by function: one bit
// per coil or input, rounded up to whole bytes; two bytes per register.
int readDataBytes(quint8 function, int count);

// The function that reads a monitor tag: its own when it is 1..4, else 3.
quint8 readFunctionOf(const tagIec104 &tag);
// The function that writes a command tag: 5 when it names 5; 16 when it
// names 16 or the value spans two registers; otherwise 6.
quint8 writeFunctionOf(const tagIec104 &tag);
// Registers (or bits) a tag occupies in a read: 2 for a 32-bit value in
// registers, else 1.
int readWidthOf(const tagIec104 &tag);

// address, 3, first register (hi, lo), count (hi, lo), CRC.
QByteArray readRequest(quint8 device, quint16 firstRegister, quint16 count);
// The same frame for any read function 1..4.
QByteArray readRequest(quint8 device, quint8 function, quint16 first, quint16 count);
// address, 6, register (hi, lo), value (hi, lo), CRC.
QByteArray writeRequest(quint8 device, quint16 registerNumber, quint16 value);
// address, 5, coil (hi, lo), 0xFF00 or 0x0000, CRC.
QByteArray writeCoilRequest(quint8 device, quint16 coil, bool on);
// address, 16, first register (hi, lo), count (hi, lo), byte count, the
// values (hi, lo each), CRC.
QByteArray writeMultipleRequest(quint8 device, quint16 firstRegister, const QVector<quint16> &values);

// Fields of a read request (function 1..4); false when request is not one.
bool parseReadRequest(const QByteArray &request, quint8 *device, quint16 *firstRegister, quint16 *count,
                      quint8 *function = nullptr);

// Read requests for the used monitor tags (types 0..2): per device in
// ascending address order and per read function in ascending order, the
// distinct registers (or bits) cut into blocks of consecutive ones, at most
// 33 registers or 2000 bits per block; the two registers of a 32-bit value
// always land in the same block.
QList<QByteArray> buildPollList(const QList<tagIec104> &tags);

// True when answer is a complete, valid answer to the read request: correct
// CRC, the request's function and device address, the byte count of the
// requested registers or bits, and exactly the length that holds them.
bool isValidReadAnswer(const QByteArray &answer, const QByteArray &request);

// Why answer does not confirm the write request: empty when it confirms it
// (functions 5 and 6: the exact echo; function 16: address, function, first
// register and count of the request); "bad answer" (wrong CRC or too short),
// "exception answer, code 0xNN" (function code with bit 7 set), or "wrong
// echo" (anything else).
QString writeAnswerFailure(const QByteArray &request, const QByteArray &answer);

// The shape of a valid answer to the read request with all data bytes zero
// (and a zero CRC): what a failed poll feeds to the tags.
QByteArray substituteReadAnswer(const QByteArray &request);

// Where tag sits in the block that request reads: the offset of its first
// register (or bit) from the block's first, or -1 when the block does not
// read it whole (other device or function, outside the block, or a 32-bit
// value whose second register is past the block's end).
int tagOffsetInBlock(const tagIec104 &tag, const QByteArray &request);

// Updates the run-time fields of tag from the data of a valid read answer
// (or a substitute) at offset, with quality. Returns what updateTagValue
// returns; false when the answer does not hold the tag's data.
bool updateTagFromAnswer(tagIec104 &tag, const QByteArray &answer, int offset, quint8 quality);

// Updates the run-time fields of tag from register contents raw with quality.
// An unused tag only gets quality 0x10. Returns true when the tag changed (its
// value or quality) and is to be sent spontaneously.
bool updateTag(tagIec104 &tag, quint16 raw, quint8 quality);
// The same for any read: bits is the register (16-bit types), both registers
// with the high word in bits 31..16 (32-bit types, word order applied), or
// 0/1 (a coil or input).
bool updateTagValue(tagIec104 &tag, quint32 bits, quint8 function, quint8 quality);

// The register contents for a single command: bit `bit` (taken modulo 32;
// bits above 15 do not exist in a register) set when on, cleared when off.
quint16 applySingleCommand(quint16 registerValue, qint32 bit, bool on);

// The write that carries out a command on a command tag: a single command
// (singleCommand true, value 0 or 1) or a set point (value). Function 5
// switches the coil (a set point: on when not zero); functions 6 and 16 set
// or clear bit fixPointOrBit of the last known register contents (single
// command) or write the value in the tag's type (set point; a 32-bit value
// sign-extended, a float32 as the value in IEEE form). Updates the tag's
// last known register contents.
QByteArray commandRequest(tagIec104 &tag, bool singleCommand, qint32 value);

} // namespace ModbusPoll
