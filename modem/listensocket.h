#pragma once
// A listening TCP socket with a deep accept queue, for a listener that must
// not lose connections arriving in a burst (every modem of a region dialling
// again after an outage). Qt's listen() asks the system for a queue of 50:
// beyond that the system drops handshakes, and a modem, which waits for the
// server to speak first, can sit on a connection the server never sees.

#include <QString>

namespace ListenSocket {

// The accept queue asked for; the system caps it (net.core.somaxconn).
constexpr int backlog = 4096;

// Opens a socket listening on every local address at the port (IPv6 with
// IPv4 mapped where the system has IPv6, IPv4 alone otherwise), close-on-exec
// and non-blocking, ready for QTcpServer::setSocketDescriptor. Returns the
// descriptor, or -1 with the system's reason in `error`.
int open(quint16 port, int queue, QString *error);

} // namespace ListenSocket
