#include "jsontext.h"

#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QVector>

namespace {

// Deeper than the parser goes (it refuses a text nested deeper than 1024
// levels before it finishes any object inside the too-deep one).
constexpr int kMaxDepth = 1100;

struct Level
{
    bool object = false;
    bool keyNext = false; // in an object: the next string is a key
    QSet<QString> keys;
};

// A key as the parser reads it: the bytes between the quotes as UTF-8, escapes
// decoded. A key with a broken escape makes the whole text invalid anyway;
// its bytes stand for it.
QString keyText(const QByteArray &raw)
{
    if (!raw.contains('\\'))
        return QString::fromUtf8(raw);
    // An array of one string: nothing in it can be named twice.
    const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
    if (one.isArray() && one.array().size() == 1 && one.array().at(0).isString())
        return one.array().at(0).toString();
    return QString::fromLatin1(raw.toHex());
}

} // namespace

int jsonRepeatedKeyOffset(const QByteArray &text)
{
    QVector<Level> levels;
    const int size = text.size();
    const char *bytes = text.constData();
    for (int i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (c) {
        case '{':
        case '[':
            if (levels.size() >= kMaxDepth)
                return -1;
            levels.append(Level());
            levels.last().object = c == '{';
            levels.last().keyNext = c == '{';
            break;
        case '}':
        case ']':
            if (!levels.isEmpty())
                levels.removeLast();
            break;
        case ',':
            if (!levels.isEmpty() && levels.last().object)
                levels.last().keyNext = true;
            break;
        case '"': {
            const int start = i;
            int end = i + 1;
            while (end < size && bytes[end] != '"')
                end += bytes[end] == '\\' ? 2 : 1;
            if (end >= size)
                return -1; // unterminated: nothing after it is read
            if (!levels.isEmpty() && levels.last().keyNext) {
                Level &level = levels.last();
                level.keyNext = false;
                const QString key = keyText(text.mid(start + 1, end - start - 1));
                if (level.keys.contains(key))
                    return start;
                level.keys.insert(key);
            }
            i = end;
            break;
        }
        default:
            break;
        }
    }
    return -1;
}

QJsonDocument parseJsonText(const QByteArray &text, QJsonParseError *error)
{
    const int repeated = jsonRepeatedKeyOffset(text);
    if (repeated >= 0) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = repeated;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}
