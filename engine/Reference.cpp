/*
 * Runs the chain one frame at a time and keeps what outlives a sample in the records passed in, so
 * blocks must arrive in stream order. A block function turns rate and parameters into
 * coefficients, then chain() puts a sample through the guard, the passes in sequence and the
 * output stage. The guard reads the generator value left by the preceding frame; generators move
 * on after the filtering and before any dither. Operation order is part of the result, since
 * regrouping a sum changes its rounding.
 */
#include "Reference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Every step below is written from the chain's definition, with its constants as
// literals, in the order the definition gives. Nothing here calls the engine's
// operations: the engine's records are the only thing shared.

namespace mb2::reference {

namespace {

#if defined(__x86_64__) || defined(__i386__)
using Extended = long double;  // the x87 unit's 80-bit format
#else
using Extended = double;  // no wider format: the kernel's evaluation is the double one
#endif

// Rates outside the stable range are clamped into it; zero, negative and NaN rates
// are taken as 44100 Hz.
double stableRate(double rate) {
  // Negated so that NaN, which fails ordered comparisons, lands here instead of slipping past both
  // clamps. Positive infinity goes on to the upper one.
  if (!(rate > 0.0)) return 44100.0;
  if (rate < 25164.0) return 25164.0;
  if (rate > 3504330.0) return 3504330.0;
  return rate;
}

// Reciprocals of 3!, 5! and so on up to 21!, kept positive; the sine functions alternate the sign,
// giving x - x^3/6 + x^5/120 and onward.
const double kSine[10] = {0.16666666666666666,   0.008333333333333333,   0.0001984126984126984,
                          2.7557319223985893e-6, 2.505210838544172e-8,   1.6059043836821613e-10,
                          7.647163731819816e-13, 2.8114572543455206e-15, 8.22063524662433e-18,
                          1.957294106339126e-20};

double sine(double x) {
  const double x2 = x * x;
  double p = x2 * x;
  double s = x;
  for (int k = 0; k < 10; ++k) {
    if (k > 0) p = p * x2;
    if (k % 2 == 0)
      s = s - p * kSine[k];
    else
      s = s + p * kSine[k];
  }
  return s;
}

// Square, powers and terms in extended precision; the sum rounded to extended
// after each addition, then to double before the next term.
double sineExtended(double x) {
  const Extended xe = x;
  const Extended x2 = xe * xe;
  Extended p = x2 * xe;
  double s = x;
  for (int k = 0; k < 10; ++k) {
    if (k > 0) p = p * x2;
    const Extended term = p * static_cast<Extended>(kSine[k]);
    const Extended sum =
        k % 2 == 0 ? static_cast<Extended>(s) - term : static_cast<Extended>(s) + term;
    s = static_cast<double>(sum);
  }
  return s;
}

// From a zeroed history, a value of 1 gives d1 = -1, d2 = 1, d3 = -1 and a weight of 1.0618 -
// 0.05982 + 0.0206 = 1.02258. Each difference must read its field before the field is overwritten.
double slope(SlopeHistory& h, double value) {
  const double d1 = h.excess - value;
  h.excess = value;
  const double d2 = h.diff1 - d1;
  h.diff1 = d1;
  const double d3 = h.diff2 - d2;
  h.diff2 = d2;
  const double old = h.diff3;
  h.diff3 = d3;
  return ((std::fabs(d2) * 0.0618 + 1.0) - std::fabs(d3) * 0.05982) + std::fabs(old - d3) * 0.0206;
}

double pass(PassState& state, const BlockCoefficients& c, double x, bool extended) {
  const double v = x * c.passGain;
  // fmax drops a NaN operand, so a NaN v becomes -pi/2 here; e below still uses v itself and
  // carries the NaN on to the check in chain().
  const double b = std::fmin(std::fmax(v, -1.5707963267948966), 1.5707963267948966);
  const double s = extended ? sineExtended(b) : sine(b);
  const double e = v - s;
  const double w = slope(state.slope, e);
  const double drive = w * s;
  double u = drive;
  double coef = c.firstStageCoeff;
  double sum = 0.0;
  for (int j = 0; j < 14; ++j) {
    state.stageDelta[j] = (u - state.stageLevel[j]) * coef + (1.0 - coef) * state.stageDelta[j];
    const double t = (state.stageDelta[j] * coef + state.stageLevel[j]) * (1.0 - coef);
    const double low = u * coef + t;
    state.stageLevel[j] = low * coef + t;
    // The bands telescope: with weights of 1 throughout, they add up with the last u to drive
    // again, apart from rounding.
    sum = sum + (u - low) * c.bandWeight[j];
    u = low;
    coef = coef * c.stageRatio;
  }
  return sum + u * c.bandWeight[14];
}

double outputStage(ClipState& clip, const BlockCoefficients& c, double x) {
  if (c.outputTrim < 1.0) x = x * c.outputTrim;
  double b = x;
  if (x > 4.0) b = 4.0;
  if (x < -4.0) b = -4.0;

  // The flags still describe the preceding sample here. Both formulas pull toward the threshold:
  // 0.7058208 is about 0.9549925859 * 0.7390851, and 0.2491717 about 0.9549925859 * 0.2609148.
  if (clip.wasHigh) {
    if (b < clip.clipLast)
      clip.clipLast = b * 0.2609148 + 0.7058208;
    else
      clip.clipLast = clip.clipLast * 0.7390851 + 0.2491717;
  }
  clip.wasHigh = false;
  if (b > 0.9549925859) {
    clip.wasHigh = true;
    b = clip.clipLast * 0.2609148 + 0.7058208;
  }
  if (clip.wasLow) {
    if (b > clip.clipLast)
      clip.clipLast = b * 0.2609148 - 0.7058208;
    else
      clip.clipLast = clip.clipLast * 0.7390851 - 0.2491717;
  }
  clip.wasLow = false;
  if (b < -0.9549925859) {
    clip.wasLow = true;
    b = clip.clipLast * 0.2609148 - 0.7058208;
  }

  // With a spacing of 2, b enters slot 2, shifts to slot 1, reaches slot 0 and clipLast one sample
  // later, and is emitted on the sample after that. The branches above may reshape it first, so
  // clipOut has to be read after them.
  clip.clipHistory[c.clipSpacing] = b;
  const double clipOut = clip.clipLast;
  for (int i = 0; i < c.clipSpacing; ++i) clip.clipHistory[i] = clip.clipHistory[i + 1];
  clip.clipLast = clip.clipHistory[0];

  double y = clipOut * slope(clip.outSlope, x - clipOut);
  // Trim is the root of 1 / passGain, so applying it before and after the clipping scales by 1 /
  // passGain in total: a gain of 2.25 gives 2/3 twice, or 4/9.
  if (c.outputTrim < 1.0) y = y * c.outputTrim;
  return y;
}

void advance(std::uint32_t& state) {
  // Zero maps to zero and nonzero states stay nonzero, so a generator has to be seeded with
  // something other than 0.
  state = state ^ (state << 13);
  state = state ^ (state >> 17);
  state = state ^ (state << 5);
}

void separate(std::uint32_t& right, std::uint32_t left) {
  const std::uint32_t a = left - right;
  const std::uint32_t b = right - left;
  // Unsigned subtraction wraps, so one of the two is the short way round: left 5 and right
  // 0xFFFFFFFF give a = 6. Closer than a quarter of the range moves right one more step, without a
  // second test.
  if (a < 0x40000000u || b < 0x40000000u) advance(right);
}

double guard(double x, std::uint32_t state) {
  return std::fabs(x) < 1.18e-23 ? static_cast<double>(state) * 1.18e-17 : x;
}

int exponentOfFloat(double y) {
  int e = 0;
  // frexp scales to 0.5 up to 1, so 0.75 gives 0 and 1.0 gives 1. A double just under 1 can round
  // to 1.0f and take the higher exponent.
  std::frexp(static_cast<double>(static_cast<float>(y)), &e);
  return e;
}

double dither(double y, std::uint32_t state) {
  const double t = (static_cast<double>(state) - 2147483647.0) * 3.553e-44;
  const double d = std::pow(2.0, exponentOfFloat(y) + 62) * t;
  return y + d;
}

double ditherExtended(double y, std::uint32_t state) {
  const double t = static_cast<double>(state) - 2147483647.0;
  const Extended d = static_cast<Extended>(t) * static_cast<Extended>(3.553e-44L) *
                     static_cast<Extended>(std::pow(2.0, exponentOfFloat(y) + 62));
  return static_cast<double>(static_cast<Extended>(y) + d);
}

// Guard, passes and output stage of one channel. A non-finite input is taken as
// 0.0; a result that is not finite or beyond what the output format holds clears
// the channel's filter state (not its generator) and comes out as 0.0.
double chain(ChannelState& ch, const BlockCoefficients& c, double x, double limit, bool extended) {
  if (!std::isfinite(x)) x = 0.0;
  x = guard(x, ch.noiseState);
  for (PassState& p : ch.passes) x = pass(p, c, x, extended);
  double y = outputStage(ch.clip, c, x);
  // Written as a negation so a NaN enters the branch too; without the clearing it would stay in
  // the recursive filter states and spoil later samples.
  if (!(y <= limit && y >= -limit)) {
    ch.passes = PassChain{};
    ch.clip = ClipState{};
    y = 0.0;
  }
  return y;
}

const double kFloatLimit = 3.4028234663852886e38;
const double kDoubleLimit = 1.7976931348623157e308;

}  // namespace

BlockCoefficients computeBlockCoefficients(double sampleRate, const ParameterSet& params) noexcept {
  double p[10];
  for (int i = 0; i < 10; ++i) p[i] = static_cast<double>(params.get(i));
  BlockCoefficients c;
  c.overallScale = stableRate(sampleRate) * 0.000022675736961451248;
  const double spacing = std::floor(c.overallScale);
  c.clipSpacing = spacing < 1.0 ? 1 : spacing > 16.0 ? 16 : static_cast<std::int32_t>(spacing);
  c.bandWeight[0] = 1.0;
  const double t = p[0] + 0.5;
  const double b = p[9] + 0.5;
  const double step = (b - t) * 0.1;
  c.bandWeight[1] = t;
  // bandWeight[1] is rewritten on the first turn and read by the later ones, so they start from t
  // + step. With t = 1 and step = 0.05 the weights are 1.05, 1.15, 1.20 and so on to 1.75.
  for (int i = 1; i < 15; ++i)
    c.bandWeight[i] = std::fmax(static_cast<double>(i) * step + c.bandWeight[1], 0.0);
  for (int i = 2; i <= 9; ++i) c.bandWeight[i] = (p[i - 1] + 0.5) * c.bandWeight[i];
  c.passGain = c.bandWeight[1];
  // Weights 10 to 14 don't count toward the gain. With parameters in 0..1, bandWeight[1] is at
  // least 0.5, so the division below can't meet zero.
  for (int i = 2; i <= 9; ++i)
    if (c.bandWeight[i] > c.passGain) c.passGain = c.bandWeight[i];
  c.outputTrim = std::sqrt(1.0 / c.passGain);
  c.stageRatio = c.overallScale * 0.0055 + 0.618;
  c.firstStageCoeff = 0.92 / c.overallScale + c.overallScale * 0.01;
  return c;
}

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept {
  engine.coefficients = reference::computeBlockCoefficients(sampleRate, engine.params);
  const BlockCoefficients& c = engine.coefficients;
  ChannelState& L = engine.left;
  ChannelState& R = engine.right;
  for (std::int32_t n = 0; n < sampleFrames; ++n) {
    const double xL = inputs[0][n];
    const double xR = inputs[1][n];
    double yL = chain(L, c, xL, kFloatLimit, false);
    double yR = chain(R, c, xR, kFloatLimit, false);
    advance(L.noiseState);
    yL = dither(yL, L.noiseState);
    advance(R.noiseState);
    // Compares against the left value just advanced, so it must follow both advances and precede
    // the right dither.
    separate(R.noiseState, L.noiseState);
    yR = dither(yR, R.noiseState);
    outputs[0][n] = static_cast<float>(yL);
    outputs[1][n] = static_cast<float>(yR);
  }
}

void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept {
  engine.coefficients = reference::computeBlockCoefficients(sampleRate, engine.params);
  const BlockCoefficients& c = engine.coefficients;
  ChannelState& L = engine.left;
  ChannelState& R = engine.right;
  for (std::int32_t n = 0; n < sampleFrames; ++n) {
    const double xL = inputs[0][n];
    const double xR = inputs[1][n];
    const double yL = chain(L, c, xL, kDoubleLimit, false);
    const double yR = chain(R, c, xR, kDoubleLimit, false);
    // No dither is added here, but the generators must still move because the next frame's guard
    // reads them.
    advance(L.noiseState);
    advance(R.noiseState);
    separate(R.noiseState, L.noiseState);
    outputs[0][n] = yL;
    outputs[1][n] = yR;
  }
}

void processChannelBlock(ChannelState& ch, double sampleRate, const ParameterSet& params,
                         const float* source, float* destination, std::uint32_t frames,
                         std::uint32_t stride, KernelPrecision precision) noexcept {
  const BlockCoefficients c = reference::computeBlockCoefficients(sampleRate, params);
  const bool extended = precision == KernelPrecision::kExtended;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const std::size_t at = static_cast<std::size_t>(n) * stride;
    double y = chain(ch, c, static_cast<double>(source[at]), kFloatLimit, extended);
    advance(ch.noiseState);
    y = extended ? ditherExtended(y, ch.noiseState) : dither(y, ch.noiseState);
    destination[at] = static_cast<float>(y);
  }
}

double processOutputStage(ClipState& clip, const BlockCoefficients& c, double x) noexcept {
  return outputStage(clip, c, x);
}

void resetChannel(ChannelState& channel) noexcept {
  channel = ChannelState{};
  do {
    // Negation puts small rand() values at the top of the range: 1 becomes 4294967295. A 0 stays 0
    // and is drawn again, since advance() could not leave it.
    channel.noiseState = 0u - static_cast<std::uint32_t>(std::rand());
  } while (channel.noiseState < 16386u);
}

}  // namespace mb2::reference
