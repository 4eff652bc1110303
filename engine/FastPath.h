// Internal: the fast block processors and the choice between instruction sets.
// The public processFloatBlock, processDoubleBlock and processChannelBlockExtended
// call the chosen path; tests and benchmarks may force one.
#pragma once

#include <cstdint>

#include "Engine.h"

namespace mb2::fast {

enum class InstructionPath : int {
  kBaseline = 0,  // two-lane vectors: SSE2 on x86, whatever the compiler has elsewhere
  kAvx2 = 1,      // four-lane vectors, only where the processor has AVX2
  kAvx512 = 2,    // eight-lane vectors, only where the processor has AVX-512F
  kCount
};

struct PathFunctions {
  // The block's coefficients are already in engine.coefficients; frames > 0.
  void (*floatBlock)(StereoEngine& engine, const float* const* inputs, float* const* outputs,
                     std::int32_t frames) noexcept;
  void (*doubleBlock)(StereoEngine& engine, const double* const* inputs, double* const* outputs,
                      std::int32_t frames) noexcept;
  void (*channelExtended)(ChannelState& channel, const BlockCoefficients& coefficients,
                          const float* source, float* destination, std::uint32_t frames,
                          std::uint32_t stride) noexcept;
};

const char* pathName(InstructionPath path) noexcept;
// Built into this binary and supported by the processor it runs on.
bool pathAvailable(InstructionPath path) noexcept;
// The path the block processors use now.
InstructionPath activePath() noexcept;
// Makes every block processor use the given path (false, and no change, if it is
// not available). Not for the audio thread: meant for tests and benchmarks.
bool forcePath(InstructionPath path) noexcept;
// Back to the best available path.
void choosePathAutomatically() noexcept;

const PathFunctions& activeFunctions() noexcept;

// Defined by the path's own translation unit.
extern const PathFunctions kBaselineFunctions;
#if defined(MB2_HAVE_AVX2_PATH)
extern const PathFunctions kAvx2Functions;
#endif
#if defined(MB2_HAVE_AVX512_PATH)
extern const PathFunctions kAvx512Functions;
#endif

}  // namespace mb2::fast
