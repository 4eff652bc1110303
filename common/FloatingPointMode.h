// Runs a block under the floating-point mode the engine's bits are defined in,
// whatever mode the host's audio thread was left in, and puts the host's mode back
// (sticky status flags included) when the scope ends.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define MB2_HAS_MXCSR 1
#else
#define MB2_HAS_MXCSR 0
#endif

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define MB2_HAS_X87 1
#else
#define MB2_HAS_X87 0
#endif

// arm64 keeps rounding, flush-to-zero and default-NaN in its control register FPCR
// and the sticky flags in FPSR.
#if defined(__aarch64__) && defined(__GNUC__)
#include <cstdint>
#define MB2_HAS_FPCR 1
#else
#define MB2_HAS_FPCR 0
#endif

namespace mb2 {

// What the x87 unit is set to. On x86-64 nothing of the double chain runs on it,
// so the stereo paths leave it alone there; 32-bit x86 still uses it in the C
// library's maths. The Audio Unit kernel's extended-precision steps need its full
// 64-bit mantissa on any x86.
enum class X87Precision {
  runtimeDefault,  // as the C runtime starts a thread: 53 bits on Windows, 64 elsewhere; 32-bit x86
                   // only
  extended,        // 64-bit mantissa, on every x86
};

template <X87Precision kX87>
class ExactFloatingPointMode {
 public:
  ExactFloatingPointMode() noexcept {
#if MB2_HAS_MXCSR
    savedMxcsr_ = _mm_getcsr();
    if (savedMxcsr_ != kExactMxcsr) _mm_setcsr(kExactMxcsr);
#endif
#if MB2_HAS_X87
    if constexpr (kSetsX87) {
      __asm__ __volatile__("fnstcw %0" : "=m"(savedX87_));
      if (savedX87_ != kExactX87) {
        const unsigned short exact = kExactX87;
        __asm__ __volatile__("fldcw %0" : : "m"(exact));
      }
    }
#endif
#if MB2_HAS_FPCR
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(savedFpcr_));
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(savedFpsr_));
    if (savedFpcr_ != kExactFpcr)
      __asm__ __volatile__("msr fpcr, %0" : : "r"(kExactFpcr) : "memory");
#endif
  }

  ~ExactFloatingPointMode() {
#if MB2_HAS_MXCSR
    _mm_setcsr(savedMxcsr_);
#endif
#if MB2_HAS_X87
    if constexpr (kSetsX87) {
      if (savedX87_ != kExactX87) __asm__ __volatile__("fldcw %0" : : "m"(savedX87_));
    }
#endif
#if MB2_HAS_FPCR
    if (savedFpcr_ != kExactFpcr)
      __asm__ __volatile__("msr fpcr, %0" : : "r"(savedFpcr_) : "memory");
    __asm__ __volatile__("msr fpsr, %0" : : "r"(savedFpsr_) : "memory");
#endif
  }

  ExactFloatingPointMode(const ExactFloatingPointMode&) = delete;
  ExactFloatingPointMode& operator=(const ExactFloatingPointMode&) = delete;

 private:
#if MB2_HAS_MXCSR
  // Power-on default: all six exceptions masked, round to nearest, no FTZ or DAZ.
  static constexpr unsigned int kExactMxcsr = 0x1F80u;
  unsigned int savedMxcsr_ = 0;
#endif
#if MB2_HAS_X87
#if defined(__i386__)
  static constexpr bool kSetsX87 = true;
#else
  static constexpr bool kSetsX87 = kX87 == X87Precision::extended;
#endif
  // Exceptions masked, round to nearest, and the precision asked for.
#if defined(_WIN32)
  static constexpr unsigned short kExactX87 = kX87 == X87Precision::extended ? 0x037F : 0x027F;
#else
  static constexpr unsigned short kExactX87 = 0x037F;
#endif
  unsigned short savedX87_ = 0;
#endif
#if MB2_HAS_FPCR
  // The value Linux starts a thread with: round to nearest, no flush-to-zero (FZ,
  // FZ16, FIZ), no default NaN, no alternate handling, no exception traps.
  static constexpr std::uint64_t kExactFpcr = 0;
  std::uint64_t savedFpcr_ = 0;
  std::uint64_t savedFpsr_ = 0;
#endif
};

// The stereo paths (VST and LV2): SSE2 doubles only on x86.
using StereoFloatingPointMode = ExactFloatingPointMode<X87Precision::runtimeDefault>;
// The Audio Unit kernel, whose extended-precision steps run on the x87 unit.
using KernelFloatingPointMode = ExactFloatingPointMode<X87Precision::extended>;

}  // namespace mb2
