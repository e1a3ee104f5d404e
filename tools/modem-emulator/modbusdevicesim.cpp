#include "modbusdevicesim.h"

#include "bytes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
quint16 be16(const QByteArray &data, int at)
{
    return static_cast<quint16>((static_cast<quint8>(data.at(at)) << 8) | static_cast<quint8>(data.at(at + 1)));
}

void appendBe16(QByteArray &data, quint16 value)
{
    data.append(static_cast<char>(value >> 8));
    data.append(static_cast<char>(value & 0xFF));
}

bool readWord(const QJsonObject &object, const char *key, quint16 fallback, quint16 *out, QString *error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *out = fallback;
        return true;
    }
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 65535 || number != static_cast<int>(number)) {
        *error = QStringLiteral("\"%1\" must be a whole number from 0 to 65535").arg(QLatin1String(key));
        return false;
    }
    *out = static_cast<quint16>(number);
    return true;
}
} // namespace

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
        { "register": 4, "value": 0 }
      ]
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

bool ModbusDeviceSim::loadJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("the map must be a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    int driftMs = 1000;
    if (root.contains(QLatin1String("driftMs"))) {
        const double ms = root.value(QLatin1String("driftMs")).toDouble(-1);
        if (ms < 0 || ms > 3600000) {
            *error = QStringLiteral("\"driftMs\" must be from 0 to 3600000");
            return false;
        }
        driftMs = static_cast<int>(ms);
    }
    if (!root.value(QLatin1String("devices")).isArray()) {
        *error = QStringLiteral("\"devices\" must be an array");
        return false;
    }
    QMap<quint8, QMap<quint16, SimRegister>> devices;
    const QJsonArray list = root.value(QLatin1String("devices")).toArray();
    for (const QJsonValue &deviceValue : list) {
        const QJsonObject device = deviceValue.toObject();
        const double address = device.value(QLatin1String("address")).toDouble(-1);
        if (address < 1 || address > maxDeviceAddress || address != static_cast<int>(address)) {
            *error = QStringLiteral("a device \"address\" must be from 1 to 247");
            return false;
        }
        if (devices.contains(static_cast<quint8>(address))) {
            *error = QStringLiteral("device %1 is listed twice").arg(static_cast<int>(address));
            return false;
        }
        QMap<quint16, SimRegister> registers;
        const QJsonArray regs = device.value(QLatin1String("registers")).toArray();
        for (const QJsonValue &regValue : regs) {
            const QJsonObject reg = regValue.toObject();
            quint16 number = 0;
            SimRegister r;
            if (!reg.contains(QLatin1String("register"))) {
                *error = QStringLiteral("a register needs \"register\"");
                return false;
            }
            if (!readWord(reg, "register", 0, &number, error) || !readWord(reg, "value", 0, &r.value, error) ||
                !readWord(reg, "min", 0, &r.min, error) || !readWord(reg, "max", 0xFFFF, &r.max, error) ||
                !readWord(reg, "step", 0, &r.step, error))
                return false;
            if (r.min > r.max) {
                *error = QStringLiteral("register %1: \"min\" is above \"max\"").arg(number);
                return false;
            }
            r.value = qBound(r.min, r.value, r.max);
            registers.insert(number, r);
        }
        devices.insert(static_cast<quint8>(address), registers);
    }
    mDevices = devices;
    mDriftMs = driftMs;
    return true;
}

void ModbusDeviceSim::drift()
{
    for (auto device = mDevices.begin(); device != mDevices.end(); ++device) {
        for (auto reg = device->begin(); reg != device->end(); ++reg) {
            SimRegister &r = reg.value();
            if (r.step == 0)
                continue;
            int next = int(r.value) + r.direction * int(r.step);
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
}

int ModbusDeviceSim::value(quint8 address, quint16 reg) const
{
    const auto device = mDevices.constFind(address);
    if (device == mDevices.constEnd() || !device->contains(reg))
        return -1;
    return device->value(reg).value;
}

bool ModbusDeviceSim::setValue(quint8 address, quint16 reg, quint16 value)
{
    auto device = mDevices.find(address);
    if (device == mDevices.end() || !device->contains(reg))
        return false;
    (*device)[reg].value = value;
    return true;
}

QByteArray ModbusDeviceSim::exceptionAnswer(quint8 address, quint8 function, quint8 code)
{
    QByteArray answer;
    answer.append(static_cast<char>(address));
    answer.append(static_cast<char>(function | 0x80));
    answer.append(static_cast<char>(code));
    return appendModbusCrc(answer);
}

QByteArray ModbusDeviceSim::answer(const QByteArray &request)
{
    // Address, function, CRC: anything shorter is line noise.
    if (request.size() < 4 || !modbusCrcValid(request))
        return QByteArray();
    const quint8 address = static_cast<quint8>(request.at(0));
    auto device = mDevices.find(address);
    if (device == mDevices.end())
        return QByteArray();
    const quint8 function = static_cast<quint8>(request.at(1));

    if (function == 3) {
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
            if (reg > 0xFFFF || !device->contains(static_cast<quint16>(reg)))
                return exceptionAnswer(address, function, illegalDataAddress);
            appendBe16(answer, device->value(static_cast<quint16>(reg)).value);
        }
        return appendModbusCrc(answer);
    }
    if (function == 6) {
        if (request.size() != 8)
            return exceptionAnswer(address, function, illegalDataValue);
        const quint16 reg = be16(request, 2);
        if (!device->contains(reg))
            return exceptionAnswer(address, function, illegalDataAddress);
        (*device)[reg].value = be16(request, 4);
        return request; // the echo
    }
    return exceptionAnswer(address, function, illegalFunction);
}
