#pragma once
// The TLS library keeps state per thread (its error queue, its random
// generators) and frees it from the thread's exit handlers. QThread::wait()
// returns before those handlers have run, so a program that stops right
// after joining such a thread can run the library's own clean-up at exit
// first, which drops the handlers and leaves that state behind (a leak
// report at exit under LeakSanitizer, nothing worse). A thread that used TLS
// calls this as the last thing it does.

// Frees the calling thread's TLS library state now; later use in the thread
// simply builds it anew.
void releaseTlsThreadState();
