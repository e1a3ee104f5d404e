#pragma once
// The loop shared by every worker thread.
//
// A worker's run() repeats passes until its stop flag is set: each pass takes
// at most one item from each of its queues (the _RUN steps), then calls
// WorkerLoop::endPass(didWork). A pass that did some work sends the events
// posted to the thread and returns at once (every kFullLookEvery-th busy
// pass in a row also looks at the thread's sockets and timers, which the
// next idle pass does anyway); a pass that found every queue
// empty blocks in the thread's event dispatcher until there is work: a timer
// or socket of the thread fires, an event is posted to it, or somebody calls
// WorkerLoop::wake(thread). Whoever queues an item, sets a stop flag or asks
// for a timer stop calls wake(); a wake-up given before the thread blocks is
// kept, so none is lost. Objects of the thread released with deleteLater
// are freed at the end of the pass in which they were released.
//
//     void MyWorker::run() {
//         const WorkerLoop::Running running;
//         while (!stopRequested()) {
//             bool work = false;
//             work |= send_RUN();
//             work |= receive_RUN();
//             WorkerLoop::endPass(work);
//         }
//     }

class QThread;

namespace WorkerLoop {

// Ends one pass of the calling worker thread (see above).
void endPass(bool didWork);
constexpr int kFullLookEvery = 16;

// Marks the calling thread, for its lifetime, as a worker that wake() may
// reach: a worker's run() begins with one. Outside it (before run() begins,
// after it returns) the thread's event dispatcher may not exist yet or may be
// in the middle of being deleted, and wake() leaves the thread alone.
class Running
{
public:
    Running();
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
};

// Stack reserved for each thread there is one of per modem connection or per
// online object (thousands of them at a utility). The deepest such a thread
// has been seen to go is 12 KiB (release build, polling and link checks);
// sanitizer builds take about three times that. The rest is margin.
constexpr unsigned perLinkStackSize = 256 * 1024;

// Wakes a worker blocked in endPass(). Safe from any thread; does nothing
// while the thread is not inside the Running of its run() (not started yet,
// or ending). The pointer is only compared until the thread is found
// running, so waking one whose object is gone is harmless too: at worst a
// thread that took its address since wakes for nothing.
void wake(QThread *thread);

} // namespace WorkerLoop
