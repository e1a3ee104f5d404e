#pragma once
// Text that a remote peer chose (an IMEI, a login, an object name), made safe
// for one line of the event log or the debug trace: every control character
// is escaped, so that nothing a peer sends can break a line, hide the rest of
// it or end the text early, and the length is capped, so that a peer cannot
// fill the disk with one long name.

#include <QByteArray>
#include <QString>

namespace PeerText {

// Characters of an identity that failed its checks (a refused IMEI) kept in
// a log line.
constexpr int maxIdentityChars = 32;
// Characters of a name (a login, an object name) kept in a log line.
constexpr int maxNameChars = 128;

// Every control character - C0 with NUL, DEL, and the C1 controls
// U+0080..U+009F - written as "\xNN" (two upper-case hex digits); all other
// characters unchanged.
QString escape(const QString &text);

// The first maxChars characters, escaped, followed by "..." when the text was
// longer.
QString capped(const QString &text, int maxChars);

// capped(), and when the text was cut, its length: "... (length N)".
QString cappedWithLength(const QString &text, int maxChars);

// Bytes a peer sent, one character per byte (Latin-1), through capped().
QString fromBytes(const QByteArray &bytes, int maxChars);

} // namespace PeerText
