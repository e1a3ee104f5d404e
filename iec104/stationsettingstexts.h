/*
 * Builds the Russian sentences that StationSettings::check() and readTls() return as their result,
 * one function for each problem. Those callers signal success with an empty string, so a text here
 * must not be empty. The limits are written out as numbers and repeat the constants of
 * stationsettings.h, so a changed range has to be changed in both places.
 */
#pragma once
// The texts the check of an object's IEC 104 settings answers with (the
// Settings view shows them, the event log gets them after "Error IEC 104
// settings. Object = …; "), in one place.

#include <QString>

namespace StationSettingsTexts {

inline QString badCommonAddress()
{
    return QStringLiteral("Общий адрес ASDU должен быть от 1 до 65534");
}
inline QString badK()
{
    return QStringLiteral("k должно быть от 1 до 32767");
}
inline QString badW()
{
    return QStringLiteral("w должно быть от 1 до 32767");
}
// Exactly two thirds is still allowed: k = 12 with w = 8 passes the check.
inline QString wAboveTwoThirdsOfK()
{
    return QStringLiteral("w не должно превышать 2/3 k");
}
inline QString badT1()
{
    return QStringLiteral("t1 должно быть от 1 до 255 с");
}
inline QString badT2()
{
    return QStringLiteral("t2 должно быть от 1 до 255 с");
}
inline QString t2NotBelowT1()
{
    return QStringLiteral("t2 должно быть меньше t1");
}
inline QString badT3()
{
    return QStringLiteral("t3 должно быть от 1 до 172800 с");
}
// The quotes are added here, unlike in the file messages below. A JSON entry that was not a string
// arrives as empty text and shows as "".
inline QString notAddressOrNetwork(const QString &master)
{
    return QStringLiteral("Не адрес и не сеть: \"") + master + QLatin1Char('"');
}
// group: counted from 1.
inline QString emptyRedundancyGroup(int group)
{
    return QStringLiteral("Группа резервирования %1 пуста").arg(group);
}

// TLS: quotedPath is the file as the operator wrote it, in quotes.
inline QString tlsNeedsAllThree()
{
    return QStringLiteral("Для TLS нужны все три файла: сертификат станции, её закрытый ключ и сертификаты "
                          "центров сертификации");
}
inline QString tlsPathNotText()
{
    // Answers the NUL mark that fromJson() puts in place of a path that is not a string.
    return QStringLiteral("Путь к файлу TLS должен быть текстом");
}
inline QString cannotReadFile(const QString &quotedPath)
{
    // The path arrives with its quotes already on, so none are added here.
    return QStringLiteral("Не удалось прочитать файл ") + quotedPath;
}
inline QString tlsUnavailable()
{
    return QStringLiteral("TLS недоступен: нет библиотеки OpenSSL");
}
inline QString noPemCertificate(const QString &quotedPath)
{
    return QStringLiteral("В файле ") + quotedPath + QStringLiteral(" нет сертификата в формате PEM");
}
inline QString noPemPrivateKey(const QString &quotedPath)
{
    return QStringLiteral("В файле ") + quotedPath + QStringLiteral(" нет закрытого ключа в формате PEM");
}
inline QString encryptedPrivateKey(const QString &quotedPath)
{
    return QStringLiteral("Закрытый ключ в файле ") + quotedPath +
           QStringLiteral(" зашифрован; поддерживаются только незашифрованные ключи");
}
inline QString keyNotOfCertificate()
{
    // Names no file, because either of the two could be the wrong one.
    return QStringLiteral("Закрытый ключ не соответствует сертификату станции");
}
inline QString certificateNotYetValid(const QString &since)
{
    return QStringLiteral("Сертификат станции действует только с ") + since;
}
inline QString certificateExpired(const QString &on)
{
    return QStringLiteral("Срок действия сертификата станции истёк ") + on;
}
inline QString noPemCaCertificates(const QString &quotedPath)
{
    return QStringLiteral("В файле ") + quotedPath +
           QStringLiteral(" нет сертификатов центров сертификации в формате PEM");
}

} // namespace StationSettingsTexts
