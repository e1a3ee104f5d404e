// Tag files ("IO/<name>.io") and an object's tag list: JSON text -> tags.
// Property: tags read from any text write out and read back to the same
// configuration.
#include "fuzzcommon.h"
#include "jsontext.h"
#include "tagfiles.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // Read as the tag file reader reads a file.
    const QJsonDocument document = parseJsonText(bytes);
    QJsonArray array = document.array();
    if (document.isObject())
        array.append(document.object());
    const QList<tagIec104> tags = TagFiles::tagsFromJsonArray(array);
    FUZZ_CHECK(tags.size() == array.size());
    const QByteArray written = QJsonDocument(TagFiles::tagsToJsonArray(tags)).toJson();
    const QList<tagIec104> again = TagFiles::tagsFromJsonArray(parseJsonText(written).array());
    FUZZ_CHECK(sameTagConfiguration(tags, again));
    for (const tagIec104 &tag : tags)
        FUZZ_CHECK(tag.quality == tagIec104::initialQuality(tag.use));
    return 0;
}
