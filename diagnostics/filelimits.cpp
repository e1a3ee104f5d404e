#include "filelimits.h"

#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

bool haveSpareDescriptors(int count)
{
    int fds[64];
    const int wanted = count < 64 ? count : 64;
    int opened = 0;
    while (opened < wanted) {
        const int fd = openSpare();
        if (fd < 0)
            break;
        fds[opened++] = fd;
    }
    for (int i = 0; i < opened; ++i)
        ::close(fds[i]);
    return opened == wanted;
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
