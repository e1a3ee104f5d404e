#pragma once
// Process-wide byte counters of the modem and user links, for the metrics
// page. The links add to them where they read and write; anyone reads them.
// They only grow, for the life of the process (restarts of the server
// included), as monitoring expects of a counter.

#include <QtGlobal>

#include <atomic>

namespace TrafficCounters {
// Bytes read from and written to modem connections (marker bytes included).
inline std::atomic<quint64> modemBytesIn{0};
inline std::atomic<quint64> modemBytesOut{0};
// Payload bytes of the WebSocket messages received from and sent to users.
inline std::atomic<quint64> userBytesIn{0};
inline std::atomic<quint64> userBytesOut{0};
} // namespace TrafficCounters
