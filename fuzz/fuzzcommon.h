#pragma once
// Shared bits of the fuzz targets: a property check that aborts with a message
// (libFuzzer then keeps the input as a crash), a byte reader that splits one
// input into fields, and, for the targets that play a peer, a wait for a
// condition that keeps this thread's events running.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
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

// Runs this thread's events until cond() holds, looking again at least every
// millisecond; false once ceilingMs have passed without it.
template <typename Cond> bool fuzzWaitFor(Cond cond, int ceilingMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!cond()) {
        if (elapsed.elapsed() > ceilingMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
        // An object released with deleteLater while the target ran events
        // outside any event loop goes only once events are run at that level
        // again: the loop above would never free it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
