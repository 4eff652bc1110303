// Runs a block with the floating-point mode the engine's bit-exact results assume,
// whatever mode the host's audio thread was left in.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define MB2_HAS_MXCSR 1
#else
#define MB2_HAS_MXCSR 0
#endif

// 32-bit x86 still has the x87 unit in use (the C library's maths functions), with
// a control word of its own for rounding and precision.
#if (defined(__i386__) || defined(_M_IX86)) && defined(__GNUC__)
#define MB2_HAS_X87_CONTROL 1
#else
#define MB2_HAS_X87_CONTROL 0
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

// Saves the SSE control and status register, switches to round-to-nearest with
// flush-to-zero and denormals-are-zero off and every exception masked, and puts
// the caller's value back (its status flags included) when it goes out of scope.
// On 32-bit x86 the x87 control word gets the same treatment, set to the
// platform's start-up value; on arm64 the FPCR, with the FPSR's flags put back.
class ExactProcessorMode {
 public:
  ExactProcessorMode() noexcept {
#if MB2_HAS_MXCSR
    savedMxcsr_ = _mm_getcsr();
    if (savedMxcsr_ != kExactMxcsr) _mm_setcsr(kExactMxcsr);
#endif
#if MB2_HAS_X87_CONTROL
    __asm__ __volatile__("fnstcw %0" : "=m"(savedX87_));
    if (savedX87_ != kExactX87) {
      const unsigned short exact = kExactX87;
      __asm__ __volatile__("fldcw %0" : : "m"(exact));
    }
#endif
#if MB2_HAS_FPCR
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(savedFpcr_));
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(savedFpsr_));
    if (savedFpcr_ != kExactFpcr) __asm__ __volatile__("msr fpcr, %0" : : "r"(kExactFpcr) : "memory");
#endif
  }

  ~ExactProcessorMode() {
#if MB2_HAS_MXCSR
    _mm_setcsr(savedMxcsr_);
#endif
#if MB2_HAS_X87_CONTROL
    if (savedX87_ != kExactX87) __asm__ __volatile__("fldcw %0" : : "m"(savedX87_));
#endif
#if MB2_HAS_FPCR
    if (savedFpcr_ != kExactFpcr) __asm__ __volatile__("msr fpcr, %0" : : "r"(savedFpcr_) : "memory");
    __asm__ __volatile__("msr fpsr, %0" : : "r"(savedFpsr_) : "memory");
#endif
  }

  ExactProcessorMode(const ExactProcessorMode&) = delete;
  ExactProcessorMode& operator=(const ExactProcessorMode&) = delete;

 private:
#if MB2_HAS_MXCSR
  // Power-on default: all six exceptions masked, round to nearest, no FTZ or DAZ,
  // no status flags.
  static constexpr unsigned int kExactMxcsr = 0x1F80u;
  unsigned int savedMxcsr_ = 0;
#endif
#if MB2_HAS_X87_CONTROL
  // Exceptions masked, round to nearest; precision as the C runtime starts a
  // thread with it: 53 bits on Windows, 64 bits elsewhere.
#if defined(_WIN32)
  static constexpr unsigned short kExactX87 = 0x027F;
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

}  // namespace mb2
