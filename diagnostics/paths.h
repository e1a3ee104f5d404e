#pragma once
// The working folders, relative to the process's working directory. Each
// function creates its folder when it is missing, on every call.

#include <QString>

QString configDirPath();                     // "Config/"
QString ioDirPath();                         // "IO/"
QString logsDayDirPath();                    // "Logs/yyyy_MM_dd" (no trailing slash)
QString logsSubDirPath(const QString &name); // "Logs/yyyy_MM_dd/<name>" or "" on failure
