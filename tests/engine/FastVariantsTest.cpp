// What the fast processors compute a second way, for speed, against the first way
// over its whole domain: the dither with its exponent and power of two taken from
// bits, and the x87 polynomial of three lanes at once. And the output stage, one
// body over lanes, at one lane and at the two lanes the processors run, against
// the plain reference across its thresholds at every clipper spacing.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "EngineState.h"
#include "ChainConstants.h"
#include "DitherBits.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "Reference.h"
#include "SineX87Triple.h"

namespace mb2::fast::lanes {
#define MB2_MAX_WIDTH 2
#include "FastCommon.h"
#undef MB2_MAX_WIDTH
}  // namespace mb2::fast::lanes

namespace mb2 {
namespace {

using test::sameBits;
using test::sameState;

bool sameOrBothNaN(double a, double b) {
  return sameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Every exponent a float can have (subnormal ones included) and beyond both ends,
// at mantissas that stay, and one that rounds up to the next power of two when the
// sample becomes a float; then zeros, double subnormals, the float range's end,
// infinities and NaN.
std::vector<double> ditherSamples() {
  std::vector<double> y;
  for (int e = -160; e <= 130; ++e)
    for (double m : {1.0, 1.25, 1.9999998807907104, 1.9999999999})
      for (double sign : {1.0, -1.0}) y.push_back(sign * std::ldexp(m, e));
  const double inf = std::numeric_limits<double>::infinity();
  for (double v :
       {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -1e-310, static_cast<double>(FLT_MIN),
        static_cast<double>(FLT_TRUE_MIN), static_cast<double>(FLT_MAX),
        -static_cast<double>(FLT_MAX), 3.5e38, inf, -inf, std::numeric_limits<double>::quiet_NaN()})
    y.push_back(v);
  return y;
}

TEST(DitherBits, MatchTheLibraryCallsOverTheWholeDomain) {
  const std::uint32_t states[] = {1u, 270369u, 0x7FFFFFFFu, 0x80000000u, 0x2545F491u, 0xFFFFFFFFu};
  for (const double y : ditherSamples())
    for (const std::uint32_t s : states) {
      ASSERT_TRUE(sameOrBothNaN(fast::addDitherBits(y, s), addDither(y, s)))
          << y << ", state " << s;
      ASSERT_TRUE(sameOrBothNaN(fast::addDitherExtendedBits(y, s), addDitherExtended(y, s)))
          << y << ", state " << s;
    }
}

// A dense grid over the polynomial's domain and, at its edges, the bounds and
// their neighbours, zeros, subnormals and values whose powers underflow a double
// but not the extended format.
std::vector<double> sineSamples() {
#if defined(MB2_SLOW_EMULATOR)
  constexpr int kGrid = 3 * 20000;
#else
  constexpr int kGrid = 3 * 200000;
#endif
  std::vector<double> x;
  for (int i = 0; i < kGrid; ++i) x.push_back(-kHalfPi + 2.0 * kHalfPi * i / (kGrid - 1));
  for (double v : {0.0, kHalfPi, std::nextafter(kHalfPi, 0.0), 1.0, 1.2,
                   std::numeric_limits<double>::denorm_min(), DBL_MIN, 1e-300, 1e-160, 1e-103,
                   1e-54, 1e-8, 1.18e-23})
    for (double sign : {1.0, -1.0}) x.push_back(sign * v);
  // Random magnitudes at every binary exponent of the domain.
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 3 * 20000; ++i) {
    const double m = std::uniform_real_distribution<double>(0.5, 1.0)(rng);
    const double v = std::ldexp(m, static_cast<int>(rng() % 1074) - 1073);
    x.push_back(rng() % 2 ? v : -v);
  }
  while (x.size() % 3 != 0) x.push_back(0.5);
  return x;
}

TEST(SineX87Triple, MatchesTheCompiledEvaluation) {
  const std::vector<double> x = sineSamples();
  for (std::size_t i = 0; i < x.size(); i += 3) {
    double out[3];
    fast::sineSeriesX87Triple(x.data() + i, out);
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(sameBits(out[k], sineSeriesExtended(x[i + k]))) << x[i + k];
  }
}

// Inputs that sit on, just inside and just outside the clip threshold and the
// input bound, before and after the trim, and far beyond them.
std::vector<double> outputStageInputs(double trim) {
  std::vector<double> v = {0.0, -0.0, 0.3, 0.5, 1.2, 2.0, 10.0, 1e300};
  for (double edge : {kClipThreshold, kClipInputBound})
    for (double at : {edge, edge / trim})
      for (double x : {at, std::nextafter(at, 0.0), std::nextafter(at, 100.0)}) v.push_back(x);
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

struct OutputStageCase {
  int spacing;
  bool trimmed;  // passGain 2.25: the trim 2/3 before the bound and after the weighting
};

class OutputStageBody : public ::testing::TestWithParam<OutputStageCase> {};

// Runs of one value keep a flag set and let the memory release; sometimes the
// input is the memory itself, where the release takes the decay.
TEST_P(OutputStageBody, OneAndTwoLanesMatchTheReference) {
  ParameterSet params;
  if (GetParam().trimmed)
    for (int i = 0; i < kNumParameters; ++i) params.set(i, 1.0f);
  BlockCoefficients c = computeBlockCoefficients(44100.0, params);
  c.clipSpacing = GetParam().spacing;
  const std::vector<double> inputs = outputStageInputs(c.outputTrim < 1.0 ? c.outputTrim : 1.0);

  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam().spacing));
  ClipState ref[2], one;
  fast::lanes::ClipLanes two;
  two.load(ref[0], ref[1]);
  double x[2] = {0.0, 0.0};
  for (int n = 0; n < 3000; ++n) {
    for (int lane = 0; lane < 2; ++lane) {
      if (rng() % 4 == 0) x[lane] = inputs[static_cast<std::size_t>(rng() % inputs.size())];
      if (rng() % 16 == 0 && c.outputTrim >= 1.0) x[lane] = ref[lane].clipLast;
    }
    const double expected[2] = {reference::processOutputStage(ref[0], c, x[0]),
                                reference::processOutputStage(ref[1], c, x[1])};
    const double y1 = processOutputStage(one, c, x[0]);
    const fast::lanes::Vec2 y2 = fast::lanes::processOutputStage<fast::lanes::Lanes<2>>(
        two, c, fast::lanes::Vec2{x[0], x[1]});
    ASSERT_TRUE(sameBits(y1, expected[0])) << "one lane, sample " << n << ", input " << x[0];
    for (int lane = 0; lane < 2; ++lane) {
      ASSERT_TRUE(sameBits(y2[lane], expected[lane]))
          << "lane " << lane << ", sample " << n << ", input " << x[lane];
      ClipState state;
      two.storeLane(state, lane);
      ASSERT_TRUE(sameState(state, ref[lane])) << "lane " << lane << ", sample " << n;
    }
    ASSERT_TRUE(sameState(one, ref[0])) << "one lane, sample " << n;
  }
}

std::vector<OutputStageCase> everySpacing() {
  std::vector<OutputStageCase> cases;
  for (int spacing = 1; spacing <= kMaxClipSpacing; ++spacing)
    for (bool trimmed : {false, true}) cases.push_back({spacing, trimmed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySpacing, OutputStageBody, ::testing::ValuesIn(everySpacing()),
                         [](const auto& p) {
                           return "spacing" + std::to_string(p.param.spacing) +
                                  (p.param.trimmed ? "_trimmed" : "");
                         });

}  // namespace
}  // namespace mb2
