#include "brumoobject.h"

#include "bytes.h"
#include "debuglog.h"

#include <QAtomicInteger>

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

namespace {
// User request numbers, unique in the process; 0 is never given out.
QAtomicInteger<quint64> gLastUserRequest{0};

void traceDropped(const QString &object, const char *why)
{
    if (TraceSwitch::MainCodeMethods)
        writeDebugLog(QStringLiteral("BrumoObject::receivedDataFromModem - user frame dropped (") + object +
                      QStringLiteral("): ") + QLatin1String(why));
}
} // namespace

BrumoObject::BrumoObject(QObject *parent) : QObject(parent)
{
    // Tagged and handed on in the server's thread: only the IMEI (fixed
    // before the server starts) is read, so the GUI thread stays off a
    // poll's road.
    connect(&mIec60870_5_104, &iec_60870_5_104::signal_sendData, this,
            &BrumoObject::slot_mIec60870_5_104_signal_sendData, Qt::DirectConnection);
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
    // The modem connection that carried the requests is gone: none of them
    // can be answered any more.
    if (!isObjectOnline(state))
        mUserRequests.clear();
    mState = state;
    if (isObjectOnline(state))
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
    // A login given while another one is attached changes nothing.
    if (login.isEmpty() || getUserAllowed().isEmpty())
        ++mAttachment;
    mIec60870_5_104.setUserAllowed(login, mUserAccessAtOnce);
}

QString BrumoObject::getUserAllowed()
{
    return mIec60870_5_104.getUserAllowed();
}

bool BrumoObject::attachUserIfFree(const QString &login)
{
    if (login.isEmpty() || !getUserAllowed().isEmpty() || !mIec60870_5_104.getUserRequest().isEmpty())
        return false;
    setUserAllowed(login);
    return true;
}

bool BrumoObject::isUserAttachedOrWaiting(const QString &login)
{
    if (login.isEmpty())
        return false;
    const QString attached = getUserAllowed();
    return attached == login || (attached.isEmpty() && mIec60870_5_104.getUserRequest() == login);
}

void BrumoObject::sendTagged(const QByteArray &tag, const QByteArray &data, quint64 request)
{
    int sizeAnswer = modbusAnswerSize(data);
    if (sizeAnswer != -1)
        sizeAnswer += tag.size();
    emit signal_writeToModem(imeiText(), tag + data, sizeAnswer, request);
}

int BrumoObject::userRequestsInFlight() const
{
    int count = 0;
    for (const structUserRequest &entry : mUserRequests) {
        if (entry.attachment == mAttachment && !entry.ended)
            ++count;
    }
    return count;
}

bool BrumoObject::writeDataFromUser(const QByteArray &data)
{
    // Without a modem the request goes nowhere and is owed nothing.
    if (!isObjectOnline(mState)) {
        sendTagged(userChannelTag(), data, 0);
        return true;
    }
    if (userRequestsInFlight() >= mMaxUserRequestsInFlight)
        return false;
    structUserRequest entry;
    entry.request = ++gLastUserRequest;
    entry.attachment = mAttachment;
    mUserRequests.append(entry);
    sendTagged(userChannelTag(), data, entry.request);
    return true;
}

bool BrumoObject::takeUserRequest(quint64 request, quint64 *attachment)
{
    if (request == 0)
        return false;
    for (int i = 0; i < mUserRequests.size(); ++i) {
        if (mUserRequests.at(i).request == request) {
            *attachment = mUserRequests.at(i).attachment;
            mUserRequests.erase(mUserRequests.begin(), mUserRequests.begin() + i + 1);
            return true;
        }
    }
    return false;
}

void BrumoObject::slot_mIec60870_5_104_signal_sendData(const QByteArray &data)
{
    sendTagged(iec104ChannelTag(), data, 0);
}

void BrumoObject::receivedDataFromModem(const QByteArray &data, quint64 request)
{
    if (data.isEmpty()) {
        // The request ended without an answer: it no longer counts as in
        // flight; only it can still own a late frame.
        for (int i = mUserRequests.size() - 1; i >= 0; --i) {
            if (mUserRequests.at(i).request == request) {
                mUserRequests[i].ended = true;
                mUserRequests.erase(mUserRequests.begin(), mUserRequests.begin() + i);
                break;
            }
        }
        return;
    }
    // A frame owned by a request uses up that request, whatever its tag.
    quint64 attachment = 0;
    const bool owned = takeUserRequest(request, &attachment);
    if (data.size() < 8)
        return;
    const QByteArray tag = data.left(8);
    const QByteArray rest = data.mid(8);
    if (tag == iec104ChannelTag()) {
        mIec60870_5_104.addReceivedData(rest);
    } else if (tag == userChannelTag()) {
        // Only the attachment that asked gets the answer, and only once.
        const QString login = getUserAllowed();
        if (!owned)
            traceDropped(mName, "no request of a user owns it");
        else if (attachment != mAttachment || login.isEmpty())
            traceDropped(mName, "the user who asked is no longer attached");
        else
            emit signal_writeToUser(login, rest);
    }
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
