/*
 * Writes tags as CSV and reads them back, with the JSON object of TagFiles as the step between a
 * tag and its row, so defaults and keys are those of the tag file. kColumns drives both
 * directions: it gives the order of the written header, the keys accepted on reading and the kind
 * of each field. Reading strips the byte order mark, checks the encoding, picks the delimiter,
 * splits into records, and checks the header before the rows. Problems are collected with their
 * line numbers, and a single one means that no tags are returned.
 */
#include "tagcsv.h"

#include "iec104taglist.h"
#include "tagfiles.h"
#include "tagtexts.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <limits>

namespace TagCsv {

namespace {
// Selects how fieldOf() writes a value and how tagsFromCsv() reads it; a new kind needs a case in
// both switches.
enum class Kind { Text, Integer, Flag, Decimal };

struct Column
{
    const char *key;
    Kind kind;
};

// Every key a tag object may have, in the order of the written header. A key
// added to the tag file format gets its row here.
const Column kColumns[] = {
    {"tags", Kind::Text},
    {"addrDevModbusRTU", Kind::Integer},
    {"addrModbusRTU", Kind::Integer},
    {"typeValueModbusRTU", Kind::Integer},
    {"fixPointOrBit", Kind::Integer},
    {"addrIec104", Kind::Integer},
    {"typeTagIec104", Kind::Integer},
    {"useSpont", Kind::Flag},
    {"useTag", Kind::Flag},
    {"functionModbusRTU", Kind::Integer},
    {"lowWordFirst", Kind::Flag},
    {"multiplier", Kind::Decimal},
    {"offset", Kind::Decimal},
    {"timeTagIec104", Kind::Flag},
    {"groupIec104", Kind::Integer},
};

const QString kNameKey = QStringLiteral("tags");
// A semicolon leaves the comma free for decimals, so 0,5 needs no quotes.
const char kDelimiterOut = ';';
const QByteArray kBom("\xEF\xBB\xBF");

// Spreadsheet programs can take a cell starting with such a character for a formula, so
// tagsToCsv() puts an apostrophe in front. The apostrophe is on the list because tagsFromCsv()
// removes one: 'x is written as ''x and comes back as 'x.
bool looksLikeFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\'');
}

QString quoted(const QString &field)
{
    if (!field.contains(QLatin1Char(kDelimiterOut)) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString out = field;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString fieldOf(const QJsonValue &value, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return value.toString();
    case Kind::Integer:
        return QString::number(qint64(value.toDouble()));
    case Kind::Flag:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Decimal:
        // The shortest text that reads back as the same number.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest)
            .replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return QString();
}

// One record of the document: its fields and the line it starts on.
struct Record
{
    QStringList fields;
    int line = 0;
    QString error; // a quoting fault; the record is not read further
};

// Splits text into records per RFC 4180; line breaks are LF, CRLF or CR.
QList<Record> splitRecords(const QString &text, QChar delimiter)
{
    QList<Record> records;
    Record record;
    QString field;
    int line = 1;
    record.line = 1;
    bool inQuotes = false;
    bool wasQuoted = false; // the current field was a quoted one, now closed
    const int n = text.size();
    // Record() sets the line back to 0, so the code after a line break has to set it again.
    auto endRecord = [&]() {
        record.fields.append(field);
        records.append(record);
        record = Record();
        field.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    inQuotes = false;
                    wasQuoted = true;
                }
            } else {
                // Breaks inside quotes stay in the field but still count as lines, so later
                // messages name the right one. The CR of a CRLF is passed over, since the LF after
                // it counts.
                if (c == QLatin1Char('\n') ||
                    (c == QLatin1Char('\r') && !(i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))))
                    ++line;
                field.append(c);
            }
            continue;
        }
        if (c == delimiter) {
            record.fields.append(field);
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endRecord();
            ++line;
            record.line = line;
        } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            // A quote opens a quoted field only at its start; in a"b it is kept as an ordinary
            // character.
            inQuotes = true;
        } else if (wasQuoted) {
            if (record.error.isEmpty())
                record.error = TagTexts::textAfterClosingQuote();
        } else {
            field.append(c);
        }
    }
    if (inQuotes) {
        record.error = TagTexts::quoteNotClosed();
        endRecord();
    } else if (!field.isEmpty() || !record.fields.isEmpty() || wasQuoted) {
        // A last record without a line break. After a final line break nothing is pending, so no
        // empty record is added; wasQuoted covers a last field written as "".
        endRecord();
    }
    return records;
}

// Only the first line is counted, and separators inside quotes are ignored. tags,useTag gives a
// comma; a tie, such as a header with one column, gives a semicolon.
QChar detectDelimiter(const QString &text)
{
    int semicolons = 0, commas = 0;
    bool inQuotes = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        else if (!inQuotes && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!inQuotes && c == QLatin1Char(';'))
            ++semicolons;
        else if (!inQuotes && c == QLatin1Char(','))
            ++commas;
    }
    return commas > semicolons ? QLatin1Char(',') : QLatin1Char(';');
}

// Accepts a sign, then decimal digits or hexadecimal ones after 0x: 0x1F gives 31 and -0x10 gives
// -16. Leading zeros stay decimal, so 010 is 10.
bool readInteger(const QString &text, double *out)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-'))) {
        negative = true;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1Char('+'))) {
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 value = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && t.size() > 2)
        value = t.mid(2).toLongLong(&ok, 16);
    else if (!t.isEmpty() && t.at(0).isDigit())
        value = t.toLongLong(&ok, 10);
    if (!ok)
        return false;
    value = negative ? -value : value;
    // Parsing in 64 bits lets 2147483648 be seen here and refused instead of wrapping.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return false;
    *out = double(value);
    return true;
}

bool readFlag(const QString &text, bool *out)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1") || t == TagTexts::trueWord()) {
        *out = true;
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("0") || t == TagTexts::falseWord()) {
        *out = false;
        return true;
    }
    return false;
}

bool readDecimal(const QString &text, double *out)
{
    QString t = text.trimmed();
    // Both 0,5 and 0.5 are read; 1.234,5 turns into 1.234.5 and is refused.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    // Qt parses inf and nan as numbers, so they are refused here.
    if (!ok || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}
} // namespace

QStringList columns()
{
    QStringList keys;
    for (const Column &column : kColumns)
        keys.append(QLatin1String(column.key));
    return keys;
}

QByteArray tagsToCsv(const QList<tagIec104> &tags)
{
    const QString delimiter = QString(QLatin1Char(kDelimiterOut));
    // The header is written even for an empty list, and tagsFromCsv() reads such a file as no
    // tags, without an error.
    QString text = columns().join(delimiter) + QStringLiteral("\r\n");
    for (const tagIec104 &tag : tags) {
        const QJsonObject object = TagFiles::tagToJson(tag);
        QStringList fields;
        for (const Column &column : kColumns) {
            const QString key = QLatin1String(column.key);
            // A key the tag file leaves out stays empty: its default.
            QString field = object.contains(key) ? fieldOf(object.value(key), column.kind) : QString();
            // Only text gets the apostrophe: a number such as -5 has to stay readable for
            // readInteger(). It goes in before quoted(), so it ends up inside the quotes.
            if (column.kind == Kind::Text && looksLikeFormula(field))
                field.prepend(QLatin1Char('\''));
            fields.append(quoted(field));
        }
        text += fields.join(delimiter) + QStringLiteral("\r\n");
    }
    return kBom + text.toUtf8();
}

QList<tagIec104> tagsFromCsv(const QByteArray &csv, QStringList *errors)
{
    errors->clear();
    QByteArray bytes = csv;
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8() puts U+FFFD in place of bytes it cannot decode. If the file does not hold that
    // character itself, finding it in the text shows that the bytes are not UTF-8.
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD")) {
        errors->append(TagTexts::notUtf8());
        return {};
    }
    const QList<Record> records = splitRecords(text, detectDelimiter(text));
    if (records.isEmpty() || records.first().fields.join(QString()).trimmed().isEmpty()) {
        errors->append(TagTexts::noHeader());
        return {};
    }

    // The header: every field a known key, none twice.
    QHash<QString, Kind> kinds;
    for (const Column &column : kColumns)
        kinds.insert(QLatin1String(column.key), column.kind);
    const Record &header = records.first();
    QStringList keys;
    if (!header.error.isEmpty())
        errors->append(TagTexts::lineProblem(header.line, header.error));
    for (const QString &field : header.fields) {
        const QString key = field.trimmed();
        if (!kinds.contains(key))
            errors->append(TagTexts::unknownColumn(header.line, key));
        else if (keys.contains(key))
            errors->append(TagTexts::columnTwice(header.line, key));
        keys.append(key);
    }
    // With a faulty header the fields cannot be matched to keys, so no row is read.
    if (!errors->isEmpty())
        return {};

    QList<tagIec104> tags;
    QHash<QString, int> lineOfName;
    for (int r = 1; r < records.size(); ++r) {
        const Record &record = records.at(r);
        if (!record.error.isEmpty()) {
            errors->append(TagTexts::lineProblem(record.line, record.error));
            continue;
        }
        // Tested before the field count, because a blank line is a record with a single empty
        // field.
        if (record.fields.join(QString()).trimmed().isEmpty())
            continue; // an empty row
        if (record.fields.size() != keys.size()) {
            errors->append(TagTexts::fieldCount(record.line, record.fields.size(), keys.size()));
            continue;
        }
        QJsonObject object;
        bool rowOk = true;
        for (int c = 0; c < keys.size(); ++c) {
            const QString &key = keys.at(c);
            QString field = record.fields.at(c);
            const Kind kind = kinds.value(key);
            // The key stays out of the object, so tagFromJson() settles the value. Empty text is
            // inserted as it is.
            if (kind != Kind::Text && field.trimmed().isEmpty())
                continue; // the key's default
            QString problem;
            switch (kind) {
            case Kind::Text:
                if (field.startsWith(QLatin1Char('\'')))
                    field.remove(0, 1);
                object.insert(key, field);
                break;
            case Kind::Integer: {
                double value = 0;
                if (readInteger(field, &value))
                    object.insert(key, value);
                else
                    problem = TagTexts::notInteger();
                break;
            }
            case Kind::Flag: {
                bool value = false;
                if (readFlag(field, &value))
                    object.insert(key, value);
                else
                    problem = TagTexts::notFlag();
                break;
            }
            case Kind::Decimal: {
                double value = 0;
                if (readDecimal(field, &value))
                    object.insert(key, value);
                else
                    problem = TagTexts::notNumber();
                break;
            }
            }
            // The remaining fields are still read after a bad one, so one attempt reports each bad
            // field of the row.
            if (!problem.isEmpty()) {
                errors->append(TagTexts::badField(record.line, key, field.trimmed(), problem));
                rowOk = false;
            }
        }
        if (!rowOk)
            continue;
        const tagIec104 tag = TagFiles::tagFromJson(object);
        // Tags are picked by name in the editor: a name must not repeat.
        if (!tag.name.isEmpty() && lineOfName.contains(tag.name)) {
            errors->append(TagTexts::nameRepeated(record.line, tag.name, lineOfName.value(tag.name)));
            continue;
        }
        // Tags without a name get past the test above, so an empty name may repeat.
        lineOfName.insert(tag.name, record.line);
        tags.append(tag);
    }
    // All or nothing: one bad row discards the good ones too, so the caller does not get part of a
    // file.
    if (!errors->isEmpty())
        return {};
    return tags;
}

namespace {
QString localPath(const QString &path)
{
    const QUrl url(path);
    return url.isLocalFile() ? url.toLocalFile() : path;
}
} // namespace

QString importCsvFile(Iec104TagList *list, const QString &path)
{
    const QString file = localPath(path);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return TagTexts::cannotOpenFile(file);
    const QByteArray csv = in.readAll();
    in.close();
    QStringList errors;
    const QList<tagIec104> tags = tagsFromCsv(csv, &errors);
    if (!errors.isEmpty()) {
        QStringList shown = errors.mid(0, maxShownErrors);
        if (errors.size() > maxShownErrors)
            shown.append(TagTexts::moreErrors(errors.size() - maxShownErrors));
        return TagTexts::notImported(shown.join(QLatin1Char('\n')));
    }
    // The list is touched only after the whole file has been read without errors.
    TagFiles::selectTags(list, tags);
    return QString();
}

QString exportCsvFile(const Iec104TagList *list, const QString &path)
{
    const QString file = localPath(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed export
    // leaves an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return TagTexts::cannotWriteFile(file);
    out.write(tagsToCsv(TagFiles::allTags(list)));
    // commit() also fails after an earlier write error, so this one test covers the write() above.
    if (!out.commit())
        return TagTexts::cannotWriteFile(file);
    return QString();
}

} // namespace TagCsv
