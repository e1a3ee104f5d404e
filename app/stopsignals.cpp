#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the notifier, and how many stop signals
// have arrived. Both are touched by the handler, so they are plain ints and a
// lock-free atomic.
int gPipe[2] = {-1, -1};
std::atomic<int> gSignalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

// Only async-signal-safe calls: write and _exit.
extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (gSignalsSeen.fetch_add(1) > 0)
        _exit(128 + signalNumber);
    const char byte = char(signalNumber);
    const ssize_t written = ::write(gPipe[1], &byte, 1);
    (void)written; // a full pipe already holds a request
    errno = savedErrno;
}

void closePipe()
{
    for (int &fd : gPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    gSignalsSeen = 0;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &StopSignals::slot_mNotifier_activated);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signalNumber : kStopSignals)
        ok = ::sigaction(signalNumber, &action, nullptr) == 0 && ok;
    mInstalled = ok;
}

StopSignals::~StopSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kStopSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete mNotifier;
    mNotifier = nullptr;
    closePipe();
}

QString StopSignals::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signalNumber);
    }
}

void StopSignals::slot_mNotifier_activated()
{
    char byte = 0;
    if (::read(gPipe[0], &byte, 1) != 1)
        return;
    // One request is enough: the notifier stays quiet from here on.
    mNotifier->setEnabled(false);
    emit signal_stopRequested(int(byte));
}
