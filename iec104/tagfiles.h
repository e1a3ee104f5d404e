#pragma once
// Tag files and the tag-editing operations behind the IEC 104 tag editor.
//
// A tag file is a UTF-8 JSON array of tag objects in the folder "IO", named
// <name>.io. The same tag object forms the object's tag list in the Objects
// file. The operations below work on the editor's tag list; MainCode forwards
// its qml_ operations to them and, for an object's tags, finds the object row
// itself and hands its tags in or takes the list's tags out.

#include "tagiec104.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class Iec104TagList;

namespace TagFiles {

// ---------------------------------------------------------------- JSON form
QJsonObject tagToJson(const tagIec104 &tag);
// Missing or mistyped keys give the defaults of the tag file format; the
// run-time fields start over (quality 0x80 when used, 0x10 otherwise).
tagIec104 tagFromJson(const QJsonObject &object);
QJsonArray tagsToJsonArray(const QList<tagIec104> &tags);
// Every element in order; an element that is not an object reads as an empty
// object.
QList<tagIec104> tagsFromJsonArray(const QJsonArray &array);

// A name an operator gives for a file in "IO": no path separator, not "." or
// "..", so that the file always lands in "IO".
bool isPlainFileName(const QString &name);

// ---------------------------------------------------------------- files
// Names of the files in "IO" ending in ".io" (first occurrence of ".io" at
// the end), sorted by name ignoring case; folders are not listed. The folder
// is not created. A non-empty addFirstText is put in front.
QStringList listTagFiles(const QString &addFirstText = QString());
// Creates an empty file "IO/<nameFile>.io". Empty on success, else the
// operator's message.
QString createTagFile(const QString &nameFile);
// Replaces the list's tags by those of the file "IO/<nameFile>" (extension
// included); a file that cannot be read or parsed leaves the list empty.
void selectTagFile(Iec104TagList *list, const QString &nameFile);
// Replaces the list's tags by copies of tags (an object's tags; an empty
// list when the object was not found).
void selectTags(Iec104TagList *list, const QList<tagIec104> &tags);
// Writes the list to "IO/<nameFile>" (extension included). When the file
// opens, every unused tag is first set used through the list, so a tag file
// always holds used tags. Returns false when nothing was written.
bool saveTagFile(Iec104TagList *list, const QString &nameFile);
// Removes "IO/<nameFile>" (extension included).
void deleteTagFile(const QString &nameFile);

// ---------------------------------------------------------------- tags
QList<tagIec104> allTags(const Iec104TagList *list);
QStringList allTagNames(const Iec104TagList *list);
bool addTag(Iec104TagList *list, const QString &nameTag);
// modeMove: 0 to the start, 1 to the end, 2 directly after nameTagForMove.
bool moveTag(Iec104TagList *list, int modeMove, const QString &nameMoveTag, const QString &nameTagForMove);
bool delTag(Iec104TagList *list, const QString &nameTag);
void useAllTags(Iec104TagList *list);

} // namespace TagFiles
