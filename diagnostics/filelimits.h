#pragma once
// The process's budget of open file descriptors. Every modem connection
// costs a socket and its thread's wake-up descriptor; a thread that cannot
// get the latter ends the whole process, so the budget is raised at start
// and checked before a connection gets its thread.

namespace FileLimits {

// Raises the soft limit of open files to the hard limit. Returns the soft
// limit in force afterwards (LONG_MAX for none), or -1 when it cannot be read.
long raiseOpenFileLimit();

// True when count more descriptors could be opened right now. Asked before
// every accepted connection with a count that grows with the connections
// still before the challenge (hundreds during a fleet's reconnect), so it
// takes the process's count of open descriptors from the system where the
// system tells it (two system calls), and tries them out only where it does
// not or where the count leaves too little room.
bool haveSpareDescriptors(int count);

// The process's open descriptors as the system counts them (the size of
// /proc/self/fd, given since Linux 6.2), or -1 where it does not.
long openDescriptors();

// haveSpareDescriptors by trying: opens count descriptors and closes them
// again (two system calls each).
bool probeSpareDescriptors(int count);

// A few descriptors held back for the moment the others have run out:
// released, they let the server write the log line that says so.
class Reserve
{
public:
    static constexpr int size = 4;
    Reserve();
    ~Reserve();
    Reserve(const Reserve &) = delete;
    Reserve &operator=(const Reserve &) = delete;

    // Gives the descriptors back to the system (so that files can be opened
    // meanwhile), and takes them again.
    void release();
    void retake();

private:
    int mFds[size] = {-1, -1, -1, -1};
};

} // namespace FileLimits
