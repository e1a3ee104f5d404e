/*
 * Works out how long a Modbus answer must be, applies a repeating XOR key, turns bytes into text
 * and back, and makes and checks CRC trailers. The functions keep no state and depend on their
 * arguments alone. Wherever a byte becomes a wider number it passes through quint8 first, since a
 * signed char of 0x80 or more would otherwise spread its sign into the upper bits.
 */
#include "bytes.h"

int modbusAnswerSize(const QByteArray &request)
{
    // Eight bytes is the shortest request handled, which keeps the fixed positions read below
    // within the array.
    if (request.size() < 8)
        return -1;
    const auto function = static_cast<quint8>(request.at(1));
    // High byte first: 0x01 0x02 gives 258. For functions 5 and 6 these two bytes are the value
    // written, and the count goes unused.
    const int count = (static_cast<quint8>(request.at(4)) << 8) | static_cast<quint8>(request.at(5));
    // Function 16: address, 16, first register, count, byte count, the
    // values, CRC; answered by address, 16, first register, count, CRC.
    if (function == 16)
        return request.size() == 9 + 2 * count && static_cast<quint8>(request.at(6)) == 2 * count ? 8 : -1;
    if (request.size() != 8)
        return -1;
    // Reads: address, function, byte count, data, CRC; one bit per coil or
    // input (rounded up to whole bytes), two bytes per register.
    if (function == 1 || function == 2)
        return 5 + (count + 7) / 8;
    // Ten registers give 5 + 20 = 25 bytes, while ten coils above give 5 + 17 / 8 = 7.
    if (function == 3 || function == 4)
        return 5 + 2 * static_cast<quint8>(request.at(5));
    // Writes of one coil or register: the echo.
    if (function == 5 || function == 6)
        return 8;
    return -1;
}

QByteArray xorWithKey(const QByteArray &data, const QByteArray &key)
{
    // Also keeps the modulo below from dividing by zero.
    if (key.isEmpty())
        return data;
    // Left unfilled because the loop writes each byte of it.
    QByteArray out(data.size(), Qt::Uninitialized);
    const int size = data.size();
    const int keySize = key.size();
    const char *in = data.constData();
    const char *keyBytes = key.constData();
    char *to = out.data();
    for (int i = 0; i < size; ++i)
        to[i] = static_cast<char>(in[i] ^ keyBytes[i % keySize]);
    return out;
}

QString bytesToLatin1(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.append(QChar(static_cast<ushort>(static_cast<quint8>(c))));
    return out;
}

// Characters above 255 keep just their low byte: U+0141 comes out as 0x41.
QByteArray latin1ToBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(static_cast<char>(c.unicode() & 0xFF));
    return out;
}

QString bytesToUtf16Be(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() / 2);
    // The bound needs a whole pair, so five bytes give two characters.
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const auto high = static_cast<quint8>(bytes.at(i));
        const auto low = static_cast<quint8>(bytes.at(i + 1));
        out.append(QChar(static_cast<ushort>(high * 256 + low)));
    }
    return out;
}

QByteArray utf16BeToBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() >> 8));
        out.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return out;
}

// Each byte goes into the low half, then eight shifts follow; the bit shifted out decides whether
// the polynomial is applied. Empty data gives 0xFFFF.
quint16 modbusCrc16(const QByteArray &data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

QByteArray appendModbusCrc(const QByteArray &data)
{
    const quint16 crc = modbusCrc16(data);
    QByteArray out = data;
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

bool modbusCrcValid(const QByteArray &frame)
{
    // One byte of data at least must stand before the two of the CRC.
    if (frame.size() < 3)
        return false;
    const quint16 crc = modbusCrc16(frame.left(frame.size() - 2));
    return static_cast<quint8>(frame.at(frame.size() - 2)) == (crc & 0xFF) &&
           static_cast<quint8>(frame.at(frame.size() - 1)) == (crc >> 8);
}
