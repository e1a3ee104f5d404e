#pragma once
// Access to the IEC 104 tags carried by an object row (BrumoObjItem's
// obj_tagsIec104). Interim: while the row record has no tag field yet, rows
// carry no tags and these read as empty and store nothing.

#include "brumoobjitem.h"
#include "tagiec104.h"

#include <QList>

#include <type_traits>
#include <utility>

namespace ObjRowTags {

template <typename Row, typename = void> struct Access
{
    static constexpr bool available = false;
    static QList<tagIec104> get(const Row &) { return QList<tagIec104>(); }
    static void set(Row &, const QList<tagIec104> &) {}
};

template <typename Row> struct Access<Row, std::void_t<decltype(std::declval<Row &>().obj_tagsIec104)>>
{
    static constexpr bool available = true;
    static QList<tagIec104> get(const Row &row) { return QList<tagIec104>(row.obj_tagsIec104); }
    static void set(Row &row, const QList<tagIec104> &tags) { row.obj_tagsIec104 = tags; }
};

} // namespace ObjRowTags

// True when object rows carry their tags.
constexpr bool objRowHasTags = ObjRowTags::Access<BrumoObjItem>::available;

inline QList<tagIec104> rowTags(const BrumoObjItem &row)
{
    return ObjRowTags::Access<BrumoObjItem>::get(row);
}

inline void setRowTags(BrumoObjItem &row, const QList<tagIec104> &tags)
{
    ObjRowTags::Access<BrumoObjItem>::set(row, tags);
}
