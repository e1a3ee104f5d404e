#include "brumoobject.h"

#include "bytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QByteArray &userChannelTag()
{
    static const QByteArray tag = QByteArray("user") + QByteArray(4, '\0');
    return tag;
}

const QByteArray &iec104ChannelTag()
{
    static const QByteArray tag = QByteArray("iec104") + QByteArray(2, '\0');
    return tag;
}

BrumoObject::BrumoObject(QObject *parent) : QObject(parent)
{
    connect(&mIec60870_5_104, &iec_60870_5_104::signal_sendData, this,
            &BrumoObject::slot_mIec60870_5_104_signal_sendData, Qt::QueuedConnection);
}

BrumoObject::~BrumoObject()
{
    // The server thread ends by itself once asked; wait for it rather than poll.
    mIec60870_5_104.requestStop();
    mIec60870_5_104.wait();
}

QString BrumoObject::imeiText() const
{
    const int zero = mModemIMEI.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? mModemIMEI : mModemIMEI.left(zero));
}

void BrumoObject::setState(qint32 state)
{
    mState = state;
    if (state == 1 || state == 2)
        mIec60870_5_104.startServer();
    else
        mIec60870_5_104.requestStop();
}

bool BrumoObject::setSettingsIec104(const QString &ip, qint32 port, const QList<tagIec104> &tags)
{
    return mIec60870_5_104.setSettingsIec104(ip, port, tags);
}

bool BrumoObject::addDevice(const QString &name, qint32 addr)
{
    for (const deviceModbusRTU &device : qAsConst(mDevices)) {
        if (device.name == name || device.modbusRTUAddr == addr)
            return false;
    }
    mDevices.append(deviceModbusRTU{name, addr});
    return true;
}

void BrumoObject::setUserAllowed(const QString &login)
{
    mIec60870_5_104.setUserAllowed(login, mUserAccessAtOnce);
}

QString BrumoObject::getUserAllowed()
{
    return mIec60870_5_104.getUserAllowed();
}

void BrumoObject::sendTagged(const QByteArray &tag, const QByteArray &data)
{
    int sizeAnswer = modbusAnswerSize(data);
    if (sizeAnswer != -1)
        sizeAnswer += tag.size();
    emit signal_writeToModem(imeiText(), tag + data, sizeAnswer);
}

void BrumoObject::writeDataFromUser(const QByteArray &data)
{
    sendTagged(userChannelTag(), data);
}

void BrumoObject::slot_mIec60870_5_104_signal_sendData(const QByteArray &data)
{
    sendTagged(iec104ChannelTag(), data);
}

void BrumoObject::receivedDataFromModem(const QByteArray &data)
{
    if (data.size() < 8)
        return;
    const QByteArray tag = data.left(8);
    const QByteArray rest = data.mid(8);
    if (tag == iec104ChannelTag())
        mIec60870_5_104.addReceivedData(rest);
    else if (tag == userChannelTag())
        emit signal_writeToUser(getUserAllowed(), rest);
}

QByteArray BrumoObject::getInfoObject() const
{
    QJsonArray devices;
    for (const deviceModbusRTU &device : mDevices) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), device.name);
        entry.insert(QStringLiteral("modbusRTUAddr"), device.modbusRTUAddr);
        devices.append(entry);
    }
    QJsonObject info;
    info.insert(QStringLiteral("modemIMEI"), bytesToLatin1(mModemIMEI));
    info.insert(QStringLiteral("name"), mName);
    info.insert(QStringLiteral("state"), mState);
    info.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(info).toJson(QJsonDocument::Indented);
}
