// Counts the heap and mutex calls that the current thread makes while a probe is
// armed. The counting versions of malloc, free, operator new/delete and
// pthread_mutex_lock live in the test executable, so they also catch the calls
// made from inside a plug-in library that the test loads. Sanitizer builds bring
// their own allocator and leave the probe out (available() is false there).
#pragma once

namespace mb2::test {

struct ProbeCounts {
  long allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
  long frees = 0;        // free, operator delete
  long locks = 0;        // pthread_mutex_lock, pthread_mutex_trylock
};

class RealtimeProbe {
 public:
  RealtimeProbe() noexcept;  // arms counting on this thread, from zero
  ~RealtimeProbe();
  RealtimeProbe(const RealtimeProbe&) = delete;
  RealtimeProbe& operator=(const RealtimeProbe&) = delete;

  // Disarms and returns what was counted since construction.
  ProbeCounts stop() noexcept;

  static bool available() noexcept;
};

}  // namespace mb2::test
