/*
 * Turns the sample rate and the parameters into block coefficients, then hands each non-empty
 * block to the renderer that fast::activeFunctions() selects. The single-sample steps are thin
 * wrappers over templates from ChainSteps.h, which is included inside mb2::detail; standard
 * headers therefore have to come in before it, at global scope. Filter state and the noise
 * generator live per channel in StereoEngine, and the generators draw their seeds from the
 * process-wide std::rand, so the order of construction and resets decides which seed a channel
 * gets.
 */
#include "Engine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ChainConstants.h"
#include "FastPath.h"

namespace mb2::detail {
#include "ChainSteps.h"
}  // namespace mb2::detail

namespace mb2 {

namespace {
constexpr double kInverse44100 = 0.000022675736961451248;
}  // namespace

StereoEngine::StereoEngine() noexcept {
  seedNoise(left.noiseState);
  seedNoise(right.noiseState);
}

double effectiveSampleRate(double sampleRate) noexcept {
  // Written as a negated comparison because NaN fails every comparison and so lands here too.
  if (!(sampleRate > 0.0)) return kFallbackSampleRate;  // zero, negative or NaN
  if (sampleRate < kMinStableSampleRate) return kMinStableSampleRate;
  if (sampleRate > kMaxStableSampleRate) return kMaxStableSampleRate;
  return sampleRate;
}

BlockCoefficients computeBlockCoefficients(double sampleRate, const ParameterSet& params) noexcept {
  BlockCoefficients c;
  // A multiplication by the double nearest 1/44100, not a division.
  c.overallScale = effectiveSampleRate(sampleRate) * kInverse44100;
  // At 96000 Hz the scale is about 2.18, giving a spacing of 2; at the lowest rate, 25164 Hz, it
  // is about 0.57, which floors to 0 and is raised to 1; at the highest it is about 79 and is
  // capped at 16.
  const double spacing = std::floor(c.overallScale);
  c.clipSpacing = spacing < 1.0               ? 1
                  : spacing > kMaxClipSpacing ? kMaxClipSpacing
                                              : static_cast<std::int32_t>(spacing);
  c.stageRatio = c.overallScale * kStageRatioPerScale + kStageRatioBase;
  // The clamped rate keeps overallScale well above zero, so this division is always finite.
  c.firstStageCoeff = kFirstStageNumerator / c.overallScale + c.overallScale * kFirstStagePerScale;
  updateParameterCoefficients(c, params);
  return c;
}

void updateParameterCoefficients(BlockCoefficients& c, const ParameterSet& params) noexcept {
  double p[kNumParameters];
  // Each atomic is read once into a local copy, so a host thread storing a value meanwhile cannot
  // give two bands different readings of the same parameter.
  for (int i = 0; i < kNumParameters; ++i) p[i] = static_cast<double>(params.get(i));

  double* w = c.bandWeight;
  w[0] = 1.0;
  const double top = p[kParamA] + kParameterOffset;
  const double bottom = p[kParamJ] + kParameterOffset;
  const double step = (bottom - top) * kTiltStepPerBand;
  // The tilt rereads band 1 on every iteration, after the first one rewrote it.
  w[1] = top;
  // With top 1.0 and step -0.1, band 1 becomes 0.9, band 2 is 0.9 - 0.2 = 0.7 and band 3 is 0.6:
  // two steps lie between bands 1 and 2, one between later bands. Starting from the unmodified top
  // would change the sound.
  for (int i = 1; i < kNumBands; ++i) w[i] = std::fmax(static_cast<double>(i) * step + w[1], 0.0);
  // Bands 2..9 are scaled by parameters 1..8, unfloored.
  for (int i = 2; i <= 9; ++i) w[i] = (p[i - 1] + kParameterOffset) * w[i];

  // The peak is taken over bands 1 to 9; band 0 and bands 10 to 14 do not count, even when a
  // rising tilt makes them larger. A peak of 4 gives a trim of 0.5.
  c.passGain = w[1];
  for (int i = 2; i <= 9; ++i)
    if (w[i] > c.passGain) c.passGain = w[i];
  c.outputTrim = std::sqrt(1.0 / c.passGain);
}

double sineSeries(double x) noexcept { return detail::sineSeries<detail::Lanes<1>>(x); }

double slopeWeight(SlopeHistory& h, double value) noexcept {
  return detail::slopeWeight<detail::Lanes<1>>(h, value);
}

double processPass(PassState& state, const BlockCoefficients& c, double x) noexcept {
  return detail::processPass<sineSeries>(state, c, x);
}

double processPassChain(PassChain& passes, const BlockCoefficients& c, double x) noexcept {
  // The passes run in series, each with its own state, so their order matters.
  for (auto& pass : passes) x = detail::processPass<sineSeries>(pass, c, x);
  return x;
}

double processOutputStage(ClipState& clip, const BlockCoefficients& c, double x) noexcept {
  return detail::processOutputStage(clip, c, x);
}

void seedNoise(std::uint32_t& state) noexcept {
  do {
    // Unsigned negation wraps: 5 becomes 4294967291, while 0 stays 0, a state xorshift can never
    // leave.
    state = 0u - static_cast<std::uint32_t>(std::rand());
  } while (state < kMinimumSeed);
}

// The noise is scaled to the binary exponent of the float the sample becomes.
double addDither(double y, std::uint32_t state) noexcept {
  int exponent = 0;
  // The exponent is taken after rounding to float: a double just below 1.0 can round up to 1.0f
  // and gets exponent 1, not 0.
  std::frexp(static_cast<double>(static_cast<float>(y)), &exponent);
  const double t = (static_cast<double>(state) - kDitherCentre) * kDitherScale;
  const double d = std::pow(2.0, exponent + kDitherExponentOffset) * t;
  return y + d;
}

void clearFilterState(ChannelState& channel) noexcept {
  channel.passes = PassChain{};
  channel.clip = ClipState{};
}

void resetChannel(ChannelState& channel) noexcept {
  clearFilterState(channel);
  channel.noiseState = 1;
  seedNoise(channel.noiseState);
}

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept {
  // Computed before the frame check, so an empty block still refreshes the coefficients.
  engine.coefficients = computeBlockCoefficients(sampleRate, engine.params);
  if (sampleFrames <= 0) return;
  fast::activeFunctions().floatBlock(engine, inputs, outputs, sampleFrames);
}

void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept {
  engine.coefficients = computeBlockCoefficients(sampleRate, engine.params);
  if (sampleFrames <= 0) return;
  fast::activeFunctions().doubleBlock(engine, inputs, outputs, sampleFrames);
}

namespace {
void applyChanges(ParameterSet& params, const AutomationPoint* changes,
                  std::int32_t count) noexcept {
  // The unsigned cast rejects negative indexes with the same comparison, as -1 becomes 4294967295.
  // Changes apply in array order, so the last one for a parameter wins.
  for (std::int32_t i = 0; i < count; ++i)
    if (static_cast<std::uint32_t>(changes[i].parameter) <
        static_cast<std::uint32_t>(kNumParameters))
      params.set(changes[i].parameter, changes[i].value);
}
}  // namespace

void processFloatBlockWithChanges(StereoEngine& engine, double sampleRate,
                                  const float* const* inputs, float* const* outputs,
                                  std::int32_t sampleFrames, const AutomationPoint* changes,
                                  std::int32_t count) noexcept {
  // Unlike processFloatBlock, an empty block leaves engine.coefficients as they were.
  if (sampleFrames <= 0) return applyChanges(engine.params, changes, count);
  fast::activeFunctions().floatBlockWithChanges(engine, sampleRate, inputs, outputs, sampleFrames,
                                                changes, count);
}

void processDoubleBlockWithChanges(StereoEngine& engine, double sampleRate,
                                   const double* const* inputs, double* const* outputs,
                                   std::int32_t sampleFrames, const AutomationPoint* changes,
                                   std::int32_t count) noexcept {
  if (sampleFrames <= 0) return applyChanges(engine.params, changes, count);
  fast::activeFunctions().doubleBlockWithChanges(engine, sampleRate, inputs, outputs, sampleFrames,
                                                 changes, count);
}

}  // namespace mb2
