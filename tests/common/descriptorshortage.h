#pragma once
// A shortage of file descriptors for one test: the process's soft limit is
// lowered to a little above what it has open, fill() takes every descriptor
// still free (each a /dev/null), and release() gives some back. However the
// test ends, the destructor gives all of them back and restores the limit.

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <arpa/inet.h>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class DescriptorShortage
{
public:
    // The limit becomes the open descriptors plus headroom.
    explicit DescriptorShortage(int headroom = 60)
    {
        if (::getrlimit(RLIMIT_NOFILE, &mSaved) != 0)
            return;
        rlimit low = mSaved;
        low.rlim_cur = rlim_t(openDescriptors()) + rlim_t(headroom);
        mLowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorShortage() { end(); }
    DescriptorShortage(const DescriptorShortage &) = delete;
    DescriptorShortage &operator=(const DescriptorShortage &) = delete;

    // False if the limit could not be lowered: the test cannot run.
    bool isActive() const { return mLowered; }

    // Takes every descriptor the process can still open.
    void fill()
    {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            mFillers.push_back(fd);
        }
    }

    // Gives count of the taken descriptors back (all of them at most).
    void release(int count)
    {
        for (int i = 0; i < count && !mFillers.empty(); ++i) {
            ::close(mFillers.back());
            mFillers.pop_back();
        }
    }

    // Gives every taken descriptor back; the limit stays low.
    void releaseAll() { release(int(mFillers.size())); }

    // Gives every taken descriptor back and restores the limit.
    void end()
    {
        releaseAll();
        if (mLowered)
            ::setrlimit(RLIMIT_NOFILE, &mSaved);
        mLowered = false;
    }

    static int openDescriptors()
    {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    }

private:
    rlimit mSaved{};
    bool mLowered = false;
    std::vector<int> mFillers;
};

// Starts connecting the socket to 127.0.0.1 at the port; the connection
// completes in the background (EINPROGRESS is the expected answer).
inline void connectToLoopback(int fd, quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
}

// A client of 127.0.0.1 at the port that the test opens without an event
// loop of its own: non-blocking, the handshake completes in the system's
// queue. -1 when no socket could be made.
inline int openLoopbackClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        connectToLoopback(fd, port);
    return fd;
}

// A client of 127.0.0.1 that can connect while no descriptor is free: its
// socket is opened beforehand, and connecting takes none. The connection
// completes in the system's queue, whether or not the server accepts it.
class PendingClient
{
public:
    PendingClient() : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~PendingClient()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    PendingClient(const PendingClient &) = delete;
    PendingClient &operator=(const PendingClient &) = delete;

    bool isOpen() const { return mFd >= 0; }

    void connectTo(quint16 port) { connectToLoopback(mFd, port); }

private:
    const int mFd;
};

// The CPU time of the whole process (every thread) in nanoseconds.
inline qint64 processCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A client waits in a listener's queue while no descriptor is free: returns
// the share of one core the whole process used over about a second of it
// (-1 when the shortage could not be made). A listener that sleeps until it
// may accept again costs next to nothing; one that keeps trying burns a
// core. The descriptors are back on return, and the client still waits.
inline double cpuShareWhileShort(quint16 port, PendingClient &waiting)
{
    DescriptorShortage shortage;
    if (!shortage.isActive() || !waiting.isOpen())
        return -1;
    shortage.fill();
    waiting.connectTo(port);
    QTest::qWait(200); // the listener meets the refusal
    const qint64 cpuBefore = processCpuNs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(1000);
    const qint64 cpu = processCpuNs() - cpuBefore;
    return double(cpu) / double(qMax<qint64>(1, wall.nsecsElapsed()));
}
