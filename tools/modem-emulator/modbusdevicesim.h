#pragma once
// Modbus RTU devices behind an emulated modem: a register map per device
// address, values that drift between limits, and the answers a device gives
// to function 3 (read holding registers) and function 6 (write single
// register), CRC-16/MODBUS checked and appended.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

struct SimRegister
{
    quint16 value = 0;
    quint16 min = 0;
    quint16 max = 0xFFFF;
    quint16 step = 0;  // drift per step; 0 keeps the value
    int direction = 1; // +1 up, -1 down; turns at min and max
};

class ModbusDeviceSim
{
public:
    // Modbus limits: a read asks for 1..125 registers (125 * 2 data bytes
    // keep the answer within the 256-byte RTU frame); addresses 1..247.
    static constexpr int maxReadQuantity = 125;
    static constexpr int maxDeviceAddress = 247;
    // Exception codes.
    static constexpr quint8 illegalFunction = 0x01;
    static constexpr quint8 illegalDataAddress = 0x02;
    static constexpr quint8 illegalDataValue = 0x03;

    ModbusDeviceSim() = default;

    // Two devices (addresses 1 and 2) with a few drifting registers.
    static ModbusDeviceSim builtIn();
    static QByteArray builtInJson();

    // Replaces the map; on failure the map is unchanged and error says why.
    bool loadJson(const QByteArray &json, QString *error);
    bool loadFile(const QString &path, QString *error);

    int driftIntervalMs() const { return mDriftMs; }
    void setDriftIntervalMs(int ms) { mDriftMs = ms; }
    // One drift step of every register with a step.
    void drift();

    // The device's answer to one RTU request, or empty when a device would
    // stay silent: bad CRC, too short, or no device at that address.
    QByteArray answer(const QByteArray &request);

    bool hasDevice(quint8 address) const { return mDevices.contains(address); }
    QList<quint8> deviceAddresses() const { return mDevices.keys(); }
    // The register's value, or -1 when the device or register does not exist.
    int value(quint8 address, quint16 reg) const;
    bool setValue(quint8 address, quint16 reg, quint16 value);

    static QByteArray exceptionAnswer(quint8 address, quint8 function, quint8 code);

private:
    QMap<quint8, QMap<quint16, SimRegister>> mDevices;
    int mDriftMs = 1000;
};
