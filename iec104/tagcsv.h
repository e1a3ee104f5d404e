#pragma once
// Tag lists as CSV, for preparing many tags in a spreadsheet: a header row of
// the tag file's JSON keys, one tag per row, UTF-8.
//
// Writing: a byte-order mark (so spreadsheets take the text as UTF-8), ";"
// between fields, CRLF at line ends, decimals with a comma (as spreadsheets of
// a Russian locale write them); fields quoted per RFC 4180 when they hold the
// delimiter, a quote or a line break. A tag name that a spreadsheet would take
// for a formula (first character =, +, -, @, tab or CR) or that begins with an
// apostrophe gets one apostrophe in front; reading takes one away again, so
// every name survives the round trip.
//
// Reading: an optional byte-order mark; the delimiter is ";" or ",", whichever
// occurs more often outside quotes in the header row (";" on a tie); quoted
// fields per RFC 4180 (doubled quotes, delimiters and line breaks inside).
// Columns may come in any order and any may be missing (the key's default
// applies, as in a tag file); an empty field also gives the default. Integers
// are decimal or hexadecimal with "0x"; decimals take a point or a comma;
// flags are true/false, 1/0 or истина/ложь. Rows whose fields are all empty
// are skipped. A row that cannot be read is reported with its line number,
// and then no tag is returned at all.

#include "tagiec104.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

class Iec104TagList;

namespace TagCsv {

// The JSON keys in the order of the written header.
QStringList columns();

QByteArray tagsToCsv(const QList<tagIec104> &tags);

// The tags of a CSV document, in row order; on any error an empty list and
// errors holding one message per problem ("Строка N: ...").
QList<tagIec104> tagsFromCsv(const QByteArray &csv, QStringList *errors);

// The editor's operations. A path may be a local path or a file URL (what a
// file dialog gives). Import replaces the list's tags by those of the file
// and returns an empty string, or leaves the list as it is and returns the
// operator's message (at most maxShownErrors lines of problems). Export
// writes the list's tags; empty on success, else the message.
constexpr int maxShownErrors = 20;
QString importCsvFile(Iec104TagList *list, const QString &path);
QString exportCsvFile(const Iec104TagList *list, const QString &path);

} // namespace TagCsv
