// The modem link's identify answer and link-key words: only 15 ASCII digits
// pass as an IMEI, its text never holds a zero byte, and the key has one byte
// per challenge byte.
#include "fuzzcommon.h"
#include "modemlinkwords.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    if (ModemLink::isImei(bytes)) {
        FUZZ_CHECK(bytes.size() == ModemLink::imeiSize);
        for (char ch : bytes)
            FUZZ_CHECK(ch >= '0' && ch <= '9');
        FUZZ_CHECK(ModemLink::imeiText(bytes) == QString::fromLatin1(bytes));
    }
    const QString text = ModemLink::imeiText(bytes);
    FUZZ_CHECK(!text.contains(QChar(0)));
    FUZZ_CHECK(text.size() <= bytes.size());

    const int cut = size ? data[0] % (int(size) + 1) : 0;
    const QByteArray challenge = bytes.left(cut);
    const QByteArray imei = bytes.mid(cut);
    const QByteArray key = ModemLink::deriveLinkKey(challenge, imei);
    FUZZ_CHECK(imei.isEmpty() ? key.isEmpty() : key.size() == challenge.size());
    return 0;
}
