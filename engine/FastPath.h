// Internal: the fast block processors and the choice between instruction sets.
// The public processFloatBlock, processDoubleBlock, their WithChanges forms and
// processKernelBlock call the chosen path; tests and benchmarks may force one.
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

// The schedules, that is the orders in which a fast block processor runs the
// chain's steps over lanes (docs/fast-paths.md). The run-time choice is the
// wavefront, and at eight lanes the segmented (stereo) and packed (kernel)
// schedules for long chunks; tests run each one by name at every width.
enum class Schedule : int {
  kChosen = 0,  // what the run-time choice runs at a width
  kWavefront,
  kSegmented,  // two channels: float and double blocks
  kPacked,     // one channel: the kernel
  kCount
};

struct PathFunctions {
  // The block's coefficients are already in engine.coefficients; frames > 0.
  void (*floatBlock)(StereoEngine& engine, const float* const* inputs, float* const* outputs,
                     std::int32_t frames) noexcept;
  void (*doubleBlock)(StereoEngine& engine, const double* const* inputs, double* const* outputs,
                      std::int32_t frames) noexcept;
  void (*kernelBlock)(ChannelState& channel, const BlockCoefficients& coefficients,
                      const float* source, float* destination, std::uint32_t frames,
                      std::uint32_t stride) noexcept;
  // Blocks with parameter changes inside: frames > 0; the coefficients are made
  // from the rate and engine.params as the changes apply.
  void (*floatBlockWithChanges)(StereoEngine& engine, double sampleRate, const float* const* inputs,
                                float* const* outputs, std::int32_t frames,
                                const AutomationPoint* changes, std::int32_t count) noexcept;
  void (*doubleBlockWithChanges)(StereoEngine& engine, double sampleRate,
                                 const double* const* inputs, double* const* outputs,
                                 std::int32_t frames, const AutomationPoint* changes,
                                 std::int32_t count) noexcept;
};

// One width's block processors, indexed by Schedule; null where a schedule does
// not serve that entry.
struct ScheduleTable {
  PathFunctions bySchedule[static_cast<int>(Schedule::kCount)];
};

const char* pathName(InstructionPath path) noexcept;
const char* scheduleName(Schedule schedule) noexcept;
// Built into this binary and supported by the processor it runs on.
bool pathAvailable(InstructionPath path) noexcept;
// The path the block processors use now.
InstructionPath activePath() noexcept;
// Makes every block processor use the given path (false, and no change, if it is
// not available). Not for the audio thread: meant for tests and benchmarks.
bool forcePath(InstructionPath path) noexcept;
// Back to the best available path.
void choosePathAutomatically() noexcept;

// The build whose block processors of `width` lanes (2, 4 or 8) run here: the one
// of the path that has that width, or for eight lanes without AVX-512 the AVX2
// build of them kept for tests. kCount if none runs on this processor.
InstructionPath buildOfWidth(int width) noexcept;
// Makes the block processors use `schedule` at `width` lanes (false, and no
// change, where no build of that width runs here). The entries the schedule does
// not serve are null: the caller uses only the others. For tests.
bool forceSchedule(Schedule schedule, int width) noexcept;

const PathFunctions& activeFunctions() noexcept;

// Defined by the path's own translation unit.
extern const ScheduleTable kBaselineSchedules;
#if defined(MB2_HAVE_AVX2_PATH)
extern const ScheduleTable kAvx2Schedules;
extern const ScheduleTable kAvx2EightLaneSchedules;  // for tests without AVX-512
#endif
#if defined(MB2_HAVE_AVX512_PATH)
extern const ScheduleTable kAvx512Schedules;
#endif

}  // namespace mb2::fast
