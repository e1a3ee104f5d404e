// Lists of texts for tables of expected values in the folders built with
// QT_NO_CAST_FROM_ASCII: strings({"a", "б"}) is the QStringList of those
// UTF-8 literals.
#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

inline QStringList strings(std::initializer_list<const char *> utf8)
{
    QStringList out;
    for (const char *text : utf8)
        out << QString::fromUtf8(text);
    return out;
}
