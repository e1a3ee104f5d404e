#pragma once
// Records of the user link: one registered connection, one outgoing message.

#include <QByteArray>
#include <QString>

// One registered user connection (one WebSocket).
struct structUserSocket
{
    int id = -1;            // socket id given by WebServer
    QString login;          // empty until a login succeeds on this connection
    quint32 publicA = 0;    // exponent offered to the client ("public_a")
    quint32 publicB = 0;    // modulus offered to the client ("public_b")
    quint32 privateExp = 0; // exponent kept by the server
    quint32 privateMod = 0; // modulus kept by the server, equal to publicB
    QByteArray key;         // session key; empty until the client's key reply
};

// One complete message waiting to be handed to WebServer.
struct structSendDataUser
{
    int id = -1;
    QString login;
    QByteArray data;
};
