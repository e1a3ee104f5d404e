#pragma once
// Shared bits of the fuzz targets: a property check that aborts with a message
// (libFuzzer then keeps the input as a crash), and a byte reader that splits
// one input into fields.

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                          \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Takes fields from the front of a fuzz input; reads past the end give zeros.
class FuzzReader
{
public:
    FuzzReader(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
    bool flag() { return byte() & 1; }
    // count bytes, or fewer at the end.
    QByteArray take(size_t count)
    {
        const size_t n = count < mSize - mPos ? count : mSize - mPos;
        QByteArray out(reinterpret_cast<const char *>(mData + mPos), int(n));
        mPos += n;
        return out;
    }
    QByteArray rest() { return take(mSize - mPos); }
    bool atEnd() const { return mPos >= mSize; }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mPos = 0;
};
