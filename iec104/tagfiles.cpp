/*
 * Converts tags to and from JSON, loads and saves them as files under ioDirPath(), and edits a tag
 * list by name. Loading goes from bytes to a parsed array, through tagFromJson, to one
 * push_back_item per tag; saving goes back through allTags and tagsToJsonArray. The functions
 * share no changing state of their own: they work on the list passed in, and only through its own
 * methods. The editing operations find a row by a linear search for its name and act on the first
 * match.
 */
#include "tagfiles.h"

#include "iec104taglist.h"
#include "jsontext.h"
#include "paths.h"
#include "tagtexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace TagFiles {

namespace {
const QString kExtension = QStringLiteral(".io");

// An integral JSON number, else 0.
qint32 integerOrZero(const QJsonValue &value)
{
    // A number written as a string, such as "5", is not converted; it gives 0 like a missing key.
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined in C++. Negating the "in range" test also turns away NaN, for which both
    // comparisons are false.
    if (!(d >= double(std::numeric_limits<qint32>::min()) && d <= double(std::numeric_limits<qint32>::max())))
        return 0;
    // A fraction is refused, not rounded: 2.5 gives 0, not 2.
    if (std::floor(d) != d)
        return 0;
    return qint32(d);
}

void setAllUsed(Iec104TagList *list)
{
    // Tags already in use are skipped, so setItem is called just for rows that really change.
    for (int i = 0; i < list->size(); ++i) {
        tagIec104 tag = list->itemAt(i);
        if (!tag.use) {
            tag.use = true;
            list->setItem(i, tag);
        }
    }
}

int indexOfName(const Iec104TagList *list, const QString &name)
{
    // The comparison is case-sensitive; when a name occurs twice, the row nearer the start wins.
    const QVector<tagIec104> items = list->items();
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).name == name)
            return i;
    }
    return -1;
}

// Moves the tag at from to to, shifting the rows between through setItem so
// every changed row is announced and none is inserted or removed.
void moveWithin(Iec104TagList *list, int from, int to)
{
    // The copy is needed because the first shift overwrites row from. With A B C, from 0 and to 2,
    // the rows become B B C, then B C C, and the last write gives B C A.
    const tagIec104 saved = list->itemAt(from);
    if (to > from) {
        for (int k = from; k < to; ++k)
            list->setItem(k, list->itemAt(k + 1));
    } else if (to < from) {
        // Moving up runs backwards, so each row is read before it is overwritten.
        for (int k = from; k > to; --k)
            list->setItem(k, list->itemAt(k - 1));
    }
    list->setItem(to, saved);
}
} // namespace

QJsonObject tagToJson(const tagIec104 &tag)
{
    // The quality is not written; tagFromJson derives it anew from the use flag.
    QJsonObject o;
    o.insert(QStringLiteral("tags"), tag.name);
    o.insert(QStringLiteral("addrDevModbusRTU"), tag.addrDevModbusRTU);
    o.insert(QStringLiteral("addrModbusRTU"), tag.addrModbusRTU);
    o.insert(QStringLiteral("typeValueModbusRTU"), tag.typeModbusRTU);
    o.insert(QStringLiteral("fixPointOrBit"), tag.fixPointOrBit);
    o.insert(QStringLiteral("addrIec104"), tag.addrIec104);
    o.insert(QStringLiteral("typeTagIec104"), tag.typeIec104);
    o.insert(QStringLiteral("useSpont"), tag.useSpont);
    o.insert(QStringLiteral("useTag"), tag.use);
    // Optional keys, written only when set, so older files stay as they were.
    if (tag.timeTag)
        o.insert(QStringLiteral("timeTagIec104"), true);
    if (tag.group != 0)
        o.insert(QStringLiteral("groupIec104"), tag.group);
    // The Modbus profile keys are written only when they differ from their
    // defaults, so a tag of the plain profile keeps the nine keys.
    if (tag.functionModbusRTU != FunctionModbusDefault)
        o.insert(QStringLiteral("functionModbusRTU"), tag.functionModbusRTU);
    if (tag.lowWordFirst)
        o.insert(QStringLiteral("lowWordFirst"), true);
    // An exact comparison is enough: 1.0 here and 0.0 for the offset are the values tagFromJson
    // uses for a missing key, so leaving the key out loses nothing.
    if (tag.multiplier != 1.0)
        o.insert(QStringLiteral("multiplier"), tag.multiplier);
    if (tag.offset != 0.0)
        o.insert(QStringLiteral("offset"), tag.offset);
    return o;
}

tagIec104 tagFromJson(const QJsonObject &o)
{
    tagIec104 tag;
    tag.name = o.value(QStringLiteral("tags")).toString();
    // Only a missing key gives device address 1. A key that is there but not a whole number gives
    // 0.
    const QJsonValue dev = o.value(QStringLiteral("addrDevModbusRTU"));
    tag.addrDevModbusRTU = dev.isUndefined() ? 1 : integerOrZero(dev);
    tag.addrModbusRTU = integerOrZero(o.value(QStringLiteral("addrModbusRTU")));
    tag.typeModbusRTU = integerOrZero(o.value(QStringLiteral("typeValueModbusRTU")));
    tag.fixPointOrBit = integerOrZero(o.value(QStringLiteral("fixPointOrBit")));
    tag.addrIec104 = integerOrZero(o.value(QStringLiteral("addrIec104")));
    tag.typeIec104 = integerOrZero(o.value(QStringLiteral("typeTagIec104")));
    tag.useSpont = o.value(QStringLiteral("useSpont")).toBool(false);
    // A missing key means used, but a key of another type, such as the number 1, reads as not
    // used.
    const QJsonValue use = o.value(QStringLiteral("useTag"));
    tag.use = use.isUndefined() ? true : use.toBool(false);
    tag.timeTag = o.value(QStringLiteral("timeTagIec104")).toBool(false);
    const qint32 group = integerOrZero(o.value(QStringLiteral("groupIec104")));
    tag.group = group >= 1 && group <= 16 ? group : 0; // outside 1..16: in no group
    tag.functionModbusRTU = integerOrZero(o.value(QStringLiteral("functionModbusRTU")));
    tag.lowWordFirst = o.value(QStringLiteral("lowWordFirst")).toBool(false);
    tag.multiplier = o.value(QStringLiteral("multiplier")).toDouble(1.0);
    tag.offset = o.value(QStringLiteral("offset")).toDouble(0.0);
    // A value that is not finite falls back to the same default as a missing key.
    if (!std::isfinite(tag.multiplier))
        tag.multiplier = 1.0;
    if (!std::isfinite(tag.offset))
        tag.offset = 0.0;
    // Must come after tag.use is read, since the starting quality depends on it.
    tag.quality = tagIec104::initialQuality(tag.use);
    return tag;
}

QJsonArray tagsToJsonArray(const QList<tagIec104> &tags)
{
    QJsonArray array;
    for (const tagIec104 &tag : tags)
        array.append(tagToJson(tag));
    return array;
}

QList<tagIec104> tagsFromJsonArray(const QJsonArray &array)
{
    QList<tagIec104> tags;
    for (const QJsonValue &v : array)
        tags.append(tagFromJson(v.toObject()));
    return tags;
}

bool isPlainFileName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QStringList listTagFiles(const QString &addFirstText)
{
    QStringList names;
    // A relative path, so it is looked up in the process's working directory.
    const QDir dir(QStringLiteral("IO")); // not created here
    if (dir.exists()) {
        const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        for (const QString &entry : entries) {
            // "a.io" is listed (found at 1, and 4 - 3 = 1), while "a.io.io" is not (found at 1,
            // but 7 - 3 = 4). The test for at >= 0 is needed for two-character names: there
            // indexOf gives -1 and 2 - 3 is -1 too.
            const int at = entry.indexOf(kExtension);
            if (at >= 0 && at == entry.size() - kExtension.size())
                names.append(entry);
        }
    }
    // Put in after the sorted names are collected, so it stays first whatever its spelling.
    if (!addFirstText.isEmpty())
        names.prepend(addFirstText);
    return names;
}

QString createTagFile(const QString &nameFile)
{
    const QString path = ioDirPath() + nameFile + kExtension;
    if (!isPlainFileName(nameFile))
        return TagTexts::cannotCreateFile(path);
    // A folder of that name counts as existing too.
    if (QFileInfo::exists(path))
        return TagTexts::fileExists(path);
    // NewOnly makes the open fail if the file has appeared since the check above, so existing
    // contents are never truncated. Success is then judged by whether a regular file is there.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
    if (QFileInfo(path).isFile())
        return QString();
    return TagTexts::cannotCreateFile(path);
}

void selectTagFile(Iec104TagList *list, const QString &nameFile)
{
    // Cleared before any check, so every early return leaves an empty list and not the tags of the
    // file shown before.
    list->remove_all();
    if (!isPlainFileName(nameFile))
        return;
    QFile file(ioDirPath() + nameFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonDocument doc = parseJsonText(bytes);
    // Valid JSON of another shape, such as a single object, also ends with an empty list.
    if (!doc.isArray())
        return;
    for (const tagIec104 &tag : tagsFromJsonArray(doc.array()))
        list->push_back_item(tag);
}

void selectTags(Iec104TagList *list, const QList<tagIec104> &tags)
{
    list->remove_all();
    for (const tagIec104 &tag : tags)
        list->push_back_item(tag);
}

bool saveTagFile(Iec104TagList *list, const QString &nameFile)
{
    if (!isPlainFileName(nameFile))
        return false;
    // Written to a temporary file and renamed at commit, so a failed write
    // leaves the old contents in place.
    QSaveFile file(ioDirPath() + nameFile);
    // Opened before the list is touched, so a refused name or a failed open leaves the use flags
    // as they were.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Has to run before the tags are turned into JSON, or the file would hold the old flags. A
    // commit that fails afterwards does not undo it.
    setAllUsed(list);
    file.write(QJsonDocument(tagsToJsonArray(allTags(list))).toJson(QJsonDocument::Indented));
    // commit() also fails after an earlier write error, so the result of write() needs no check of
    // its own.
    return file.commit();
}

void deleteTagFile(const QString &nameFile)
{
    if (!isPlainFileName(nameFile))
        return;
    QFile::remove(ioDirPath() + nameFile);
}

QList<tagIec104> allTags(const Iec104TagList *list)
{
    // Held in a local so that both iterators below belong to the same container.
    const QVector<tagIec104> items = list->items();
    return QList<tagIec104>(items.cbegin(), items.cend());
}

QStringList allTagNames(const Iec104TagList *list)
{
    QStringList names;
    for (const tagIec104 &tag : list->items())
        names.append(tag.name);
    return names;
}

bool addTag(Iec104TagList *list, const QString &nameTag)
{
    // Refusing a name already present matters because the other operations find tags by name
    // alone.
    if (nameTag.isEmpty() || indexOfName(list, nameTag) >= 0)
        return false;
    // All fields but the name keep the defaults of tagIec104.
    tagIec104 tag;
    tag.name = nameTag;
    list->push_back_item(tag);
    return true;
}

bool moveTag(Iec104TagList *list, int modeMove, const QString &nameMoveTag, const QString &nameTagForMove)
{
    // The unsigned cast lets one comparison catch negative modes as well: -1 becomes 4294967295.
    if (quint32(modeMove) > 2)
        return false;
    const int i = indexOfName(list, nameMoveTag);
    if (i < 0)
        return false;
    int target = i;
    if (modeMove == 0) {
        target = 0;
    } else if (modeMove == 1) {
        target = list->size() - 1;
    } else {
        const int j = indexOfName(list, nameTagForMove);
        if (j < 0)
            return false;
        // Taking the tag out shifts the rows behind it up by one, so the target depends on the
        // direction. In A B C D, moving A (0) after C (2) gives target 2 and B C A D; moving D (3)
        // after A (0) gives target 1 and A D B C.
        target = i > j ? j + 1 : j; // i == j stays
    }
    moveWithin(list, i, target);
    return true;
}

bool delTag(Iec104TagList *list, const QString &nameTag)
{
    if (nameTag.isEmpty())
        return false;
    const int i = indexOfName(list, nameTag);
    if (i < 0)
        return false;
    // Removes one row; a later row of the same name stays.
    list->remove_item(i);
    return true;
}

void useAllTags(Iec104TagList *list)
{
    setAllUsed(list);
}

} // namespace TagFiles
