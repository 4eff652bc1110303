// Test buffers with guard zones, shared by the plug-in and engine tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace mb2::test {

// A channel buffer with guard zones on both sides, filled with a pattern no
// processing would write, so any write outside the block shows.
template <typename T>
class GuardedChannel {
 public:
  static constexpr std::size_t kGuard = 64;
  explicit GuardedChannel(std::size_t frames)
      : frames_(frames), storage_(frames + 2 * kGuard, canary()) {}
  T* data() { return storage_.data() + kGuard; }
  T& operator[](std::size_t i) { return data()[i]; }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (!isCanary(storage_[i]) || !isCanary(storage_[kGuard + frames_ + i])) return false;
    return true;
  }
  bool allFinite() const {
    for (std::size_t i = 0; i < frames_; ++i)
      if (!std::isfinite(storage_[kGuard + i])) return false;
    return true;
  }
  std::vector<T> block() const {
    return {storage_.begin() + kGuard, storage_.begin() + kGuard + frames_};
  }

 private:
  static T canary() {
    T v;
    std::memset(&v, 0x7B, sizeof v);  // a large finite value of either width
    return v;
  }
  static bool isCanary(T v) {
    const T c = canary();
    return std::memcmp(&v, &c, sizeof v) == 0;
  }
  std::size_t frames_;
  std::vector<T> storage_;
};

}  // namespace mb2::test
