#pragma once
// Byte and text helpers shared by the modem link, the user link, the objects
// and the Modbus polling.

#include <QByteArray>
#include <QString>

// Expected length of the answer to a Modbus RTU request, or -1 when it has no
// fixed length. Reads (8-byte requests) answer with address, function, byte
// count, data and CRC: function 3 and 4 = 5 + 2*N (N is the low byte of the
// register quantity), functions 1 and 2 = 5 + ceil(N/8) (N the whole bit
// quantity). Functions 5 and 6 echo the 8-byte request; function 16 (9 + 2*N
// bytes with a byte count of 2*N) answers with 8 bytes.
int modbusAnswerSize(const QByteArray &request);

// Cyclic XOR: byte i of data XOR key[i mod key length]; an empty key leaves
// data unchanged. Applying it twice gives the data back.
QByteArray xorWithKey(const QByteArray &data, const QByteArray &key);

// Every byte becomes the character with that code (0..255), and back.
QString bytesToLatin1(const QByteArray &bytes);
QByteArray latin1ToBytes(const QString &text);

// Bytes in (high, low) pairs become UTF-16 code units; an odd last byte is
// dropped. utf16BeToBytes is the exact inverse.
QString bytesToUtf16Be(const QByteArray &bytes);
QByteArray utf16BeToBytes(const QString &text);

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF) over data. On the wire
// the low byte goes first. Check value: "123456789" -> 0x4B37.
quint16 modbusCrc16(const QByteArray &data);
// data followed by its CRC, low byte first.
QByteArray appendModbusCrc(const QByteArray &data);
// True when the frame is at least 3 bytes and its last two bytes are the CRC
// of the rest.
bool modbusCrcValid(const QByteArray &frame);
