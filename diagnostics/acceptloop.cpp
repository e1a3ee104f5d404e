#include "acceptloop.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor, keeping errno as it was.
void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// A socket of the family listening at the address; -1 with errno set on
// failure. v6Only applies to AF_INET6 only.
int listenOn(const sockaddr *address, socklen_t size, bool v6Only, int backlog)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // A restarted server gets its port back at once while old connections
    // linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (address->sa_family == AF_INET6) {
        const int only = v6Only ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    }
    if (::bind(fd, address, size) != 0 || ::listen(fd, backlog) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

int listenIPv4(quint32 host, quint16 port, int backlog)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return listenOn(reinterpret_cast<const sockaddr *>(&address), sizeof(address), false, backlog);
}

int listenIPv6(const Q_IPV6ADDR &host, const QString &scope, quint16 port, bool v6Only, int backlog)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    std::memcpy(&address.sin6_addr, host.c, sizeof(address.sin6_addr));
    if (!scope.isEmpty()) {
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        address.sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
    }
    return listenOn(reinterpret_cast<const sockaddr *>(&address), sizeof(address), v6Only, backlog);
}

// Refusals that leave the listening socket sound: the connection in
// question has gone (or the call was interrupted), and the next may be
// accepted at once. Linux hands a new connection's pending network errors to
// accept as well.
bool isPassing(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

} // namespace

AcceptLoop::AcceptLoop(Handler handler, QObject *parent) : QObject(parent), mHandler(std::move(handler))
{
    mRetry.setSingleShot(true);
    connect(&mRetry, &QTimer::timeout, this, &AcceptLoop::resume);
}

AcceptLoop::~AcceptLoop()
{
    close();
}

bool AcceptLoop::listen(const QHostAddress &address, quint16 port, int backlog)
{
    close();
    int fd = -1;
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        fd = listenIPv4(address.toIPv4Address(), port, backlog);
        break;
    case QAbstractSocket::IPv6Protocol:
        fd = listenIPv6(address.toIPv6Address(), address.scopeId(), port, true, backlog);
        break;
    case QAbstractSocket::AnyIPProtocol:
        fd = listenIPv6(QHostAddress(QHostAddress::AnyIPv6).toIPv6Address(), QString(), port, false, backlog);
        // No IPv6 on this machine: IPv4 alone.
        if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
            fd = listenIPv4(INADDR_ANY, port, backlog);
        break;
    default:
        errno = EAFNOSUPPORT;
        break;
    }
    if (fd < 0) {
        mError = systemText(errno);
        return false;
    }
    mFd = fd;
    mError.clear();
    mFailing = false;
    mNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &AcceptLoop::acceptAll);
    return true;
}

void AcceptLoop::close()
{
    mRetry.stop();
    delete mNotifier;
    mNotifier = nullptr;
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

quint16 AcceptLoop::port() const
{
    if (mFd < 0)
        return 0;
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(mFd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

void AcceptLoop::acceptAll()
{
    const int listening = mFd;
    while (mFd == listening && mNotifier && mNotifier->isEnabled()) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            mFailing = false;
            mHandler(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (isPassing(error))
            continue;
        // Out of descriptors (EMFILE, ENFILE), of socket buffers or memory
        // (ENOBUFS, ENOMEM), or anything else: watching the socket would
        // only wake this thread again at once.
        pause(error);
        return;
    }
}

void AcceptLoop::pause(int error)
{
    mNotifier->setEnabled(false);
    mRetry.start(mRetryMs);
    mError = systemText(error);
    if (!mFailing) {
        mFailing = true;
        emit acceptFailed(mError);
    }
}

void AcceptLoop::resume()
{
    // Connections that came meanwhile wake the notifier at once.
    if (mNotifier)
        mNotifier->setEnabled(true);
}
