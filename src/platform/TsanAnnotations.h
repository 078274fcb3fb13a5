#pragma once
// Happens-before edges that ThreadSanitizer cannot see because Qt synchronises inside its
// uninstrumented library (a QThread's end and the wait() that returns, for one).
// They compile to nothing outside the thread-sanitizer build.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void tsanAcquire(void *addr)
{
    __tsan_acquire(addr);
}
inline void tsanRelease(void *addr)
{
    __tsan_release(addr);
}
#else
inline void tsanAcquire(void *) {}
inline void tsanRelease(void *) {}
#endif
