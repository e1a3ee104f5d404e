/*
 * Builds and takes apart user protocol messages without keeping any state. Outgoing text becomes
 * UTF-16BE bytes, is scrambled with the session key, widened to one character per byte and stored
 * under "data"; raw bytes skip the first step. Incoming bytes go through parse, then op and
 * dataBytes, and unscrambleText with the same key recovers a text.
 */
#include "usermessages.h"

#include "bytes.h"
#include "jsontext.h"

#include <QJsonDocument>

namespace UserMessage {

QByteArray toWire(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Indented);
}

QJsonObject parse(const QByteArray &bytes)
{
    const QJsonDocument document = parseJsonText(bytes);
    // An array or broken JSON ends up as an empty object, whose op is empty and so matches no
    // request kind.
    return document.isObject() ? document.object() : QJsonObject();
}

QByteArray fromText(const QString &text)
{
    return latin1ToBytes(text);
}

QString op(const QJsonObject &message)
{
    return message.value(QStringLiteral("op")).toString();
}

QByteArray dataBytes(const QJsonObject &message)
{
    return latin1ToBytes(message.value(QStringLiteral("data")).toString());
}

bool isByteString(const QJsonObject &message)
{
    const QString text = message.value(QStringLiteral("data")).toString();
    // Needed because dataBytes keeps just the low 8 bits: U+0141 would silently pass as 0x41. A
    // missing "data" reads as an empty string and passes.
    for (const QChar c : text) {
        if (c.unicode() > 255)
            return false;
    }
    return true;
}

QString scrambledByteString(const QByteArray &bytes, const QByteArray &key)
{
    return bytesToLatin1(xorWithKey(bytes, key));
}

QString scrambledText(const QString &text, const QByteArray &key)
{
    // Each UTF-16 unit gives two bytes, so "A" is scrambled as 00 41 and the result is twice as
    // long as the text.
    return scrambledByteString(utf16BeToBytes(text), key);
}

QString unscrambleText(const QByteArray &raw, const QByteArray &key)
{
    return bytesToUtf16Be(xorWithKey(raw, key));
}

QByteArray textMessage(const QString &op, const QString &text, const QByteArray &key)
{
    QJsonObject message;
    message.insert(QStringLiteral("op"), op);
    message.insert(QStringLiteral("data"), scrambledText(text, key));
    return toWire(message);
}

QByteArray bytesMessage(const QString &op, const QByteArray &bytes, const QByteArray &key)
{
    QJsonObject message;
    message.insert(QStringLiteral("op"), op);
    message.insert(QStringLiteral("data"), scrambledByteString(bytes, key));
    return toWire(message);
}

QByteArray bareMessage(const QString &op)
{
    QJsonObject message;
    message.insert(QStringLiteral("op"), op);
    return toWire(message);
}

} // namespace UserMessage
