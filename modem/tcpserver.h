#pragma once
// The modem listener: accepts connections and gives each its own
// SocketThread. Destroying it ends every connection and returns only after
// all their threads have gone.

#include <QList>
#include <QMutex>
#include <QString>
#include <QTcpServer>

class SocketThread;

class TcpServer : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpServer)

public:
    explicit TcpServer(const QString &name, QObject *parent = nullptr);
    ~TcpServer() override;

    void setTcpPort(int port);
    // Listens on all local addresses at the port; false (and traced) on failure.
    bool StartServer();

    // The first listed connection with this descriptor that is not being
    // stopped, or null. Returns with mMutexAllSocketThread held either way:
    // always follow with UnlockMutex().
    SocketThread *LockMutexAndGetSocketOnDesc(qintptr descriptor);
    void UnlockMutex();
    void StopAndDelSocket(qintptr descriptor);

    const QString &name() const { return mName; }

signals:
    void newSocket(qintptr socketDesc);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void trace(const QString &text) const;

    QString mName;
    int mPort = 0;
    bool mDestroying = false;

    // Guards mAllSocketThread. Outermost of the connection locks: may be held
    // while a SocketThread mutex is taken, never taken under one. Held by
    // callers between LockMutexAndGetSocketOnDesc and UnlockMutex.
    QMutex mMutexAllSocketThread;
    QList<SocketThread *> mAllSocketThread;
};
