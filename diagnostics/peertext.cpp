#include "peertext.h"

namespace {
bool isControl(ushort code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}
} // namespace

namespace PeerText {

QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (isControl(code))
            out += QStringLiteral("\\x") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString capped(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return escape(text);
    return escape(text.left(maxChars)) + QStringLiteral("...");
}

QString cappedWithLength(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return escape(text);
    return capped(text, maxChars) + QStringLiteral(" (length ") + QString::number(text.size()) + QLatin1Char(')');
}

QString fromBytes(const QByteArray &bytes, int maxChars)
{
    // Only the kept bytes are converted, the rest may be megabytes; with their
    // size given, as the conversion from a byte array alone stops at a zero.
    const int kept = qMin(bytes.size(), maxChars);
    const QString text = escape(QString::fromLatin1(bytes.constData(), kept));
    return kept < bytes.size() ? text + QStringLiteral("...") : text;
}

} // namespace PeerText
