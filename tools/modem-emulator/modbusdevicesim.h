#pragma once
// Modbus RTU devices behind an emulated modem: per device address its coils,
// discrete inputs, holding and input registers, register values that drift
// between limits, and the answers a device gives to functions 1 to 6 and 16
// (read coils, discrete inputs, holding and input registers; write a coil, a
// register, several registers), CRC-16/MODBUS checked and appended.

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
    // Reads of coils or inputs: 1..2000 bits (250 data bytes); a write of
    // several registers: 1..123 (246 data bytes in the request).
    static constexpr int maxReadBits = 2000;
    static constexpr int maxWriteQuantity = 123;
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
    // The same for input registers, coils and discrete inputs (0 or 1).
    int inputRegister(quint8 address, quint16 reg) const;
    bool setInputRegister(quint8 address, quint16 reg, quint16 value);
    int coil(quint8 address, quint16 number) const;
    bool setCoil(quint8 address, quint16 number, bool on);
    int discreteInput(quint8 address, quint16 number) const;
    bool setDiscreteInput(quint8 address, quint16 number, bool on);

    static QByteArray exceptionAnswer(quint8 address, quint8 function, quint8 code);

private:
    QByteArray readBits(quint8 address, quint8 function, const QByteArray &request,
                        const QMap<quint16, bool> &bits) const;
    QByteArray readRegisters(quint8 address, quint8 function, const QByteArray &request,
                             const QMap<quint16, SimRegister> &registers) const;

    QMap<quint8, QMap<quint16, SimRegister>> mDevices; // holding registers; every device has an entry
    QMap<quint8, QMap<quint16, SimRegister>> mInputRegisters;
    QMap<quint8, QMap<quint16, bool>> mCoils;
    QMap<quint8, QMap<quint16, bool>> mDiscreteInputs;
    int mDriftMs = 1000;
};
