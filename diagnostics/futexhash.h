#pragma once
// The futex hash the process's waits go through.
//
// Since Linux 6.16 a process gets a futex hash of its own, sized for a few
// threads per core (16 buckets on two cores). Every sleep on a mutex, a
// condition or a worker's wake-up word in the process lands in one of its
// buckets, and every wake-up walks its bucket. The server runs two threads
// per online modem: with thousands of them asleep, a wake-up walks chains of
// hundreds of sleepers (9 to 13 µs for the waker, measured, against 3 to 4).
// The server asks for the system-wide hash instead, sized for the whole
// machine, as every process had before those kernels.

// Called once, early in main(). True if the process now uses the system-wide
// hash; false where the kernel has no hash per process (nothing to change)
// or refuses.
bool useSystemFutexHash();

// The process's own futex hash: its number of buckets, 0 while the
// system-wide hash is used, -1 where the kernel has no hash per process.
int futexHashSlots();
