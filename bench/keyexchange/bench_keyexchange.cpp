// Benchmark of the session key decoding (not a test): the largest key reply a
// client can send (a 64 KiB message, about 16 000 groups) decoded with the
// largest exponent the server keeps, by the decoder and, as the baseline, by
// successive multiplications. Prints the median of several runs and the ratio.
// Usage: bench-keyexchange [runs]
#include "keyexchange.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    constexpr int kGroups = 64 * 1024 / 4;
    constexpr quint32 kExp = 999;
    constexpr quint32 kMod = 991 * 997;

    QByteArray reply;
    for (int k = 0; k < kGroups; ++k)
        reply.append(encodeKeyGroup(QRandomGenerator::global()->bounded(1u << 20)));

    std::vector<double> fast, steps;
    volatile int sink = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        sink = sink + decodeSessionKey(reply, kExp, kMod).size();
        fast.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        QByteArray key;
        for (int k = 0; k < kGroups; ++k)
            key.append(char(modPowBySteps(decodeKeyGroup(reply, 4 * k), kExp, kMod) & 255));
        steps.push_back(double(timer.nsecsElapsed()) / 1e6);
        sink = sink + key.size();
    }
    const double f = medianMs(fast);
    const double s = medianMs(steps);
    std::printf("key reply of %d groups, exponent %u, modulus %u, median of %d runs\n", kGroups, kExp, kMod, runs);
    std::printf("decodeSessionKey:         %8.3f ms\n", f);
    std::printf("successive multiplication: %8.3f ms (baseline)\n", s);
    std::printf("ratio baseline / decoder:  %8.1f\n", f > 0 ? s / f : 0.0);
    return 0;
}
