// The descriptor budget: the room asked for before a connection gets its
// thread is the room there is, whether the system counts the process's open
// descriptors or they are tried out.

#include "filelimits.h"

#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The open descriptors by listing /proc/self/fd, less the listing's own.
std::vector<int> listedFds()
{
    std::vector<int> fds;
    DIR *directory = ::opendir("/proc/self/fd");
    if (!directory)
        return fds;
    const int own = ::dirfd(directory);
    while (const dirent *entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(directory);
    return fds;
}

long listedDescriptors()
{
    return long(listedFds().size());
}

int highestDescriptor()
{
    const std::vector<int> fds = listedFds();
    return fds.empty() ? -1 : *std::max_element(fds.begin(), fds.end());
}

// Holds count descriptors open (on /dev/null) for its lifetime.
class Held
{
public:
    explicit Held(int count)
    {
        for (int i = 0; i < count; ++i)
            mFds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    ~Held()
    {
        for (const int fd : mFds)
            ::close(fd);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    bool ok() const
    {
        return std::all_of(mFds.begin(), mFds.end(), [](int fd) { return fd >= 0; });
    }

private:
    std::vector<int> mFds;
};

} // namespace

class tst_FileLimits : public QObject
{
    Q_OBJECT
private slots:
    void systemCountFollowsOpenAndClose();
    void roomUnderTheLimit_data();
    void roomUnderTheLimit();
};

void tst_FileLimits::systemCountFollowsOpenAndClose()
{
    const long before = FileLimits::openDescriptors();
    if (before < 0)
        QSKIP("this kernel does not count open descriptors (/proc/self/fd has no size)");
    QCOMPARE(before, listedDescriptors());
    {
        Held held(37);
        QVERIFY(held.ok());
        QCOMPARE(FileLimits::openDescriptors(), before + 37);
        QCOMPARE(FileLimits::openDescriptors(), listedDescriptors());
    }
    QCOMPARE(FileLimits::openDescriptors(), before);
}

void tst_FileLimits::roomUnderTheLimit_data()
{
    QTest::addColumn<int>("room");  // descriptors free under the lowered limit
    QTest::addColumn<int>("above"); // descriptors open above it
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("expected");
    QTest::newRow("none free, none asked") << 0 << 0 << 0 << true;
    QTest::newRow("none free, one asked") << 0 << 0 << 1 << false;
    QTest::newRow("one free, one asked") << 1 << 0 << 1 << true;
    QTest::newRow("one free, two asked") << 1 << 0 << 2 << false;
    QTest::newRow("exactly enough") << 40 << 0 << 40 << true;
    QTest::newRow("one short") << 40 << 0 << 41 << false;
    QTest::newRow("plenty") << 400 << 0 << 8 << true;
    // Opened before the limit came down below them: they take no room under
    // it, though the system counts them.
    QTest::newRow("exactly enough, some open above") << 5 << 3 << 5 << true;
    QTest::newRow("one short, some open above") << 5 << 3 << 6 << false;
    QTest::newRow("none free, one open above") << 0 << 1 << 1 << false;
}

void tst_FileLimits::roomUnderTheLimit()
{
    QFETCH(int, room);
    QFETCH(int, above);
    QFETCH(int, asked);
    QFETCH(bool, expected);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    std::vector<int> held;
    const auto closeHeld = qScopeGuard([&held] {
        for (const int fd : held)
            ::close(fd);
    });
    // A descriptor inherited high up (a shell's, a test runner's) leaves
    // holes below it: they are filled, so that the descriptors from 0 to the
    // highest are all open and the room under the limit is known.
    const int highest = highestDescriptor();
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        if (fd > highest) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    const long dense = listedDescriptors();
    QCOMPARE(dense, long(highest) + 1);
    const long limit = dense + room;
    QVERIFY(rlim_t(limit + 100 + above) <= saved.rlim_max);
    for (int i = 0; i < above; ++i) {
        const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, int(limit + 100 + i));
        QVERIFY(fd >= limit);
        held.push_back(fd);
    }
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(limit);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // The answer the server uses, and the one found by trying (which the
    // server falls back on where the system gives no count), are both right.
    const bool have = FileLimits::haveSpareDescriptors(asked);
    const bool probed = FileLimits::probeSpareDescriptors(asked);
    QCOMPARE(have, expected);
    QCOMPARE(probed, expected);
    // Nothing is left open by either (listed once the limit is back: the
    // listing needs a descriptor of its own).
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(listedDescriptors(), dense + above);
}

QTEST_GUILESS_MAIN(tst_FileLimits)
#include "tst_filelimits.moc"
