#pragma once
// Building and reading the JSON messages of the user protocol, shared by the
// server and the command-line client.
//
// One message is one JSON object in the JSON writer's indented layout (four
// spaces, keys in ascending order, a line feed at the end), sent as UTF-8.
// "data" values are byte strings: each character stands for one byte (0..255).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace UserMessage {

// The wire bytes of a message object.
QByteArray toWire(const QJsonObject &message);

// Parses one received message: a text message is first cut to the low
// 8 bits of every character (see fromText). Returns an empty object when the
// bytes are not a JSON object.
QJsonObject parse(const QByteArray &bytes);
QByteArray fromText(const QString &text);

// "op" of a message, empty when missing.
QString op(const QJsonObject &message);
// The bytes of the byte string under "data" (low 8 bits of each character).
QByteArray dataBytes(const QJsonObject &message);
// False when the "data" string holds a character above 255 (no byte).
bool isByteString(const QJsonObject &message);

// A byte string for "data": bytes scrambled with key, one character per byte.
QString scrambledByteString(const QByteArray &bytes, const QByteArray &key);
// A text for "data": UTF-16BE, scrambled with key, as a byte string.
QString scrambledText(const QString &text, const QByteArray &key);
// Reverse of scrambledText on the bytes of "data".
QString unscrambleText(const QByteArray &raw, const QByteArray &key);

// {"op": op, "data": scrambledText(text, key)}.
QByteArray textMessage(const QString &op, const QString &text, const QByteArray &key);
// {"op": op, "data": scrambledByteString(bytes, key)}.
QByteArray bytesMessage(const QString &op, const QByteArray &bytes, const QByteArray &key);
// {"op": op}.
QByteArray bareMessage(const QString &op);

} // namespace UserMessage
