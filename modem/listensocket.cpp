/*
 * Makes a listening TCP descriptor with direct system calls. open() tries an IPv6 socket first and
 * picks the IPv4 fallback from the errno that listenOn() leaves, so that helper must keep errno
 * intact on failure. On success the caller owns the descriptor and has to close it.
 */
#include "listensocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ListenSocket {

namespace {

int listenOn(int family, quint16 port, int queue)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // As Qt does for its listeners: a restarted server gets its port back at
    // once while old connections linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int bound = -1;
    if (family == AF_INET6) {
        // Set before bind, so that IPv4 peers reach this one socket as mapped addresses whatever
        // the system's default is.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    }
    if (bound != 0 || ::listen(fd, queue) != 0) {
        // close() may overwrite errno, which open() still needs to choose the fallback and word
        // the error.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

int open(quint16 port, int queue, QString *error)
{
    int fd = listenOn(AF_INET6, port, queue);
    // No IPv6 on this machine: IPv4 alone.
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        fd = listenOn(AF_INET, port, queue);
    // After a fallback, errno holds the reason of the IPv4 attempt.
    if (fd < 0 && error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return fd;
}

} // namespace ListenSocket
