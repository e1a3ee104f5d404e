#pragma once
// JSON text from outside (a client's messages, the configuration and tag
// files) read into a document.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// Byte offset of the first key that an object of the text names a second
// time, or -1 when no object does. Looks only at the structure: the text need
// not be valid JSON. Keys are compared as the parser reads them, escapes
// decoded.
int jsonRepeatedKeyOffset(const QByteArray &text);

// QJsonDocument::fromJson, except that a text in which one object names a
// key twice is refused like any other text that is not valid JSON (a null
// document; error, if given, IllegalValue at the repeated key). Qt 5's parser
// keeps the last value of a repeated key and never frees an object or array
// given before it: each such text from a peer would grow the server for good.
QJsonDocument parseJsonText(const QByteArray &text, QJsonParseError *error = nullptr);
