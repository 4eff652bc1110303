/*
 * Replaces the process's malloc family, free, operator new/delete and two pthread mutex calls with
 * versions that bump thread-local counters and then forward to the real implementation. Counting
 * happens only while the calling thread is armed: constructing a probe zeroes and arms, and stop()
 * or the destructor disarms. Calls made by other threads never show up in a probe's result. In
 * sanitizer builds the replacements disappear and the probe reports zeros.
 */
#include "RealtimeProbe.h"

#if MB2_REALTIME_PROBE

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <cstddef>
#include <new>

// glibc's own entry points, so the replacements below need no lookup before they work.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {
// Plain thread-locals in the executable: reading them never allocates.
thread_local bool tArmed = false;
thread_local long tAllocations = 0;
thread_local long tFrees = 0;
thread_local long tLocks = 0;

inline void noteAllocation() noexcept {
  if (tArmed) ++tAllocations;
}
inline void noteFree() noexcept {
  if (tArmed) ++tFrees;
}

using MutexCall = int (*)(pthread_mutex_t*);
MutexCall realLock = nullptr;
MutexCall realTryLock = nullptr;

// RTLD_NEXT looks past this executable; a plain lookup could find the replacements below and
// recurse forever. Pointers already found are kept, so repeated calls cost two null tests.
void resolveMutexCalls() noexcept {
  if (!realLock) realLock = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (!realTryLock)
    realTryLock = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
}
// Priority 101 runs this ahead of the executable's ordinary static constructors. Code that locks
// even earlier is covered by the lookup inside each mutex replacement.
[[gnu::constructor(101)]] void resolveEarly() { resolveMutexCalls(); }

// Goes straight to glibc rather than through the malloc below, so one new counts once. A zero size
// becomes 1, so null can only mean failure.
void* allocate(std::size_t size) {
  noteAllocation();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  noteAllocation();
  if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1)) return p;
  throw std::bad_alloc();
}
void release(void* p) noexcept {
  noteFree();
  __libc_free(p);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  // Counts as one allocation and no free, even when the block moves.
  noteAllocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  noteAllocation();
  void* p = __libc_memalign(alignment, size);
  // Failure is reported through the return value, and *out stays untouched.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  // Freeing null releases nothing, so it is not counted.
  if (p) noteFree();
  __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
  if (tArmed) ++tLocks;
  resolveMutexCalls();
  return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  // Counted before the attempt, so a trylock that finds the mutex busy still counts.
  if (tArmed) ++tLocks;
  resolveMutexCalls();
  return realTryLock(m);
}
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms return null on failure, where allocate() would throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation();
  return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation();
  return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace mb2::test {

RealtimeProbe::RealtimeProbe() noexcept {
  // The counters belong to the thread, not to the object: a second probe on the same thread would
  // reset the first one's counts.
  tAllocations = tFrees = tLocks = 0;
  tArmed = true;
}
RealtimeProbe::~RealtimeProbe() { tArmed = false; }

ProbeCounts RealtimeProbe::stop() noexcept {
  tArmed = false;
  return {tAllocations, tFrees, tLocks};
}

bool RealtimeProbe::available() noexcept { return true; }

}  // namespace mb2::test

#else  // sanitizer builds: the sanitizer owns the allocator

namespace mb2::test {
RealtimeProbe::RealtimeProbe() noexcept {}
RealtimeProbe::~RealtimeProbe() {}
// Zeros here look like a clean run, so callers must ask available() before trusting them.
ProbeCounts RealtimeProbe::stop() noexcept { return {}; }
bool RealtimeProbe::available() noexcept { return false; }
}  // namespace mb2::test

#endif
