#pragma once
// One row of the Logs view: a day ("dd.MM.yyyy", empty text) or one event
// line (time "hh:mm:ss.zzz" and the event text).

#include <QMetaType>
#include <QString>
#include <QVector>

struct LogsItem
{
    QString date;
    QString text;

    bool operator==(const LogsItem &other) const { return date == other.date && text == other.text; }
    bool operator!=(const LogsItem &other) const { return !(*this == other); }
    QString toString() const { return QStringLiteral("LogsItem(date=%1 text=%2)").arg(date, text); }
};

Q_DECLARE_METATYPE(LogsItem)
