/*
 * Builds the folder paths for configuration, IO and logs, relative to the process's working
 * directory, and creates missing folders on the way.
 */
#include "paths.h"

#include <QDate>
#include <QDir>

namespace {
void ensureDir(const QString &path)
{
    QDir here;
    if (!here.exists(path))
        here.mkdir(path);
}
} // namespace

QString configDirPath()
{
    ensureDir(QStringLiteral("Config"));
    return QStringLiteral("Config/");
}

QString ioDirPath()
{
    ensureDir(QStringLiteral("IO"));
    return QStringLiteral("IO/");
}

QString logsDayDirPath()
{
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    // mkdir makes a single level, so "Logs" has to exist before the day folder, and the day folder
    // before any subfolder.
    ensureDir(QStringLiteral("Logs"));
    const QString path = QStringLiteral("Logs/") + day;
    ensureDir(path);
    return path;
}

QString logsSubDirPath(const QString &name)
{
    const QString day = logsDayDirPath();
    const QString path = day + QLatin1Char('/') + name;
    QDir here;
    if (here.exists(path))
        return path;
    if (QDir(day).mkdir(name))
        return path;
    return QString();
}
