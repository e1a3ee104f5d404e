/*
 * Builds the operator's Russian messages from fixed templates and the values passed in. The
 * functions hold no state, and being inline they can be included from several source files. Some
 * return a whole message, others only a fragment without a line number, worded to be completed by
 * lineProblem or badField.
 */
#pragma once
// The texts the tag-file and CSV units answer the tag editor with, in one
// place.

#include <QString>

namespace TagTexts {

// Tag files.
inline QString cannotCreateFile(const QString &path)
{
    return QStringLiteral("Не удалось создать файл с именем ") + path;
}
inline QString fileExists(const QString &path)
{
    return QStringLiteral("Файл с именем ") + path + QStringLiteral(" уже создан");
}

// CSV import and export.
inline QString textAfterClosingQuote()
{
    return QStringLiteral("текст после закрывающей кавычки");
}
inline QString quoteNotClosed()
{
    return QStringLiteral("кавычка не закрыта до конца файла");
}
// The words a flag column takes besides true/false and 1/0.
inline QString trueWord()
{
    return QStringLiteral("истина");
}
inline QString falseWord()
{
    return QStringLiteral("ложь");
}
inline QString notUtf8()
{
    return QStringLiteral("Файл не в кодировке UTF-8");
}
inline QString noHeader()
{
    return QStringLiteral("Строка 1: нет строки заголовка с ключами тегов");
}
inline QString lineProblem(int line, const QString &problem)
{
    // The text is put in last, so a percent sign with a digit inside it is not taken for a place
    // marker.
    return QStringLiteral("Строка %1: %2").arg(line).arg(problem);
}
inline QString unknownColumn(int line, const QString &key)
{
    return QStringLiteral("Строка %1: неизвестный столбец «%2»").arg(line).arg(key);
}
inline QString columnTwice(int line, const QString &key)
{
    return QStringLiteral("Строка %1: столбец «%2» указан дважды").arg(line).arg(key);
}
inline QString fieldCount(int line, int fields, int headerFields)
{
    return QStringLiteral("Строка %1: полей %2, а в заголовке %3").arg(line).arg(fields).arg(headerFields);
}
inline QString notInteger()
{
    return QStringLiteral("не целое число");
}
inline QString notFlag()
{
    return QStringLiteral("не true или false");
}
inline QString notNumber()
{
    return QStringLiteral("не число");
}
inline QString badField(int line, const QString &key, const QString &field, const QString &problem)
{
    // The three texts go in with one arg() call, which replaces them in a single pass: a field
    // holding "%4" is shown as typed and does not swallow the problem text.
    return QStringLiteral("Строка %1, столбец «%2»: «%3» %4").arg(line).arg(key, field, problem);
}
inline QString nameRepeated(int line, const QString &name, int firstLine)
{
    return QStringLiteral("Строка %1: тег «%2» уже есть в строке %3").arg(line).arg(name).arg(firstLine);
}
inline QString cannotOpenFile(const QString &file)
{
    return QStringLiteral("Не удалось открыть файл ") + file;
}
inline QString moreErrors(int count)
{
    // The count is that of the errors left out, not of all errors.
    return QStringLiteral("… и ещё ошибок: %1").arg(count);
}
inline QString notImported(const QString &errors)
{
    // The heading ends in a line break, so the errors begin on a line of their own.
    return QStringLiteral("Теги не загружены, в файле ошибки:\n") + errors;
}
inline QString cannotWriteFile(const QString &file)
{
    return QStringLiteral("Не удалось записать файл ") + file;
}

} // namespace TagTexts
