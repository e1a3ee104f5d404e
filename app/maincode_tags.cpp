/*
 * Works on IEC 104 tags through one shared working list, mListIecTag, which the TagFiles and
 * TagCsv helpers are given to fill, change or read. Selecting a source comes first, since saving
 * and comparing use whatever the list then holds. With io_file set, a name means a tag file;
 * otherwise it means an object row in mListObjectOffline.
 */
#include "maincode.h"

#include "tagcsv.h"
#include "tagfiles.h"

QStringList MainCode::qml_getListFilesTagsIec104_io()
{
    return TagFiles::listTagFiles();
}

QStringList MainCode::qml_getListFilesTagsIec104_io(const QString &addFirstText)
{
    return TagFiles::listTagFiles(addFirstText);
}

QStringList MainCode::qml_getAllTagIec104()
{
    return TagFiles::allTagNames(&mListIecTag);
}

QString MainCode::qml_createFileTagsIec104(const QString &nameFile)
{
    return TagFiles::createTagFile(nameFile);
}

void MainCode::qml_setCurFileTagsIec104(const QString &nameFile, bool io_file)
{
    if (io_file) {
        TagFiles::selectTagFile(&mListIecTag, nameFile);
        return;
    }
    const int index = mListObjectOffline.indexOfRowNamed(nameFile);
    // An unknown name gives index -1, so an empty list is passed and itemAt is not reached.
    TagFiles::selectTags(&mListIecTag,
                         index < 0 ? QList<tagIec104>() : mListObjectOffline.itemAt(index).obj_tagsIec104);
}

void MainCode::qml_saveFileTagsIec104(const QString &nameFile, bool io_file)
{
    if (io_file) {
        TagFiles::saveTagFile(&mListIecTag, nameFile);
        return;
    }
    const int index = mListObjectOffline.indexOfRowNamed(nameFile);
    if (index < 0)
        return;
    // The row is edited as a copy, so the new tags reach the list only through setItemAt.
    BrumoObjItem row = mListObjectOffline.itemAt(index);
    row.obj_tagsIec104 = TagFiles::allTags(&mListIecTag);
    mListObjectOffline.setItemAt(index, row);
}

bool MainCode::qml_tagsUnsaved(const QString &nameFile, bool io_file)
{
    if (nameFile.isEmpty())
        return false;
    const QList<tagIec104> shown = TagFiles::allTags(&mListIecTag);
    if (io_file) {
        // The file is loaded into a separate list, so the check leaves the edits in mListIecTag
        // alone.
        Iec104TagList stored;
        TagFiles::selectTagFile(&stored, nameFile);
        return TagFiles::allTags(&stored) != shown;
    }
    const int index = mListObjectOffline.indexOfRowNamed(nameFile);
    // A name without a row counts as nothing unsaved. Lists compare position by position, so a
    // changed order also counts as unsaved.
    return index >= 0 && mListObjectOffline.itemAt(index).obj_tagsIec104 != shown;
}

void MainCode::qml_delFileTagsIec104(const QString &nameFile)
{
    TagFiles::deleteTagFile(nameFile);
}

void MainCode::qml_useAllTagsIec104()
{
    TagFiles::useAllTags(&mListIecTag);
}

bool MainCode::qml_addTag(const QString &nameTag)
{
    return TagFiles::addTag(&mListIecTag, nameTag);
}

bool MainCode::qml_moveTag(int modeMove, const QString &nameMoveTag, const QString &nameTagForMove)
{
    return TagFiles::moveTag(&mListIecTag, modeMove, nameMoveTag, nameTagForMove);
}

bool MainCode::qml_delTag(const QString &nameTag)
{
    return TagFiles::delTag(&mListIecTag, nameTag);
}

QString MainCode::qml_importCsvTagsIec104(const QString &path)
{
    return TagCsv::importCsvFile(&mListIecTag, path);
}

QString MainCode::qml_exportCsvTagsIec104(const QString &path)
{
    return TagCsv::exportCsvFile(&mListIecTag, path);
}
