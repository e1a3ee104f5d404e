/*
 * Simulates Modbus RTU devices: it keeps registers, input registers, coils and discrete inputs per
 * device address and turns request frames into answer frames. The tables are filled from a JSON
 * map, built in or read from a file, and a map with an error leaves the old tables in place.
 * Requests enter through answer(), which reads and writes the same tables that drift() moves and
 * the accessors read and set, so a written value is what the next read returns until drift changes
 * it. An empty answer stands for silence on the line, while a request that a device refuses gets
 * an exception frame.
 */
#include "modbusdevicesim.h"

#include "bytes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// High byte first, as Modbus sends its data words: 0x01 0x2C gives 300. The casts to quint8 matter
// where char is signed, since 0xFF would otherwise become -1 and overwrite the high byte. The
// caller makes sure that at + 1 is inside the data.
quint16 be16(const QByteArray &data, int at)
{
    return static_cast<quint16>((static_cast<quint8>(data.at(at)) << 8) | static_cast<quint8>(data.at(at + 1)));
}

void appendBe16(QByteArray &data, quint16 value)
{
    data.append(static_cast<char>(value >> 8));
    data.append(static_cast<char>(value & 0xFF));
}

// Reads an optional number. A missing key gives the fallback and counts as success; a key that is
// present but unusable, null included, fails with error set and leaves *out alone.
bool readWord(const QJsonObject &object, const char *key, quint16 fallback, quint16 *out, QString *error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *out = fallback;
        return true;
    }
    // The range is tested before the cast to int, so the cast cannot overflow. The last comparison
    // refuses fractions: 2.5 becomes 2, which differs.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 65535 || number != static_cast<int>(number)) {
        *error = QStringLiteral("\"%1\" must be a whole number from 0 to 65535").arg(QLatin1String(key));
        return false;
    }
    *out = static_cast<quint16>(number);
    return true;
}
// Adds to *out entry by entry, so a failure can leave it half filled; loadJson then drops it. A
// number listed twice keeps its last entry.
bool readRegisterList(const QJsonArray &list, QMap<quint16, SimRegister> *out, QString *error)
{
    for (const QJsonValue &regValue : list) {
        const QJsonObject reg = regValue.toObject();
        quint16 number = 0;
        SimRegister r;
        if (!reg.contains(QLatin1String("register"))) {
            *error = QStringLiteral("a register needs \"register\"");
            return false;
        }
        // The defaults give a fixed value over the full range: {"register": 3, "value": 1} gets
        // min 0, max 65535 and step 0, and so never drifts.
        if (!readWord(reg, "register", 0, &number, error) || !readWord(reg, "value", 0, &r.value, error) ||
            !readWord(reg, "min", 0, &r.min, error) || !readWord(reg, "max", 0xFFFF, &r.max, error) ||
            !readWord(reg, "step", 0, &r.step, error))
            return false;
        if (r.min > r.max) {
            *error = QStringLiteral("register %1: \"min\" is above \"max\"").arg(number);
            return false;
        }
        // qBound needs min not above max, hence the check before. A start value of 2400 with max
        // 2350 becomes 2350.
        r.value = qBound(r.min, r.value, r.max);
        out->insert(number, r);
    }
    return true;
}

// Coils or discrete inputs: [{"<key>": number, "value": 0 or 1}].
bool readBitList(const QJsonArray &list, const char *key, QMap<quint16, bool> *out, QString *error)
{
    for (const QJsonValue &bitValue : list) {
        const QJsonObject bit = bitValue.toObject();
        quint16 number = 0, value = 0;
        if (!bit.contains(QLatin1String(key))) {
            *error = QStringLiteral("an entry needs \"%1\"").arg(QLatin1String(key));
            return false;
        }
        if (!readWord(bit, key, 0, &number, error) || !readWord(bit, "value", 0, &value, error))
            return false;
        // readWord lets everything up to 65535 through, so the limit to 0 and 1 is set here.
        if (value > 1) {
            *error = QStringLiteral("%1 %2: \"value\" must be 0 or 1").arg(QLatin1String(key)).arg(number);
            return false;
        }
        out->insert(number, value == 1);
    }
    return true;
}

// Moves each register with a step once and turns it round at its limits.
void driftRegisters(QMap<quint16, SimRegister> &registers)
{
    for (auto reg = registers.begin(); reg != registers.end(); ++reg) {
        SimRegister &r = reg.value();
        if (r.step == 0)
            continue;
        // Worked out as int because a quint16 would wrap below 0 or above 65535 and miss the
        // limit.
        int next = int(r.value) + r.direction * int(r.step);
        // Going up by 3 with max 2350, 2348 leads to 2351, is held at 2350 and turns; the next
        // call gives 2347. A value that a write put above max is pulled back here in the same way.
        if (next >= int(r.max)) {
            next = r.max;
            r.direction = -1;
        } else if (next <= int(r.min)) {
            next = r.min;
            r.direction = 1;
        }
        r.value = static_cast<quint16>(next);
    }
}

// Common lookup for the read accessors: -1 when the device or the number is unknown, otherwise
// what valueOf returns. Stored values are 0 to 65535, so -1 cannot be mistaken for one.
template <typename Map>
int entryOf(const QMap<quint8, Map> &devices, quint8 address, quint16 number, int (*valueOf)(const Map &, quint16))
{
    const auto device = devices.constFind(address);
    if (device == devices.constEnd() || !device->contains(number))
        return -1;
    return valueOf(*device, number);
}
} // namespace

// Both the text that --print-map shows and the source that builtIn() loads, so the printed map is
// the one in use by default. Device 2 lists registers only; reading its coils or inputs gets an
// illegalDataAddress exception.
QByteArray ModbusDeviceSim::builtInJson()
{
    return QByteArrayLiteral(R"({
  "driftMs": 1000,
  "devices": [
    {
      "address": 1,
      "registers": [
        { "register": 0, "value": 2300, "min": 2250, "max": 2350, "step": 3 },
        { "register": 1, "value": 500, "min": 495, "max": 505, "step": 1 },
        { "register": 2, "value": 120, "min": 0, "max": 400, "step": 7 },
        { "register": 3, "value": 1 },
        { "register": 4, "value": 0 },
        { "register": 10, "value": 17254 },
        { "register": 11, "value": 0 }
      ],
      "inputRegisters": [
        { "register": 0, "value": 100, "min": 90, "max": 110, "step": 1 }
      ],
      "coils": [ { "coil": 0, "value": 1 }, { "coil": 1, "value": 0 } ],
      "discreteInputs": [ { "input": 0, "value": 1 }, { "input": 1, "value": 0 } ]
    },
    {
      "address": 2,
      "registers": [
        { "register": 0, "value": 15, "min": 10, "max": 40, "step": 1 },
        { "register": 1, "value": 0 },
        { "register": 2, "value": 65535 }
      ]
    }
  ]
}
)");
}

// The result of the load is not passed on, so builtInJson() has to remain a valid map when it is
// edited.
ModbusDeviceSim ModbusDeviceSim::builtIn()
{
    ModbusDeviceSim sim;
    QString error;
    sim.loadJson(builtInJson(), &error);
    return sim;
}

bool ModbusDeviceSim::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return loadJson(file.readAll(), error);
}

// Builds the whole map in local tables and stores it only after the last check, so on failure the
// current map and drift period stay as they were.
bool ModbusDeviceSim::loadJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Covers two cases: text that does not parse, reported in the parser's words, and valid JSON
    // of another kind, such as an array.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("the map must be a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    int driftMs = 1000;
    if (root.contains(QLatin1String("driftMs"))) {
        // Anything but a number turns into -1 and is refused. The limit is one hour, and a
        // fraction is cut off: 250.5 becomes 250.
        const double ms = root.value(QLatin1String("driftMs")).toDouble(-1);
        if (ms < 0 || ms > 3600000) {
            *error = QStringLiteral("\"driftMs\" must be from 0 to 3600000");
            return false;
        }
        driftMs = static_cast<int>(ms);
    }
    // A missing "devices" is refused as well, but an empty array is accepted and gives a map in
    // which no address answers.
    if (!root.value(QLatin1String("devices")).isArray()) {
        *error = QStringLiteral("\"devices\" must be an array");
        return false;
    }
    QMap<quint8, QMap<quint16, SimRegister>> devices;
    QMap<quint8, QMap<quint16, SimRegister>> inputRegisters;
    QMap<quint8, QMap<quint16, bool>> coils;
    QMap<quint8, QMap<quint16, bool>> inputs;
    const QJsonArray list = root.value(QLatin1String("devices")).toArray();
    for (const QJsonValue &deviceValue : list) {
        const QJsonObject device = deviceValue.toObject();
        const double address = device.value(QLatin1String("address")).toDouble(-1);
        // An entry that is no object, or has no numeric address, arrives here as -1. The checks
        // come before the casts to quint8 below, which would fold 257 into 1.
        if (address < 1 || address > maxDeviceAddress || address != static_cast<int>(address)) {
            *error = QStringLiteral("a device \"address\" must be from 1 to 247");
            return false;
        }
        if (devices.contains(static_cast<quint8>(address))) {
            *error = QStringLiteral("device %1 is listed twice").arg(static_cast<int>(address));
            return false;
        }
        const quint8 key = static_cast<quint8>(address);
        // devices[key] creates the entry even when "registers" is missing. The duplicate check
        // above and answer() both depend on that: a device with nothing but coils is still known
        // and still answers.
        if (!readRegisterList(device.value(QLatin1String("registers")).toArray(), &devices[key], error) ||
            !readRegisterList(device.value(QLatin1String("inputRegisters")).toArray(), &inputRegisters[key], error) ||
            !readBitList(device.value(QLatin1String("coils")).toArray(), "coil", &coils[key], error) ||
            !readBitList(device.value(QLatin1String("discreteInputs")).toArray(), "input", &inputs[key], error))
            return false;
    }
    // From here on nothing can fail, so the four tables and the period always belong to the same
    // map.
    mDevices = devices;
    mInputRegisters = inputRegisters;
    mCoils = coils;
    mDiscreteInputs = inputs;
    mDriftMs = driftMs;
    return true;
}

// One step per call; the caller does the timing. Coils and discrete inputs do not drift and change
// only when they are set.
void ModbusDeviceSim::drift()
{
    for (auto device = mDevices.begin(); device != mDevices.end(); ++device)
        driftRegisters(device.value());
    for (auto device = mInputRegisters.begin(); device != mInputRegisters.end(); ++device)
        driftRegisters(device.value());
}

// Returns -1 for an unknown device or register, which is why the result is an int.
int ModbusDeviceSim::value(quint8 address, quint16 reg) const
{
    const auto device = mDevices.constFind(address);
    if (device == mDevices.constEnd() || !device->contains(reg))
        return -1;
    return device->value(reg).value;
}

// Changes existing registers only and does not hold the value to min and max. A register with a
// step returns to its range at the next drift().
bool ModbusDeviceSim::setValue(quint8 address, quint16 reg, quint16 value)
{
    auto device = mDevices.find(address);
    if (device == mDevices.end() || !device->contains(reg))
        return false;
    (*device)[reg].value = value;
    return true;
}

int ModbusDeviceSim::inputRegister(quint8 address, quint16 reg) const
{
    // The map type is spelled out because it cannot be deduced from a lambda; once it is fixed,
    // the lambda converts to the function pointer.
    return entryOf<QMap<quint16, SimRegister>>(
        mInputRegisters, address, reg, [](const QMap<quint16, SimRegister> &m, quint16 n) { return int(m[n].value); });
}

bool ModbusDeviceSim::setInputRegister(quint8 address, quint16 reg, quint16 value)
{
    // Asked first because operator[] below would otherwise create the missing device or register.
    if (inputRegister(address, reg) < 0)
        return false;
    mInputRegisters[address][reg].value = value;
    return true;
}

int ModbusDeviceSim::coil(quint8 address, quint16 number) const
{
    return entryOf<QMap<quint16, bool>>(mCoils, address, number,
                                        [](const QMap<quint16, bool> &m, quint16 n) { return m[n] ? 1 : 0; });
}

// Also serves write requests with function 5, where false becomes an illegalDataAddress exception.
bool ModbusDeviceSim::setCoil(quint8 address, quint16 number, bool on)
{
    if (coil(address, number) < 0)
        return false;
    mCoils[address][number] = on;
    return true;
}

int ModbusDeviceSim::discreteInput(quint8 address, quint16 number) const
{
    return entryOf<QMap<quint16, bool>>(mDiscreteInputs, address, number,
                                        [](const QMap<quint16, bool> &m, quint16 n) { return m[n] ? 1 : 0; });
}

bool ModbusDeviceSim::setDiscreteInput(quint8 address, quint16 number, bool on)
{
    // Discrete inputs are read-only for Modbus requests, so this is the way to change one after
    // loading.
    if (discreteInput(address, number) < 0)
        return false;
    mDiscreteInputs[address][number] = on;
    return true;
}

// Answers functions 1 and 2, which differ only in the table passed as bits. One missing number
// refuses the whole request.
QByteArray ModbusDeviceSim::readBits(quint8 address, quint8 function, const QByteArray &request,
                                     const QMap<quint16, bool> &bits) const
{
    // Address, function, start (2), quantity (2) and CRC (2) make 8 bytes.
    if (request.size() != 8)
        return exceptionAnswer(address, function, illegalDataValue);
    const quint16 start = be16(request, 2);
    const quint16 quantity = be16(request, 4);
    if (quantity < 1 || quantity > maxReadBits)
        return exceptionAnswer(address, function, illegalDataValue);
    // Rounds up to whole bytes: 10 bits give (10 + 7) / 8 = 2. Zero filling leaves the 6 unused
    // bits at 0.
    QByteArray data((quantity + 7) / 8, '\0');
    for (int i = 0; i < quantity; ++i) {
        // As an int the number can pass 65535: start 65535 with quantity 2 reaches 65536 and is
        // refused instead of wrapping round to 0.
        const int number = int(start) + i;
        if (number > 0xFFFF || !bits.contains(static_cast<quint16>(number)))
            return exceptionAnswer(address, function, illegalDataAddress);
        // Bit i of the answer: byte i / 8, the least significant bit first.
        if (bits.value(static_cast<quint16>(number)))
            data[i / 8] = static_cast<char>(static_cast<quint8>(data.at(i / 8)) | (1 << (i % 8)));
    }
    QByteArray answer;
    answer.append(static_cast<char>(address));
    answer.append(static_cast<char>(function));
    answer.append(static_cast<char>(data.size()));
    return appendModbusCrc(answer + data);
}

// Answers functions 3 and 4. For register 0 of device 1 at 2300 the frame is 01 03 02 08 FC and
// the CRC. The quantity is checked before any register, so a request wrong in both ways gets
// illegalDataValue.
QByteArray ModbusDeviceSim::readRegisters(quint8 address, quint8 function, const QByteArray &request,
                                          const QMap<quint16, SimRegister> &registers) const
{
    if (request.size() != 8)
        return exceptionAnswer(address, function, illegalDataValue);
    const quint16 start = be16(request, 2);
    const quint16 quantity = be16(request, 4);
    if (quantity < 1 || quantity > maxReadQuantity)
        return exceptionAnswer(address, function, illegalDataValue);
    QByteArray answer;
    answer.append(static_cast<char>(address));
    answer.append(static_cast<char>(function));
    answer.append(static_cast<char>(quantity * 2));
    for (int i = 0; i < quantity; ++i) {
        const int reg = int(start) + i;
        // Returning here drops the values gathered so far, so the master gets an exception and
        // never a partial answer.
        if (reg > 0xFFFF || !registers.contains(static_cast<quint16>(reg)))
            return exceptionAnswer(address, function, illegalDataAddress);
        appendBe16(answer, registers.value(static_cast<quint16>(reg)).value);
    }
    return appendModbusCrc(answer);
}

QByteArray ModbusDeviceSim::exceptionAnswer(quint8 address, quint8 function, quint8 code)
{
    QByteArray answer;
    answer.append(static_cast<char>(address));
    // The top bit of the function code marks an exception: a refused function 3 comes back as
    // 0x83.
    answer.append(static_cast<char>(function | 0x80));
    answer.append(static_cast<char>(code));
    return appendModbusCrc(answer);
}

// Not const, because functions 5, 6 and 16 change the tables. The result is a complete frame with
// CRC, or empty when no device would speak up.
QByteArray ModbusDeviceSim::answer(const QByteArray &request)
{
    // Address, function, CRC: anything shorter is line noise.
    if (request.size() < 4 || !modbusCrcValid(request))
        return QByteArray();
    const quint8 address = static_cast<quint8>(request.at(0));
    // The register table decides which addresses exist, for coils and inputs too.
    auto device = mDevices.find(address);
    if (device == mDevices.end())
        return QByteArray();
    const quint8 function = static_cast<quint8>(request.at(1));

    switch (function) {
    case 1:
        return readBits(address, function, request, mCoils.value(address));
    case 2:
        return readBits(address, function, request, mDiscreteInputs.value(address));
    case 3:
        return readRegisters(address, function, request, *device);
    case 4:
        return readRegisters(address, function, request, mInputRegisters.value(address));
    case 5: {
        if (request.size() != 8)
            return exceptionAnswer(address, function, illegalDataValue);
        const quint16 number = be16(request, 2);
        const quint16 value = be16(request, 4);
        // Modbus has just these two words for a coil, on and off; any other value is refused
        // before the coil is looked up.
        if (value != 0xFF00 && value != 0x0000)
            return exceptionAnswer(address, function, illegalDataValue);
        if (!setCoil(address, number, value == 0xFF00))
            return exceptionAnswer(address, function, illegalDataAddress);
        return request; // the echo
    }
    case 16: {
        // address, 16, first, quantity, byte count, values, CRC
        if (request.size() < 9)
            return exceptionAnswer(address, function, illegalDataValue);
        const quint16 start = be16(request, 2);
        const quint16 quantity = be16(request, 4);
        const int byteCount = static_cast<quint8>(request.at(6));
        // The 9 bytes are the 7 in front of the values plus the CRC. Two registers need byte count
        // 4 and a request of 13 bytes. This check also keeps the reads in the write loop inside
        // the request.
        if (quantity < 1 || quantity > maxWriteQuantity || byteCount != 2 * quantity || request.size() != 9 + byteCount)
            return exceptionAnswer(address, function, illegalDataValue);
        // Checks every register before the first write, so a refused request changes nothing.
        for (int i = 0; i < quantity; ++i) {
            const int reg = int(start) + i;
            if (reg > 0xFFFF || !device->contains(static_cast<quint16>(reg)))
                return exceptionAnswer(address, function, illegalDataAddress);
        }
        for (int i = 0; i < quantity; ++i)
            (*device)[static_cast<quint16>(start + i)].value = be16(request, 7 + 2 * i);
        // The answer repeats address, function, start and quantity without the values, so it needs
        // a CRC of its own.
        return appendModbusCrc(request.left(6));
    }
    default:
        break;
    }
    // Writes one register; like setValue() it does not hold the value to min and max.
    if (function == 6) {
        if (request.size() != 8)
            return exceptionAnswer(address, function, illegalDataValue);
        const quint16 reg = be16(request, 2);
        if (!device->contains(reg))
            return exceptionAnswer(address, function, illegalDataAddress);
        (*device)[reg].value = be16(request, 4);
        return request; // the echo
    }
    // Reached by every function code not handled above, but only for a known device and a valid
    // CRC.
    return exceptionAnswer(address, function, illegalFunction);
}
