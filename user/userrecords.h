#pragma once
// Records of the user link: one registered connection, one outgoing message.

#include <QByteArray>
#include <QList>
#include <QString>

// One registered user connection (one WebSocket).
struct structUserSocket
{
    int id = -1;                     // socket id given by WebServer
    quint64 serial = 0;              // unique per registration (ids are reused)
    QString login;                   // empty until a login succeeds on this connection
    quint32 publicA = 0;             // exponent offered to the client ("public_a")
    quint32 publicB = 0;             // modulus offered to the client ("public_b")
    quint32 privateExp = 0;          // exponent kept by the server
    quint32 privateMod = 0;          // modulus kept by the server, equal to publicB
    QByteArray key;                  // session key; empty until the client's key reply
    QString peerAddress;             // the client's address, for the login throttle
    QList<QByteArray> delayedLogins; // "getLogin" data held back by the throttle
    bool closing = false;            // closed by the server; what it sends is ignored
};

// One complete message waiting to be handed to WebServer.
struct structSendDataUser
{
    int id = -1;
    QString login;
    QByteArray data;
};

// Failed logins from one address: after freeAttempts consecutive ones, each
// further "getLogin" from that address is answered after a delay that starts
// at firstDelayMs and doubles up to maxDelayMs; a success resets it. At most
// maxDelayedLogins wait per connection, more are dropped. Failures are
// reported at most once per reportIntervalMs per address. Tests shorten the
// times.
struct structLoginThrottle
{
    int freeAttempts = 5;
    int firstDelayMs = 1000;
    int maxDelayMs = 60000;
    int maxDelayedLogins = 8;
    int reportIntervalMs = 60000;
    int closeGraceMs = 2000; // a peer that does not answer the server's close is cut after this
};
