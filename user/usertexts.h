#pragma once
// The texts the user link sends to the client program and shows the
// operator, in one place. They are compared word for word by the client
// and by tests: change none of them lightly.

#include <QString>

namespace UserTexts {

// Answer to a login with a wrong login or password (or an empty login).
inline QString wrongLogin()
{
    return QStringLiteral("Неверный логин или пароль");
}

// Answer to a login with an account that is online already.
inline QString alreadyConnected(const QString &login)
{
    return QStringLiteral("Пользователь ") + login + QStringLiteral(" уже подключен к серверу");
}

// Answer to an object list request without a valid confirmation word.
inline QString listObjectsError()
{
    return QStringLiteral("Ошибка данных при запросе объектов");
}

// addUser's answer when the login is taken.
inline QString loginTaken()
{
    return QStringLiteral("Пользователь с данным логином уже существует");
}

} // namespace UserTexts
