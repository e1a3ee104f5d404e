#include "jsontext.h"

#include <QJsonArray>
#include <QSet>
#include <QString>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Deeper than the parser goes (it refuses a text nested deeper than 1024
// levels before it finishes any object inside the too-deep one).
constexpr size_t kMaxDepth = 1100;

struct Level
{
    bool object = false;
    bool keyNext = false; // in an object: the next string is a key
    QSet<QString> keys;
};

// The quote that closes the string whose text starts at from, or null when
// the text ends first: a quote after an odd number of backslashes is part of
// the string.
const char *closingQuote(const char *from, const char *end)
{
    for (const char *at = from; at < end;) {
        const char *quote = static_cast<const char *>(std::memchr(at, '"', size_t(end - at)));
        if (!quote)
            return nullptr;
        const char *run = quote;
        while (run > from && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote;
        at = quote + 1;
    }
    return nullptr;
}

// The first of { } [ ] , " from at on, or end.
const char *nextStructural(const char *at, const char *end)
{
    static const auto table = [] {
        std::array<bool, 256> marks{};
        for (const unsigned char c : {'{', '}', '[', ']', ',', '"'})
            marks[c] = true;
        return marks;
    }();
    while (at < end && !table[static_cast<unsigned char>(*at)])
        ++at;
    return at;
}

// A key as the parser reads it: the bytes between the quotes as UTF-8, escapes
// decoded. A key with a broken escape makes the whole text invalid anyway;
// its bytes stand for it.
QString keyText(const char *from, const char *to)
{
    const QByteArray raw = QByteArray::fromRawData(from, int(to - from));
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
    std::vector<Level> levels;
    const char *const begin = text.constData();
    const char *const end = begin + text.size();
    for (const char *at = begin; at < end; ++at) {
        at = nextStructural(at, end);
        if (at == end)
            break;
        switch (*at) {
        case '{':
        case '[':
            if (levels.size() >= kMaxDepth)
                return -1;
            levels.emplace_back();
            levels.back().object = *at == '{';
            levels.back().keyNext = *at == '{';
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().keyNext = true;
            break;
        case '"': {
            const char *close = closingQuote(at + 1, end);
            if (!close)
                return -1; // unterminated: nothing after it is read
            if (!levels.empty() && levels.back().keyNext) {
                Level &level = levels.back();
                level.keyNext = false;
                const QString key = keyText(at + 1, close);
                if (level.keys.contains(key))
                    return int(at - begin);
                level.keys.insert(key);
            }
            at = close;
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
