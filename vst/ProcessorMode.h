// Runs a block with the floating-point mode the engine's bit-exact results assume,
// whatever mode the host's audio thread was left in.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define MB2_HAS_MXCSR 1
#else
#define MB2_HAS_MXCSR 0
#endif

namespace mb2 {

// Saves the SSE control and status register, switches to round-to-nearest with
// flush-to-zero and denormals-are-zero off and every exception masked, and puts
// the caller's value back (its status flags included) when it goes out of scope.
class ExactProcessorMode {
 public:
#if MB2_HAS_MXCSR
  // Power-on default: all six exceptions masked, round to nearest, no FTZ or DAZ,
  // no status flags.
  static constexpr unsigned int kExactMxcsr = 0x1F80u;

  ExactProcessorMode() noexcept : saved_(_mm_getcsr()) {
    if (saved_ != kExactMxcsr) _mm_setcsr(kExactMxcsr);
  }
  ~ExactProcessorMode() { _mm_setcsr(saved_); }

 private:
  unsigned int saved_;
#else
  ExactProcessorMode() noexcept = default;
#endif

 public:
  ExactProcessorMode(const ExactProcessorMode&) = delete;
  ExactProcessorMode& operator=(const ExactProcessorMode&) = delete;
};

}  // namespace mb2
