#pragma once
// The modem wire format constants shared by the server and by the modem
// emulator (and described for firmware writers in docs/modem-protocol.md):
// marker bytes, the link-check text, the three frame tags, the confirmation
// and plain-mode words, and the link-key derivation.

#include <QByteArray>

namespace ModemLink {

// First byte of every frame on the connection, in both directions.
constexpr char markerData = 0x10;  // data frame: tag + body
constexpr char markerCheck = 0x01; // link-check frame: the 14 bytes of checkText()

// "checkConnected", 14 ASCII bytes; a link check is 0x01 + these = 15 bytes.
const QByteArray &checkText();

// Frame tags, 8 bytes each, never scrambled.
constexpr int tagSize = 8;
const QByteArray &identifyTag();  // "getIMEI" + 0x00
const QByteArray &challengeTag(); // "password"
const QByteArray &dataTag();      // "transfer"

constexpr int imeiSize = 15;      // answer body expected for the identify request; an IMEI is 15 ASCII digits
constexpr int challengeSize = 16; // random bytes in the challenge
constexpr int wordSize = 11;      // length of okText and noText

// The confirmation word and the plain-mode word (11 ASCII bytes each). A modem
// answers the challenge with one of them XOR the link key.
const QByteArray &okText(); // "linkConfirm"
const QByteArray &noText(); // "linkPlainTx"

// One key byte per challenge byte: byte i mixes c = challenge[i] with
// m = imei[i mod imei length], the mixing chosen by the low two bits of c
// (all arithmetic modulo 256):
//   0: c + m + 0x5A
//   1: c * m + 0x33
//   2: c * 7 + m * 3
//   3: (c + 0x1F) * (m | 0x01)
// An empty IMEI gives an empty key.
QByteArray deriveLinkKey(const QByteArray &challenge, const QByteArray &imei);

// True for exactly imeiSize bytes, each an ASCII digit: the only identify
// answer the server accepts.
bool isImei(const QByteArray &body);

// The IMEI as text: the bytes up to the first zero byte, read as ASCII.
QString imeiText(const QByteArray &imei);

} // namespace ModemLink
