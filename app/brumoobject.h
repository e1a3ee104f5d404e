#pragma once
// BrumoObject: one configured object (field site) while the server runs. It is
// where the attached user's traffic, the polling of its IEC 104 server and the
// modem's answers meet: every payload toward the modem gets an 8-byte channel
// tag in front, and every answer is routed back by that tag.

#include "iec_60870_5_104.h"
#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

struct deviceModbusRTU
{
    QString name;
    qint32 modbusRTUAddr = 0;
};

// The two channel tags that mark whose a payload toward the modem is. The
// modem returns the tag of a request in front of its answer.
const QByteArray &userChannelTag();   // "user" and four zero bytes
const QByteArray &iec104ChannelTag(); // "iec104" and two zero bytes

class BrumoObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BrumoObject)

public:
    explicit BrumoObject(QObject *parent = nullptr);
    ~BrumoObject() override;

    // 1 or 2 starts the IEC 104 server (if it does not run), anything else
    // asks it to stop.
    void setState(qint32 state);
    qint32 getState() const { return mState; }

    void setName(const QString &name) { mName = name; }
    QString getName() const { return mName; }
    void setModemIMEI(const QByteArray &imei) { mModemIMEI = imei; }
    QByteArray getModemIMEI() const { return mModemIMEI; }
    // The IMEI as text: the bytes read as UTF-8 up to the first zero byte.
    QString imeiText() const;
    void setUserAccessAtOnce(bool atOnce) { mUserAccessAtOnce = atOnce; }

    bool setSettingsIec104(const QString &ip, qint32 port, const QList<tagIec104> &tags);
    // False (and nothing added) when the name or the address is taken.
    bool addDevice(const QString &name, qint32 addr);
    const QList<deviceModbusRTU> &devices() const { return mDevices; }

    // Attach (non-empty login) or detach (empty login) a user.
    void setUserAllowed(const QString &login);
    QString getUserAllowed();

    void writeDataFromUser(const QByteArray &data);
    void receivedDataFromModem(const QByteArray &data);
    // Indented JSON: "modemIMEI", "name", "state", "devices".
    QByteArray getInfoObject() const;

    iec_60870_5_104 &iecServer() { return mIec60870_5_104; }

signals:
    void signal_writeToModem(QString IMEI, QByteArray data, qint32 sizeAnswer);
    void signal_writeToUser(QString UserLogin, QByteArray data);

private slots:
    void slot_mIec60870_5_104_signal_sendData(const QByteArray &data);

private:
    void sendTagged(const QByteArray &tag, const QByteArray &data);

    qint32 mState = 0;
    bool mUserAccessAtOnce = false;
    QString mName;
    QByteArray mModemIMEI;
    iec_60870_5_104 mIec60870_5_104;
    QList<deviceModbusRTU> mDevices;
};
