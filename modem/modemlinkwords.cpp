/*
 * Supplies the fixed words of the modem protocol, derives the link key and checks or prints an
 * IMEI. Each word is a function-local static, built on first use and returned by reference, so
 * callers share one copy. Nothing else is kept between calls.
 */
#include "modemlinkwords.h"

#include <QString>

namespace ModemLink {

const QByteArray &checkText()
{
    static const QByteArray text("checkConnected");
    return text;
}

const QByteArray &identifyTag()
{
    // The explicit length keeps the final zero byte; without it the tag would end at 7 bytes.
    static const QByteArray tag("getIMEI\0", 8);
    return tag;
}

const QByteArray &challengeTag()
{
    static const QByteArray tag("password");
    return tag;
}

const QByteArray &dataTag()
{
    static const QByteArray tag("transfer");
    return tag;
}

const QByteArray &okText()
{
    static const QByteArray word("linkConfirm");
    return word;
}

const QByteArray &noText()
{
    static const QByteArray word("linkPlainTx");
    return word;
}

QByteArray deriveLinkKey(const QByteArray &challenge, const QByteArray &imei)
{
    // The modulo below would divide by zero.
    if (imei.isEmpty())
        return QByteArray();
    QByteArray key(challenge.size(), '\0');
    for (int i = 0; i < challenge.size(); ++i) {
        const unsigned c = static_cast<quint8>(challenge.at(i));
        // A 15-byte IMEI starts over at i = 15.
        const unsigned m = static_cast<quint8>(imei.at(i % imei.size()));
        unsigned k = 0;
        switch (c & 0x03u) {
        case 0:
            k = c + m + 0x5Au;
            break;
        case 1:
            k = c * m + 0x33u;
            break;
        case 2:
            k = c * 7u + m * 3u;
            break;
        default:
            k = (c + 0x1Fu) * (m | 0x01u);
            break;
        }
        // With c = 0x32 and m = 0x31, case 2 gives 350 + 147 = 497 = 0x1F1, stored as 0xF1.
        key[i] = static_cast<char>(k & 0xFFu);
    }
    return key;
}

bool isImei(const QByteArray &body)
{
    if (body.size() != imeiSize)
        return false;
    for (const char c : body) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QString imeiText(const QByteArray &imei)
{
    // Without a zero byte indexOf gives -1 and the whole array is used.
    const int zero = imei.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? imei : imei.left(zero));
}

} // namespace ModemLink
