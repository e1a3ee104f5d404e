#pragma once
// Words of the user WebSocket protocol shared by the server and the
// command-line client. docs/user-protocol.md describes every message.

#include <QByteArray>

namespace UserProtocol {

// Message kinds ("op"), matched exactly.
constexpr char OpGetPassword[] = "getPassword";
constexpr char OpGetLogin[] = "getLogin";
constexpr char OpGetListObj[] = "getListObj";
constexpr char OpConnectToObj[] = "connectToObj";
constexpr char OpDisconnectFromObj[] = "disconnectFromObj";
constexpr char OpTransfer[] = "transfer";
// An answer's kind is the request's kind followed by this suffix.
constexpr char AnswerSuffix[] = "_answer";

// The confirmation word that a "getListObj" request carries (scrambled) in
// "data": 13 ASCII characters, compared byte for byte.
constexpr char ListObjConfirmationWord[] = "brumoListObjs";
static_assert(sizeof(ListObjConfirmationWord) - 1 == 13, "the confirmation word has 13 characters");

inline QByteArray listObjConfirmationWord()
{
    return QByteArray(ListObjConfirmationWord, int(sizeof(ListObjConfirmationWord) - 1));
}

// Answer texts of the server.
constexpr char AnswerOk[] = "ok";

} // namespace UserProtocol
