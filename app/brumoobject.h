#pragma once
// BrumoObject: one configured object (field site) while the server runs. It is
// where the attached user's traffic, the polling of its IEC 104 server and the
// modem's answers meet: every payload toward the modem gets an 8-byte channel
// tag in front, and every answer is routed back by that tag.

#include "brumostates.h"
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

    // ObjectOnline or ObjectUserAttached starts the IEC 104 server (if it
    // does not run), anything else asks it to stop.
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

    // Attach (non-empty login) or detach (empty login) a user. Each change
    // begins a new attachment with nothing in flight.
    void setUserAllowed(const QString &login);
    QString getUserAllowed();
    // Attaches login (or asks for the handover) only when no user is attached
    // and none is waiting; true when this call did it.
    bool attachUserIfFree(const QString &login);
    // login is the attached user, or the one waiting for the handover.
    bool isUserAttachedOrWaiting(const QString &login);

    // Requests of the attached user that the modem has not yet answered or
    // given up on; one more is refused (false, nothing sent). Tests may
    // lower it.
    static constexpr int defaultMaxUserRequestsInFlight = 8;
    void setMaxUserRequestsInFlight(int count) { mMaxUserRequestsInFlight = count; }
    bool writeDataFromUser(const QByteArray &data);
    // data: a frame from the modem, tag included; request: the number of the
    // request it answers (0: none). Empty data ends that request without an
    // answer. A user-channel frame reaches the user only when it answers a
    // request of the attachment that is still current, and only once.
    void receivedDataFromModem(const QByteArray &data, quint64 request = 0);
    int userRequestsInFlight() const;
    // Indented JSON: "modemIMEI", "name", "state", "devices".
    QByteArray getInfoObject() const;

    iec_60870_5_104 &iecServer() { return mIec60870_5_104; }

signals:
    // request numbers a user request (0 for the IEC 104 channel).
    void signal_writeToModem(QString IMEI, QByteArray data, qint32 sizeAnswer, quint64 request);
    void signal_writeToUser(QString UserLogin, QByteArray data);

private slots:
    void slot_mIec60870_5_104_signal_sendData(const QByteArray &data);

private:
    void sendTagged(const QByteArray &tag, const QByteArray &data, quint64 request);
    // Forgets request and every request sent before it (the modem answers in
    // order); true with the request's attachment when it was known.
    bool takeUserRequest(quint64 request, quint64 *attachment);

    // One user request toward the modem.
    struct structUserRequest
    {
        quint64 request = 0;    // its number
        quint64 attachment = 0; // the attachment that sent it
        bool ended = false;     // the modem gave up on it; a late answer may come
    };

    qint32 mState = ObjectNotOnline;
    bool mUserAccessAtOnce = false;
    quint64 mAttachment = 1;                // changes with every attach and detach
    QList<structUserRequest> mUserRequests; // oldest first
    int mMaxUserRequestsInFlight = defaultMaxUserRequestsInFlight;
    QString mName;
    QByteArray mModemIMEI;
    iec_60870_5_104 mIec60870_5_104;
    QList<deviceModbusRTU> mDevices;
};
