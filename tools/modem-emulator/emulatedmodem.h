#pragma once
// One emulated field modem: connects to the server's modem port, identifies
// with its IMEI, answers the challenge (or runs in plain mode), echoes link
// checks, and answers data frames for the Modbus RTU devices behind it, with
// faults switched on as asked.

#include "modbusdevicesim.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

struct ModemFaults
{
    int lateMs = 0;              // each data answer leaves this much later
    int chunks = 0;              // each data answer in this many TCP chunks (2 or more)
    int chunkGapMs = 50;         // pause between those chunks
    bool dribble = false;        // each data answer byte by byte
    int dribbleGapMs = 5;        // pause between those bytes
    bool missing = false;        // data requests get no answer
    bool wrongAddress = false;   // answer from another device address (CRC valid)
    bool badCrc = false;         // answer with a broken CRC
    int truncate = 0;            // this many bytes cut off the end of each answer
    int exception = 0;           // answer with this Modbus exception code instead
    bool silentCheck = false;    // link checks get no echo
    bool wrongCheck = false;     // link checks get a wrong echo
    bool wrongChallenge = false; // the challenge gets a wrong word

    // "late=300", "chunked", "chunked=3", "dribble", "missing", "wrong-address",
    // "bad-crc", "truncated", "truncated=2", "exception=2", "silent-check",
    // "wrong-check", "wrong-challenge". False with error set for anything else.
    bool apply(const QString &fault, QString *error);
    static QString help();
};

class EmulatedModem : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(EmulatedModem)

public:
    EmulatedModem(const QByteArray &imei, const ModbusDeviceSim &devices, QObject *parent = nullptr);
    ~EmulatedModem() override;

    void setFaults(const ModemFaults &faults) { mFaults = faults; }
    const ModemFaults &faults() const { return mFaults; }
    // Plain mode: answers the challenge with the plain-mode word and runs
    // unscrambled afterwards.
    void setPlain(bool plain) { mPlain = plain; }
    // Connect again this long after the connection is lost; 0: stay offline.
    void setReconnectMs(int ms) { mReconnectMs = ms; }
    // Every answer to a Modbus request leaves this long after the request
    // came (the round trip of a cellular link); 0 (the default here) answers
    // at once. The program defaults to defaultAnswerDelayMs.
    static constexpr int defaultAnswerDelayMs = 100;
    void setAnswerDelayMs(int ms) { mAnswerDelayMs = ms; }

    void connectToServer(const QString &host, quint16 port);
    // Closes the connection for good.
    void stop();

    QByteArray imei() const { return mImei; }
    ModbusDeviceSim &devices() { return mDevices; }
    bool isConnected() const;

signals:
    void logLine(const QString &line);
    void challengeAnswered();
    void connectionClosed();
    void dataAnswered(const QByteArray &channelTag, const QByteArray &request, const QByteArray &answer);

private:
    void onReadyRead();
    void onDisconnected();
    void handleData(const QByteArray &payload);
    void sendFrame(const QByteArray &frame);
    void sendAnswer(const QByteArray &frame);
    void log(const QString &text);

    QByteArray mImei;
    ModbusDeviceSim mDevices;
    ModemFaults mFaults;
    int mAnswerDelayMs = 0; // the program sets defaultAnswerDelayMs unless told otherwise
    bool mPlain = false;
    int mReconnectMs = 0;
    bool mStopped = false;
    QString mHost;
    quint16 mPort = 0;

    QTcpSocket *mSocket = nullptr;
    QTimer *mDriftTimer = nullptr;
    QByteArray mBuffer;
    QByteArray mKey;
};
