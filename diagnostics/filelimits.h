#pragma once
// The process's budget of open file descriptors. Every modem connection
// costs a socket and its thread's wake-up descriptor; a thread that cannot
// get the latter ends the whole process, so the budget is raised at start
// and checked before a connection gets its thread.

namespace FileLimits {

// Raises the soft limit of open files to the hard limit. Returns the soft
// limit in force afterwards (LONG_MAX for none), or -1 when it cannot be read.
long raiseOpenFileLimit();

// True when count more descriptors could be opened right now.
bool haveSpareDescriptors(int count);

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
