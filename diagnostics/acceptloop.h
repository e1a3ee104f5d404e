#pragma once
// A TCP listener and the loop that accepts on it, shared by every listener
// of the server (modems, users, IEC 104 stations, the health page). It owns
// its listening socket and a read notifier; each accepted connection, a
// non-blocking close-on-exec descriptor, goes to the handler at once, and
// the handler owns it from then on.
//
// When the system refuses to accept for want of resources (no descriptor
// left, no memory for the socket), the loop stops watching the socket: the
// connections wait in the system's queue, the thread sleeps, and the loop
// looks again after the retry delay, as long as the shortage lasts. The
// failure is reported once for each spell of them, which ends when a
// connection is accepted again.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

class AcceptLoop : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AcceptLoop)

public:
    using Handler = std::function<void(qintptr descriptor)>;

    // The accept queue asked for by default; the system caps it
    // (net.core.somaxconn).
    static constexpr int defaultBacklog = 128;
    // After a refusal, accepting starts again this much later.
    static constexpr int defaultRetryMs = 1000;

    explicit AcceptLoop(Handler handler, QObject *parent = nullptr);
    ~AcceptLoop() override;

    // Listens at the address and port (0: any free port). QHostAddress::Any
    // listens on IPv6 with IPv4 mapped where the system has IPv6, on IPv4
    // alone otherwise; an IPv6 address takes IPv6 only. False, with the
    // system's reason in errorString(), on failure. Accepting runs in the
    // thread of this object.
    bool listen(const QHostAddress &address, quint16 port, int backlog = defaultBacklog);
    // Stops listening; connections not yet accepted are refused by the system.
    void close();

    bool isListening() const { return mFd >= 0; }
    // The port listened on, or 0 when not listening.
    quint16 port() const;
    // Why listening, or the last accept, failed.
    const QString &errorString() const { return mError; }

    void setRetryMs(int ms) { mRetryMs = ms; }
    int retryMs() const { return mRetryMs; }
    // True while accepting waits for the retry delay.
    bool isPaused() const { return mRetry.isActive(); }

signals:
    // Accepting has stopped for a while (the reason as the system gives it);
    // emitted at the first refusal of a spell, not again until a connection
    // has been accepted since.
    void acceptFailed(const QString &reason);

private:
    void acceptAll();
    void pause(int error);
    void resume();

    Handler mHandler;
    int mFd = -1;
    QSocketNotifier *mNotifier = nullptr;
    QTimer mRetry;
    int mRetryMs = defaultRetryMs;
    bool mFailing = false; // a refusal reported, no connection accepted since
    QString mError;
};
