#include "filelimits.h"

#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
int openSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
} // namespace

namespace FileLimits {

long raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(LONG_MAX) ? LONG_MAX : long(limit.rlim_cur);
}

long openDescriptors()
{
    // Older kernels give the directory's size as 0; a process always has
    // some descriptor open, so 0 means "not told".
    struct stat fdDirectory = {};
    if (::stat("/proc/self/fd", &fdDirectory) != 0 || fdDirectory.st_size <= 0)
        return -1;
    return long(fdDirectory.st_size);
}

bool haveSpareDescriptors(int count)
{
    if (count <= 0)
        return true;
    // Every open descriptor below the limit takes room under it, so room
    // enough by the count is room enough. Too little by the count may still
    // be enough where descriptors were opened above a limit lowered since
    // (a test's, or one inherited from a parent): only then, with
    // descriptors short, or with no count from the system, are they tried.
    const long open = openDescriptors();
    rlimit limit{};
    if (open >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || rlim_t(open) + rlim_t(count) <= limit.rlim_cur))
        return true;
    return probeSpareDescriptors(count);
}

bool probeSpareDescriptors(int count)
{
    std::vector<int> fds;
    fds.reserve(size_t(count > 0 ? count : 0));
    while (int(fds.size()) < count) {
        const int fd = openSpare();
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    for (const int fd : fds)
        ::close(fd);
    return int(fds.size()) >= count;
}

Reserve::Reserve()
{
    retake();
}

Reserve::~Reserve()
{
    release();
}

void Reserve::release()
{
    for (int &fd : mFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void Reserve::retake()
{
    for (int &fd : mFds) {
        if (fd < 0)
            fd = openSpare();
    }
}

} // namespace FileLimits
