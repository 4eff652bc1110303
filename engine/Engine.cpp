#include "Engine.h"
#include "FastPath.h"
#include "OutputStep.h"
#include "PassStep.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mb2 {

namespace {
constexpr double kInverse44100 = 0.000022675736961451248;

// Reciprocals of 3! .. 21!, as literal values (the last is one ulp below 1/21!).
constexpr double kSineCoefficients[10] = {
    0.16666666666666666,    0.008333333333333333,   0.0001984126984126984, 2.7557319223985893e-6,
    2.505210838544172e-8,   1.6059043836821613e-10, 7.647163731819816e-13, 2.8114572543455206e-15,
    8.22063524662433e-18,   1.957294106339126e-20};


constexpr std::uint32_t kMinimumSeed = 16386;
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardScale = 1.18e-17;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 3.553e-44;
constexpr std::uint32_t kSeparationDistance = 0x40000000u;
}  // namespace

StereoEngine::StereoEngine() noexcept {
  seedNoise(left.noiseState);
  seedNoise(right.noiseState);
}

double effectiveSampleRate(double sampleRate) noexcept {
  if (!(sampleRate > 0.0)) return kFallbackSampleRate;  // zero, negative or NaN
  if (sampleRate < kMinStableSampleRate) return kMinStableSampleRate;
  if (sampleRate > kMaxStableSampleRate) return kMaxStableSampleRate;
  return sampleRate;
}

BlockCoefficients computeBlockCoefficients(double sampleRate, const ParameterSet& params) noexcept {
  double p[kNumParameters];
  for (int i = 0; i < kNumParameters; ++i) p[i] = static_cast<double>(params.get(i));

  BlockCoefficients c;
  // A multiplication by the double nearest 1/44100, not a division.
  c.overallScale = effectiveSampleRate(sampleRate) * kInverse44100;
  const double spacing = std::floor(c.overallScale);
  c.clipSpacing = spacing < 1.0 ? 1 : spacing > kMaxClipSpacing ? kMaxClipSpacing : static_cast<std::int32_t>(spacing);

  double* w = c.bandWeight;
  w[0] = 1.0;
  const double top = p[kParamA] + 0.5;
  const double bottom = p[kParamJ] + 0.5;
  const double step = (bottom - top) * 0.1;
  // The tilt rereads band 1 on every iteration, after the first one rewrote it.
  w[1] = top;
  for (int i = 1; i < kNumBands; ++i) w[i] = std::fmax(static_cast<double>(i) * step + w[1], 0.0);
  // Bands 2..9 are scaled by parameters 1..8, unfloored.
  for (int i = 2; i <= 9; ++i) w[i] = (p[i - 1] + 0.5) * w[i];

  c.passGain = w[1];
  for (int i = 2; i <= 9; ++i)
    if (w[i] > c.passGain) c.passGain = w[i];
  c.outputTrim = std::sqrt(1.0 / c.passGain);
  c.stageRatio = c.overallScale * 0.0055 + 0.618;
  c.firstStageCoeff = 0.92 / c.overallScale + c.overallScale * 0.01;
  return c;
}

// sin(x) ~ x - x^3/3! + x^5/5! - ... + x^21/21!, summed in rising order of power.
double sineSeries(double x) noexcept {
  const double x2 = x * x;
  double p = x2 * x;
  double s = x;
  for (int k = 0; k < 10; ++k) {
    if (k > 0) p = p * x2;
    const double term = p * kSineCoefficients[k];
    s = (k % 2 == 0) ? s - term : s + term;
  }
  return s;
}

double slopeWeight(SlopeHistory& h, double value) noexcept { return detail::weighSlope(h, value); }

double processPass(PassState& state, const BlockCoefficients& c, double x) noexcept {
  return detail::runPass<sineSeries>(state, c, x);
}

double processPassChain(PassChain& passes, const BlockCoefficients& c, double x) noexcept {
  for (auto& pass : passes) x = detail::runPass<sineSeries>(pass, c, x);
  return x;
}

double processOutputStage(ClipState& clip, const BlockCoefficients& c, double x) noexcept {
  return detail::runOutputStage(clip, c, x);
}

void seedNoise(std::uint32_t& state) noexcept {
  do {
    state = 0u - static_cast<std::uint32_t>(std::rand());
  } while (state < kMinimumSeed);
}

// xorshift32 with shifts 13, 17, 5.
void advanceNoise(std::uint32_t& state) noexcept {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
}

double denormalGuard(double x, std::uint32_t state) noexcept {
  return std::fabs(x) < kGuardThreshold ? static_cast<double>(state) * kGuardScale : x;
}

// The noise is scaled to the binary exponent of the float the sample becomes.
double addDither(double y, std::uint32_t state) noexcept {
  int exponent = 0;
  std::frexp(static_cast<double>(static_cast<float>(y)), &exponent);
  const double t = (static_cast<double>(state) - kDitherCentre) * kDitherScale;
  const double d = std::pow(2.0, exponent + 62) * t;
  return y + d;
}

// Keeps the right generator at least 2^30 away from the left one on the circle.
void separateNoise(std::uint32_t& right, std::uint32_t left) noexcept {
  const std::uint32_t a = left - right;
  const std::uint32_t b = right - left;
  if (a < kSeparationDistance || b < kSeparationDistance) advanceNoise(right);
}

double sanitizeInput(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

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

}  // namespace mb2
