// Holds the floating-point mode the chain's bits are defined under, for one scope:
// round to nearest, no flush-to-zero, no denormals-are-zero, every exception masked,
// and x87 at its full 64-bit precision for the extended-precision steps. The host's
// registers (modes and sticky flags) are put back when the scope ends.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

class ScopedFloatingPointMode {
 public:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned kExactMxcsr = 0x1F80;           // all masked, nearest, no FTZ/DAZ
  static constexpr unsigned short kExactX87Control = 0x037F;  // all masked, nearest, 64-bit

  ScopedFloatingPointMode() noexcept : savedMxcsr_(_mm_getcsr()) {
    asm volatile("fnstcw %0" : "=m"(savedX87Control_));
    const unsigned short exact = kExactX87Control;
    asm volatile("fldcw %0" : : "m"(exact));
    _mm_setcsr(kExactMxcsr);
  }
  ~ScopedFloatingPointMode() {
    _mm_setcsr(savedMxcsr_);
    asm volatile("fldcw %0" : : "m"(savedX87Control_));
  }

 private:
  unsigned savedMxcsr_;
  unsigned short savedX87Control_ = 0;
#else
  ScopedFloatingPointMode() noexcept {}
#endif
  ScopedFloatingPointMode(const ScopedFloatingPointMode&) = delete;
  ScopedFloatingPointMode& operator=(const ScopedFloatingPointMode&) = delete;
};
