#pragma once
// ThreadSanitizer sees the locks it intercepts, but Qt 5's QMutex waits on a
// futex inside the (uninstrumented) Qt library when it is contended, so a
// lock taken after waiting would look unsynchronised. The project's lock
// helpers tell ThreadSanitizer about each lock and unlock themselves; in
// other builds these are empty.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRUMO_TSAN_ENABLED 1
#endif
#endif
#if !defined(BRUMO_TSAN_ENABLED) && defined(__SANITIZE_THREAD__)
#define BRUMO_TSAN_ENABLED 1
#endif

#ifdef BRUMO_TSAN_ENABLED
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void tsanAcquire(void *lock) { __tsan_acquire(lock); }
inline void tsanRelease(void *lock) { __tsan_release(lock); }
#else
inline void tsanAcquire(void *) {}
inline void tsanRelease(void *) {}
#endif
