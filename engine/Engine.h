// The signal engine: plain records and free operations on them. Knows no host SDK.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "ChainConstants.h"
#include "Parameters.h"

namespace mb2 {

// The ten parameter values. Host threads store them while the audio thread reads
// them once per block, so each is a relaxed atomic float: one plain 32-bit load or
// store, without a data race.
struct ParameterSet {
  std::array<std::atomic<float>, kNumParameters> value;

  ParameterSet() noexcept {
    for (int i = 0; i < kNumParameters; ++i) set(i, kParameters[i].defaultValue);
  }
  ParameterSet(const ParameterSet& other) noexcept { *this = other; }
  ParameterSet& operator=(const ParameterSet& other) noexcept {
    for (int i = 0; i < kNumParameters; ++i) set(i, other.get(i));
    return *this;
  }

  float get(int index) const noexcept { return value[index].load(std::memory_order_relaxed); }
  void set(int index, float v) noexcept { value[index].store(v, std::memory_order_relaxed); }
};
static_assert(std::atomic<float>::is_always_lock_free);

constexpr int kNumBands = 15;
constexpr int kNumStages = 14;
constexpr int kNumPasses = 9;
constexpr int kClipHistoryLength = 17;
constexpr int kMaxClipSpacing = 16;

// Lowest and highest sample rates at which every cascade stage is stable.
constexpr double kMinStableSampleRate = 25164.0;
constexpr double kMaxStableSampleRate = 3504330.0;
// Used for a rate that is zero, negative or not a number.
constexpr double kFallbackSampleRate = 44100.0;

struct BlockCoefficients {
  double overallScale = 0.0;
  std::int32_t clipSpacing = 0;
  double bandWeight[kNumBands] = {};
  double passGain = 0.0;
  double outputTrim = 0.0;
  double firstStageCoeff = 0.0;
  double stageRatio = 0.0;
};

struct SlopeHistory {
  double excess = 0.0;
  double diff1 = 0.0;
  double diff2 = 0.0;
  double diff3 = 0.0;
};

struct PassState {
  SlopeHistory slope;
  double stageLevel[kNumStages] = {};
  double stageDelta[kNumStages] = {};
};

struct ClipState {
  double clipLast = 0.0;
  bool wasHigh = false;
  bool wasLow = false;
  double clipHistory[kClipHistoryLength] = {};
  SlopeHistory outSlope;
};

using PassChain = std::array<PassState, kNumPasses>;

struct ChannelState {
  PassChain passes;
  ClipState clip;
  std::uint32_t noiseState = 0;
};

// The whole engine of one stereo instance. Construction sets every parameter to
// 0.5, clears both channels, then seeds the left and then the right generator.
struct StereoEngine {
  ParameterSet params;
  ChannelState left;
  ChannelState right;
  BlockCoefficients coefficients;

  StereoEngine() noexcept;
};

// The rate the coefficients are computed from: clamped into the stable range, and
// 44100 Hz for zero, negative or NaN.
double effectiveSampleRate(double sampleRate) noexcept;

BlockCoefficients computeBlockCoefficients(double sampleRate, const ParameterSet& params) noexcept;
// Only the coefficients that follow the parameters (band weights, pass gain,
// output trim), made again in c; those of the rate stay. What a change costs.
void updateParameterCoefficients(BlockCoefficients& c, const ParameterSet& params) noexcept;

double sineSeries(double x) noexcept;
double slopeWeight(SlopeHistory& history, double value) noexcept;
double processPass(PassState& state, const BlockCoefficients& coefficients, double x) noexcept;
double processPassChain(PassChain& passes, const BlockCoefficients& coefficients,
                        double x) noexcept;
double processOutputStage(ClipState& clip, const BlockCoefficients& coefficients,
                          double x) noexcept;

void seedNoise(std::uint32_t& state) noexcept;

// xorshift32 with shifts 13, 17, 5. Inline, as the fast paths draw a chunk's noise
// with it.
inline void advanceNoise(std::uint32_t& state) noexcept {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
}

inline double denormalGuard(double x, std::uint32_t state) noexcept {
  return std::fabs(x) < kGuardThreshold ? static_cast<double>(state) * kGuardScale : x;
}

double addDither(double y, std::uint32_t state) noexcept;

// Keeps the right generator at least 2^30 away from the left one on the circle.
inline void separateNoise(std::uint32_t& right, std::uint32_t left) noexcept {
  const std::uint32_t a = left - right;
  const std::uint32_t b = right - left;
  if (a < kSeparationDistance || b < kSeparationDistance) advanceNoise(right);
}

// Recovery from non-finite samples: an input that is NaN or infinite is processed
// as 0.0, and a channel whose chain still produces a non-finite value has its
// filter, slope and clipper state cleared (its generator keeps running) and
// contributes 0.0 for that frame. On the 32-bit paths a result beyond the float
// range counts as non-finite too, since it would be written as an infinity.
inline double sanitizeInput(double x) noexcept { return std::isfinite(x) ? x : 0.0; }
inline bool fitsOutput(double y, double limit) noexcept {
  return y <= limit && y >= -limit;
}  // NaN: false
constexpr double kFloatOutputLimit = 3.4028234663852886e38;  // the largest float
constexpr double kDoubleOutputLimit = 1.7976931348623157e308;
void clearFilterState(ChannelState& channel) noexcept;

// Clears everything of a channel and seeds its generator, as a kernel reset does.
void resetChannel(ChannelState& channel) noexcept;

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept;
void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept;

// One parameter change inside a block: from `frame` on, parameter `parameter` (an
// index into the table) has `value`.
struct AutomationPoint {
  std::int32_t frame = 0;
  std::int32_t parameter = 0;
  float value = 0.0f;
};

// A block in which parameters change at frames, `changes` in ascending frame order.
// Output and state are bit for bit those of the block cut at the changes' frames and
// rendered slice by slice with processFloatBlock / processDoubleBlock, setting each
// change before the slice that starts at its frame; the fast paths switch
// coefficients inside their schedules instead of starting over at each change. A
// change before an earlier one's frame applies at that frame (as a slice cannot be
// shorter than empty), one at or past the end after the block, and an index outside
// the table is ignored. engine.coefficients ends as the last frame's. A block of no
// frames only applies the changes, as the sliced render renders nothing.
void processFloatBlockWithChanges(StereoEngine& engine, double sampleRate,
                                  const float* const* inputs, float* const* outputs,
                                  std::int32_t sampleFrames, const AutomationPoint* changes,
                                  std::int32_t count) noexcept;
void processDoubleBlockWithChanges(StereoEngine& engine, double sampleRate,
                                   const double* const* inputs, double* const* outputs,
                                   std::int32_t sampleFrames, const AutomationPoint* changes,
                                   std::int32_t count) noexcept;

// The same calls chosen by the sample type, for callers written once for both.
inline void processBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                         float* const* outputs, std::int32_t sampleFrames) noexcept {
  processFloatBlock(engine, sampleRate, inputs, outputs, sampleFrames);
}
inline void processBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                         double* const* outputs, std::int32_t sampleFrames) noexcept {
  processDoubleBlock(engine, sampleRate, inputs, outputs, sampleFrames);
}
inline void processBlockWithChanges(StereoEngine& engine, double sampleRate,
                                    const float* const* inputs, float* const* outputs,
                                    std::int32_t sampleFrames, const AutomationPoint* changes,
                                    std::int32_t count) noexcept {
  processFloatBlockWithChanges(engine, sampleRate, inputs, outputs, sampleFrames, changes, count);
}
inline void processBlockWithChanges(StereoEngine& engine, double sampleRate,
                                    const double* const* inputs, double* const* outputs,
                                    std::int32_t sampleFrames, const AutomationPoint* changes,
                                    std::int32_t count) noexcept {
  processDoubleBlockWithChanges(engine, sampleRate, inputs, outputs, sampleFrames, changes, count);
}

}  // namespace mb2
