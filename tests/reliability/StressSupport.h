// A small harness for the race stress tests: one audio thread processes blocks
// while writer threads hammer the host-facing operations, for a fixed time.
// ThreadSanitizer builds turn any data race into a failure; every build checks
// that all output stayed finite.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace mb2::test {

// Seconds each stress test runs: MB2_STRESS_SECONDS, else 2 (0.5 outside TSan,
// where no race detector looks at the run).
inline double stressSeconds() {
  if (const char* s = std::getenv("MB2_STRESS_SECONDS")) return std::atof(s);
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return 2.0;
#endif
#endif
  return 0.5;
}

// Runs audio(iteration) on one thread and each writer(iteration) on its own
// thread until the time is up, then stops and joins the writers before the audio
// thread. Returns the number of audio blocks.
inline long runStress(const std::function<void(long)>& audio,
                      const std::vector<std::function<void(long)>>& writers) {
  std::atomic<bool> stopWriters{false};
  std::atomic<bool> stopAudio{false};
  std::atomic<long> blocks{0};
  std::thread audioThread([&] {
    long i = 0;
    while (!stopAudio.load(std::memory_order_acquire)) audio(i++);
    blocks.store(i);
  });
  std::vector<std::thread> writerThreads;
  for (const auto& w : writers)
    writerThreads.emplace_back([&stopWriters, &w] {
      for (long i = 0; !stopWriters.load(std::memory_order_acquire); ++i) w(i);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(stressSeconds()));
  stopWriters.store(true, std::memory_order_release);
  for (auto& t : writerThreads) t.join();
  stopAudio.store(true, std::memory_order_release);
  audioThread.join();
  return blocks.load();
}

}  // namespace mb2::test
