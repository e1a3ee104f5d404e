#pragma once
// What IdentificationUser runs on besides its own records: the connections
// below it (UserLinkTransport) and time (UserLinkClock).
//
// In the server, WebServer is the transport (its WebSocket connections by id)
// and WallClock is the clock (a monotonic timer, Qt's single-shot timers and
// the calendar). A harness that drives the link without sockets or threads
// puts in its own of both, feeds IdentificationUser's message entry points
// and runs its send step itself.

#include <QByteArray>
#include <QElapsedTimer>
#include <functional>

class QObject;
class QString;

struct structWriteData
{
    int id = -1;     // socket id
    QByteArray data; // one whole binary message
};

class UserLinkTransport
{
    Q_DISABLE_COPY_MOVE(UserLinkTransport)

public:
    UserLinkTransport() = default;
    virtual ~UserLinkTransport() = default;

    // Queues one whole binary message for connection id; dropped when that
    // connection has gone.
    virtual void writeData(const structWriteData &item) = 0;
    // Closes connection id at once; its end is reported afterwards
    // (IdentificationUser::connectionGone).
    virtual void deleteSocket(int id) = 0;
    // Closes connection id with a close frame (policy violation, reason
    // given); nothing when it has gone.
    virtual void closeSocket(int id, const QString &reason) = 0;
    // The most messages one connection may have waiting to be sent.
    virtual int outgoingMessageLimit() const = 0;
};

class UserLinkClock
{
    Q_DISABLE_COPY_MOVE(UserLinkClock)

public:
    UserLinkClock() = default;
    virtual ~UserLinkClock() = default;

    // Milliseconds on a monotonic clock.
    virtual qint64 elapsedMs() const = 0;
    // Runs callback once, in context's thread, delayMs from now; never once
    // context is gone.
    virtual void singleShot(int delayMs, QObject *context, std::function<void()> callback) = 0;
    // The seed of a new connection's key pair.
    virtual quint32 keySeed() const = 0;
};

// The server's clock: elapsed time since construction, QTimer, and the
// calendar time in whole seconds as the key seed.
class WallClock final : public UserLinkClock
{
public:
    WallClock() { mElapsed.start(); }
    qint64 elapsedMs() const override { return mElapsed.elapsed(); }
    void singleShot(int delayMs, QObject *context, std::function<void()> callback) override;
    quint32 keySeed() const override;

private:
    QElapsedTimer mElapsed;
};
