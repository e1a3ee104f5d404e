// The user link's message reading: WebSocket payload (binary, or text cut to
// bytes) -> JSON object -> op and "data" byte string; the scrambled text and
// byte-string round trips; the session-key groups of the key reply.
// Properties: what the server builds, it reads back the same.
#include "bytes.h"
#include "fuzzcommon.h"
#include "keyexchange.h"
#include "usermessages.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), int(size));

    // As received, binary and as text.
    for (const QByteArray &bytes : {payload, UserMessage::fromText(QString::fromUtf8(payload))}) {
        const QJsonObject message = UserMessage::parse(bytes);
        const QString op = UserMessage::op(message);
        const QByteArray raw = UserMessage::dataBytes(message);
        FUZZ_CHECK(op.isEmpty() || message.contains(QStringLiteral("op")));
        // Login data and object names arrive as scrambled UTF-16BE text.
        const QByteArray key = payload.left(8);
        (void)UserMessage::unscrambleText(raw, key);
        // The key reply: groups of four bytes; small exponents keep the
        // step-by-step power short.
        FuzzReader in(data, size);
        const quint32 exp = in.byte();
        const quint32 mod = in.word();
        const QByteArray sessionKey = decodeSessionKey(raw.left(64), exp, mod);
        FUZZ_CHECK(sessionKey.size() == raw.left(64).size() / 4);
    }

    // Round trips through the wire form.
    FuzzReader in(data, size);
    const QByteArray key = in.take(in.byte() % 17);
    const QString op = QString::fromLatin1(in.take(in.byte() % 12));
    const QByteArray body = in.rest();
    const QJsonObject bytesBack = UserMessage::parse(UserMessage::bytesMessage(op, body, key));
    FUZZ_CHECK(UserMessage::op(bytesBack) == op);
    FUZZ_CHECK(xorWithKey(UserMessage::dataBytes(bytesBack), key) == body);

    QString text = QString::fromUtf8(body);
    const QJsonObject textBack = UserMessage::parse(UserMessage::textMessage(op, text, key));
    FUZZ_CHECK(UserMessage::op(textBack) == op);
    FUZZ_CHECK(UserMessage::unscrambleText(UserMessage::dataBytes(textBack), key) == text);
    return 0;
}
