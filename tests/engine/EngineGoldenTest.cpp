// The engine against the values it is defined by: coefficient cases, the sine
// polynomial, pass-chain and output-stage sequences, the generator, and the
// end-to-end example; exact wherever the definition gives exact digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Engine.h"
#include "ExtendedPrecision.h"
#include "Reference.h"
#include "EngineState.h"
#include "TestSignal.h"

namespace mb2 {
namespace {

using test::sameCoefficients;
using test::sameState;

// Pins the engine's parts to literal values and its block processors to each other, mostly with
// exact comparison, so even reordered arithmetic can fail a test. It goes from the block
// coefficients through single stages on hand-made state to whole StereoEngine blocks, where one
// run is checked against another: split, in place, in double or through the plain reference. Tests
// that need two equal engines copy one before it runs, which copies its noise state too.
// paramsWith gives every parameter the value `rest` and then overrides the listed ones.
ParameterSet paramsWith(std::initializer_list<std::pair<int, float>> values, float rest = 0.5f) {
  ParameterSet p;
  for (int i = 0; i < kNumParameters; ++i) p.set(i, rest);
  for (auto [index, v] : values) p.set(index, v);
  return p;
}

// Expected coefficients for one sample rate with default parameters. The listed values fit
// stageRatio = 0.618 + 0.0055 * scale and firstStageCoeff = 0.92 / scale + 0.01 * scale; at 44100
// the scale is 1, which gives 0.6235 and 0.93.
struct ScheduleCase {
  double rate;
  double overallScale;
  int clipSpacing;
  double stageRatio;
  double firstStageCoeff;
};

class CoefficientSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(CoefficientSchedule, ScaleSpacingAndStageCoefficients) {
  const auto& c = GetParam();
  const BlockCoefficients b = computeBlockCoefficients(c.rate, ParameterSet{});
  EXPECT_EQ(b.overallScale, c.overallScale);
  EXPECT_EQ(b.clipSpacing, c.clipSpacing);
  EXPECT_EQ(b.stageRatio, c.stageRatio);
  EXPECT_EQ(b.firstStageCoeff, c.firstStageCoeff);
}

// The spacing is the scale rounded down and kept within 1 to 16: 2.18 gives 2, 17.4 is held at 16,
// and 0.73 gives 1 where rounding down alone would give 0.
INSTANTIATE_TEST_SUITE_P(
    Rates, CoefficientSchedule,
    ::testing::Values(
        ScheduleCase{44100.0, 1.0, 1, 0.6234999999999999, 0.93},
        ScheduleCase{48000.0, 1.08843537414966, 1, 0.6239863945578231, 0.8561343537414965},
        ScheduleCase{96000.0, 2.17687074829932, 2, 0.6299727891156462, 0.44439370748299317},
        ScheduleCase{768000.0, 17.41496598639456, 16, 0.71378231292517,
                     0.2269777848639456},  // floor 17
        ScheduleCase{32000.0, 0.7256235827664399, 1, 0.6219909297052154, 1.2751312358276645}));

struct WeightCase {
  const char* why;
  ParameterSet params;
  std::vector<double> weights;  // bands 0..14
  // In the cases below this is the largest weight of bands 1 to 9, and outputTrim is one over its
  // square root: with Top 0 and Bottom 1, band 9 gives 1.5 though band 14 reaches 2.0, and 1 /
  // sqrt(1.5) is 0.8165.
  double passGain;
  double outputTrim;
};

// Exact: the tilt's values come out of its rounding as listed ("up to rounding" in
// the definition, 1.4, 1.2, 1.1, ...).
TEST(BlockCoefficients, BandWeightsGainAndTrim) {
  // Band 0 stays at 1.0 in every case. With all parameters 0 or 1, bands 2 to 9 hold 0.25 or 2.25,
  // the squares of the 0.5 or 1.5 in the other bands.
  const WeightCase cases[] = {
      {"defaults: flat", ParameterSet{}, std::vector<double>(15, 1.0), 1.0, 1.0},
      {"Top 1, Bottom 0: falling tilt, band 14 floored at exactly 0",
       paramsWith({{kParamA, 1.0f}, {kParamJ, 0.0f}}),
       {1.0, 1.4, 1.2, 1.0999999999999999, 0.9999999999999999, 0.8999999999999999,
        0.7999999999999998, 0.6999999999999998, 0.5999999999999999, 0.4999999999999999,
        0.3999999999999999, 0.2999999999999998, 0.19999999999999973, 0.09999999999999987, 0.0},
       1.4,
       0.8451542547285166},
      {"Top 0, Bottom 1: rising tilt, gain from band 9",
       paramsWith({{kParamA, 0.0f}, {kParamJ, 1.0f}}),
       {1.0, 0.6, 0.8, 0.9, 1.0, 1.1, 1.2000000000000002, 1.3, 1.4, 1.5, 1.6, 1.7000000000000002,
        1.8000000000000003, 1.9, 2.0},
       1.5,
       0.816496580927726},
      {"all 0",
       paramsWith({}, 0.0f),
       {1.0, 0.5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5},
       0.5,
       1.4142135623730951},
      {"all 1",
       paramsWith({}, 1.0f),
       {1.0, 1.5, 2.25, 2.25, 2.25, 2.25, 2.25, 2.25, 2.25, 2.25, 1.5, 1.5, 1.5, 1.5, 1.5},
       2.25,
       0.6666666666666666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const BlockCoefficients b = computeBlockCoefficients(44100.0, c.params);
    for (int j = 0; j < kNumBands; ++j) EXPECT_EQ(b.bandWeight[j], c.weights[j]) << j;
    EXPECT_EQ(b.passGain, c.passGain);
    EXPECT_EQ(b.outputTrim, c.outputTrim);
  }
}

TEST(BlockCoefficients, UnstableRatesUseTheNearestStableRate) {
  const ParameterSet p;
  const auto at = [&](double rate) { return computeBlockCoefficients(rate, p); };
  const auto same = sameCoefficients;
  // 25163.9 here and 3504330.5 below lie just outside 25164 and 3504330, which are checked further
  // down as rates that are used unchanged.
  for (double low : {8000.0, 11025.0, 22050.0, 25163.9, 1.0})
    EXPECT_TRUE(same(at(low), at(kMinStableSampleRate))) << low;
  for (double high : {4.0e6, 3504330.5, std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(same(at(high), at(kMaxStableSampleRate))) << high;
  // Zero, negative and NaN rates fall back to 44100 instead of the lower limit, whereas infinity
  // above counts as a high rate.
  for (double bad : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(same(at(bad), at(44100.0))) << bad;
  // Inside the range nothing changes, bit for bit.
  EXPECT_EQ(at(25164.0).overallScale, 25164.0 * 0.000022675736961451248);
  EXPECT_EQ(at(3504330.0).overallScale, 3504330.0 * 0.000022675736961451248);
  // At the range's ends the first and the last stage stay below the stability bound.
  const double bound = 1.618033988749895;
  // At this rate the stage ratio is about 0.62, so the coefficients shrink from stage to stage and
  // the first is the one closest to the bound.
  EXPECT_LT(at(25164.0).firstStageCoeff, bound);
  const BlockCoefficients top = at(3504330.0);
  // At the top rate the ratio is about 1.055, so the coefficients grow and the last stage, 13
  // steps after the first, is the largest. It ends only a hair below the bound, so a slightly
  // higher limit would fail here.
  EXPECT_LT(top.firstStageCoeff * std::pow(top.stageRatio, 13), bound);
}

// The values belong to the polynomial, not to the true sine: at pi/2 it gives 1.0000000000000002,
// slightly above 1, so putting std::sin in its place would fail.
TEST(SineSeries, ValuesInDoubleAndExtendedPrecision) {
  const struct {
    double x, dbl, ext;
  } cases[] = {
      {0.5, 0.479425538604203, 0.479425538604203},
      {1.0, 0.8414709848078965, 0.8414709848078965},
      {0.1, 0.09983341664682817, 0.09983341664682817},
      {1.5707963267948966, 1.0000000000000002, 1.0000000000000002},
      {-1.5707963267948966, -1.0000000000000002, -1.0000000000000002},
      {1.2, 0.9320390859672263, 0.9320390859672264},  // extended differs in the last bit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sineSeries(c.x), c.dbl) << c.x;
    // Without the x87 unit the kernel's polynomial is the double one.
    EXPECT_EQ(sineSeriesExtended(c.x), kExtendedIsX87 ? c.ext : c.dbl) << c.x;
  }
}

TEST(SlopeWeight, FirstCallAndSteadyRamp) {
  SlopeHistory h;
  // On an empty history e is the input itself: 1 + 0.02258 * 0.3 = 1.006774.
  EXPECT_EQ(slopeWeight(h, 0.3), 1.006774);  // 1 + 0.02258 |e|
  SlopeHistory ramp;
  double w = 0.0;
  // The input rises by the same 0.25 each time, so once the history has filled there is no change
  // of slope left to weigh. Multiples of 0.25 are exact in binary, so the result can be compared
  // with exactly 1.
  for (int i = 0; i < 8; ++i) w = slopeWeight(ramp, 0.25 * i);
  EXPECT_EQ(w, 1.0);
}

TEST(ProcessPass, ZeroInputOnFreshStateStaysZero) {
  PassState s;
  const BlockCoefficients c = computeBlockCoefficients(44100.0, ParameterSet{});
  EXPECT_EQ(processPass(s, c, 0.0), 0.0);
  // The second call also rules out -0.0, which the comparison with 0.0 above would accept.
  EXPECT_FALSE(std::signbit(processPass(s, c, 0.0)));
  ChannelState touched, fresh;
  // The pass is put into a whole channel because that is what sameState is given; the two zero
  // inputs must have left no trace in it.
  touched.passes[0] = s;
  EXPECT_TRUE(sameState(touched, fresh));
}

TEST(PassChain, ExampleSequencesAt44100) {
  const struct {
    const char* why;
    ParameterSet params;
    double expected[4];
  } cases[] = {
      {"defaults",
       ParameterSet{},
       {0.3756301179122892, -0.23000633051222028, 0.12232420449822759, 0.0}},
      {"Top 1, Bottom 0",
       paramsWith({{kParamA, 1.0f}, {kParamJ, 0.0f}}),
       {1.2315077104459031, -1.3341632665682857, 1.290395475740533, -1.345099148457721}},
  };
  const double input[4] = {0.5, -0.25, 0.125, 0.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // One chain runs through all four samples, so each expected value depends on the inputs before
    // it and a wrong state update shows in the later ones.
    PassChain chain{};
    const BlockCoefficients b = computeBlockCoefficients(44100.0, c.params);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(processPassChain(chain, b, input[n]), c.expected[n]) << n;
    const double last = processPassChain(chain, b, input[3]);
    // An expected 0.0 stands for a tiny remainder with no exact digits, so it is only bounded.
    if (c.expected[3] == 0.0) {
      EXPECT_LT(std::fabs(last), 1e-18);
    } else {
      EXPECT_EQ(last, c.expected[3]);
    }
  }
}

// Default coefficients at 44100 with only the spacing replaced. Reaching spacing 2 through a
// higher rate would change the other coefficients as well.
BlockCoefficients withSpacing(int spacing) {
  BlockCoefficients c = computeBlockCoefficients(44100.0, ParameterSet{});
  c.clipSpacing = spacing;
  return c;
}

TEST(OutputStage, ImpulseAtSpacingOneAndTwo) {
  // The impulse comes out `spacing` samples after it went in: at sample 1 for spacing 1 and at
  // sample 2 for spacing 2.
  const struct {
    int spacing;
    double expected[4];
  } cases[] = {{1, {0.0, 0.5122800000000001, 0.0, 0.0}}, {2, {0.0, 0.0, 0.49584, 0.0}}};
  for (const auto& c : cases) {
    ClipState clip;
    const BlockCoefficients b = withSpacing(c.spacing);
    const double input[4] = {0.5, 0.0, 0.0, 0.0};
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(processOutputStage(clip, b, input[n]), c.expected[n])
          << "spacing " << c.spacing << " sample " << n;
  }
}

TEST(OutputStage, ConstantDriveSettlesAtTheThresholdOnBothSides) {
  const double expected[4] = {0.0, 0.7903550120347564, 0.9228411627187875, 1.0027710601359066};
  // The negative drive must mirror the positive one exactly, sign for sign.
  for (double sign : {1.0, -1.0}) {
    ClipState clip;
    const BlockCoefficients b = withSpacing(1);
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(processOutputStage(clip, b, 2.0 * sign), sign * expected[n]);
    double y = 0.0;
    // Continues on the same state after the four samples checked above, the last of which still
    // overshoots to 1.0028.
    for (int n = 4; n < 200; ++n) y = processOutputStage(clip, b, 2.0 * sign);
    // To the eight digits the definition gives.
    EXPECT_NEAR(clip.clipLast, sign * 0.95499245, 5e-9);
    // The output settles about 6e-8 below clipLast; the tolerance of 5e-9 is tight enough to tell
    // the two apart.
    EXPECT_NEAR(y, sign * 0.95499239, 5e-9);
    EXPECT_TRUE(sign > 0 ? clip.wasHigh : clip.wasLow);
  }
}

TEST(OutputStage, ThresholdIsStrict) {
  ClipState clip;
  const BlockCoefficients b = withSpacing(1);
  processOutputStage(clip, b, 0.9549925859);
  EXPECT_FALSE(clip.wasHigh);
  // The next double above the threshold is the smallest input that must set the flag; the
  // threshold itself must not.
  processOutputStage(clip, b, std::nextafter(0.9549925859, 2.0));
  EXPECT_TRUE(clip.wasHigh);
}

TEST(OutputStage, TrimAppliesOnlyBelowOne) {
  // passGain 2.25 (all parameters 1): trim 2/3 before the bound and after the weighting.
  ClipState trimmed, plain;
  BlockCoefficients b = computeBlockCoefficients(44100.0, paramsWith({}, 1.0f));
  BlockCoefficients unit = withSpacing(1);
  processOutputStage(trimmed, b, 0.6);
  // The untrimmed stage gets 0.6 * 2/3 = 0.4 to stand for the trim on the way in; the product in
  // the comparison below stands for the one on the way out. The 0.0 fed there brings out the
  // stored sample, since both stages delay by one.
  processOutputStage(plain, unit, 0.6 * b.outputTrim);
  EXPECT_EQ(processOutputStage(trimmed, b, 0.0),
            processOutputStage(plain, unit, 0.0) * b.outputTrim);
}

TEST(Noise, GeneratorSteps) {
  std::uint32_t s = 1;
  advanceNoise(s);
  // Shifts of 13 left, 17 right and 5 left, each XORed in: 1 becomes 8193, stays 8193, then 8193 ^
  // 262176 = 270369.
  EXPECT_EQ(s, 270369u);
  advanceNoise(s);
  EXPECT_EQ(s, 67634689u);
}

TEST(Noise, SeedIsTheNegatedRandValue) {
  std::srand(7);
  const int r = std::rand();
  // Seeding again makes seedNoise draw the same number that was just read into r.
  std::srand(7);
  std::uint32_t seed = 0;
  seedNoise(seed);
  // The negation wraps modulo 2^32, so a draw of 1 would become 4294967295: small draws give large
  // seeds.
  EXPECT_EQ(seed, 0u - static_cast<std::uint32_t>(r));
  EXPECT_GE(seed, 16386u);
}

// The right generator takes one extra step when it is closer than 2^30 to the left one, measured
// around the 32-bit circle. From 15 * 2^28 over the wrap to 2^28 is a distance of 2^29, so that
// pair steps although the plain difference is large.
TEST(Noise, SeparationAtItsBoundaries) {
  const std::uint32_t left = 0x12345678u;
  const struct {
    const char* why;
    std::uint32_t left, right;
    bool steps;
  } cases[] = {
      {"equal", left, left, true},
      {"right = left + 2^30 - 1", left, left + 0x3FFFFFFFu, true},
      {"right = left + 2^30", left, left + 0x40000000u, false},
      {"right = left - 2^30", left, left - 0x40000000u, false},
      {"right = left - 2^30 + 1", left, left - 0x3FFFFFFFu, true},
      {"across the wrap: 15*2^28 and 2^28", 15u << 28, 1u << 28, true},
      {"far apart", 0u, 0x80000000u, false},
  };
  for (const auto& c : cases) {
    std::uint32_t right = c.right;
    separateNoise(right, c.left);
    std::uint32_t stepped = c.right;
    advanceNoise(stepped);
    EXPECT_EQ(right, c.steps ? stepped : c.right) << c.why;
  }
}

// Inputs smaller than 1.18e-23 in magnitude are replaced by the noise state times 1.18e-17, here
// 4.72e-8. The replacement is positive whatever the input's sign, and 1.18e-23 itself is kept.
TEST(Noise, DenormalGuardThreshold) {
  const std::uint32_t state = 4000000000u;
  const double replacement = 4000000000.0 * 1.18e-17;
  EXPECT_EQ(denormalGuard(0.0, state), replacement);
  EXPECT_EQ(denormalGuard(-0.0, state), replacement);
  EXPECT_EQ(denormalGuard(1e-30, state), replacement);
  EXPECT_EQ(denormalGuard(-1.17e-23, state), replacement);
  EXPECT_EQ(denormalGuard(1.18e-23, state), 1.18e-23);
  EXPECT_EQ(denormalGuard(1e-20, state), 1e-20);
}

// The two states sit at opposite ends of the generator's range and give dither of almost equal
// size and opposite sign. At 1.0 the scale doubles, so 3.5187e-16 becomes about 7.04e-16, which is
// the step from 1.0 to 0.9999999999999993.
TEST(Noise, DitherScalesWithTheOutputExponent) {
  const struct {
    std::uint32_t state;
    double atZero;  // frexp(0) gives exponent 0: the dither alone, scale 2^62
    double atOne;   // 1.0 = 0.5 * 2^1: scale 2^63
  } cases[] = {{1u, -3.518720764387701e-16, 0.9999999999999993},
               {0xFFFFFFFFu, 3.518720767664765e-16, 1.0000000000000007}};
  for (const auto& c : cases) {
    EXPECT_EQ(addDither(0.0, c.state), c.atZero);
    EXPECT_LE(std::fabs(addDither(0.0, c.state)), 3.5188e-16);
    EXPECT_EQ(addDither(1.0, c.state), c.atOne);
  }
}

// --- stereo block processors ---

class StereoBlock : public ::testing::Test {
 protected:
  void SetUp() override { std::srand(1234); }
  StereoEngine engine;
};

TEST_F(StereoBlock, EndToEndExampleAt44100) {
  float l[4] = {0.5f, -0.25f, 0.125f, 0.0f}, r[4] = {0.5f, -0.25f, 0.125f, 0.0f};
  float* io[2] = {l, r};
  processFloatBlock(engine, 44100.0, io, io, 4);
  // One set of literals serves both channels even where their noise differs: dither near 1e-16 is
  // far below the spacing of floats of this size and vanishes in the rounding.
  for (float* ch : {l, r}) {
    EXPECT_LT(std::fabs(ch[0]), 1e-15f);  // the dither on the clipper's empty memory
    EXPECT_EQ(ch[1], 0.38451171f);
    EXPECT_EQ(ch[2], -0.2360464f);
    EXPECT_EQ(ch[3], 0.12528349f);
  }
}

TEST_F(StereoBlock, NonPositiveFrameCountsTouchNothing) {
  const StereoEngine before = engine;
  float l[2] = {7.0f, 7.0f}, r[2] = {7.0f, 7.0f};
  float* io[2] = {l, r};
  double dl[2] = {7.0, 7.0}, dr[2] = {7.0, 7.0};
  // Input and output are the same buffers, so a single written frame would replace a 7.
  double* dio[2] = {dl, dr};
  for (int frames : {0, -1, -1024}) {
    processFloatBlock(engine, 44100.0, io, io, frames);
    processDoubleBlock(engine, 44100.0, dio, dio, frames);
  }
  EXPECT_TRUE(sameState(engine, before));
  EXPECT_EQ(l[0], 7.0f);
  EXPECT_EQ(dr[1], 7.0);
  EXPECT_EQ(engine.coefficients.overallScale, 1.0);  // coefficients are still computed
}

TEST_F(StereoBlock, SplitBlocksMatchOneBlock) {
  const auto inL = test::whiteNoise(1024, 1), inR = test::whiteNoise(1024, 2);
  // Copied before the first run, so both engines start from the same state and noise.
  StereoEngine split = engine;
  std::vector<float> oneL(1024), oneR(1024), splitL(1024), splitR(1024);
  const float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {oneL.data(), oneR.data()};
  processFloatBlock(engine, 48000.0, in, out, 1024);
  const float* in2[2] = {inL.data(), inR.data()};
  float* out2[2] = {splitL.data(), splitR.data()};
  processFloatBlock(split, 48000.0, in2, out2, 1000);
  // The block functions count from the pointers they are given, so the second piece has to be
  // passed its own start at frame 1000.
  const float* in3[2] = {inL.data() + 1000, inR.data() + 1000};
  float* out3[2] = {splitL.data() + 1000, splitR.data() + 1000};
  processFloatBlock(split, 48000.0, in3, out3, 24);
  EXPECT_EQ(oneL, splitL);
  EXPECT_EQ(oneR, splitR);
  EXPECT_TRUE(sameState(engine, split));
}

TEST_F(StereoBlock, InPlaceAndCrossedBuffersMatchSeparateOnes) {
  const auto inL = test::whiteNoise(512, 3), inR = test::whiteNoise(512, 4);
  // Both copies must be taken before `engine` runs, or they would start from a later state.
  StereoEngine inPlace = engine, crossed = engine;

  std::vector<float> outL(512), outR(512);
  const float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  processFloatBlock(engine, 44100.0, in, out, 512);

  std::vector<float> l = inL, r = inR;
  float* io[2] = {l.data(), r.data()};
  processFloatBlock(inPlace, 44100.0, io, io, 512);
  EXPECT_EQ(l, outL);
  EXPECT_EQ(r, outR);

  // Outputs written into each other's input: both inputs of a frame are read first.
  std::vector<float> a = inL, b = inR;
  // The left output goes into b, which is also the right input. Writing it before the right sample
  // of that frame was read would spoil the right channel.
  const float* cin[2] = {a.data(), b.data()};
  float* cout[2] = {b.data(), a.data()};
  processFloatBlock(crossed, 44100.0, cin, cout, 512);
  EXPECT_EQ(b, outL);
  EXPECT_EQ(a, outR);
}

TEST_F(StereoBlock, DoublePathIsTheFloatPathBeforeDither) {
  const auto inL = test::whiteNoise(2048, 5), inR = test::whiteNoise(2048, 6);
  StereoEngine dbl = engine;
  // The noise states from before the run, stepped by hand below to rebuild the dither of every
  // frame.
  std::uint32_t noiseL = engine.left.noiseState, noiseR = engine.right.noiseState;

  std::vector<float> fl(2048), fr(2048);
  const float* fin[2] = {inL.data(), inR.data()};
  float* fout[2] = {fl.data(), fr.data()};
  processFloatBlock(engine, 44100.0, fin, fout, 2048);

  std::vector<double> dInL(inL.begin(), inL.end()), dInR(inR.begin(), inR.end());
  std::vector<double> dl(2048), dr(2048);
  const double* din[2] = {dInL.data(), dInR.data()};
  double* dout[2] = {dl.data(), dr.data()};
  processDoubleBlock(dbl, 44100.0, din, dout, 2048);

  for (int n = 0; n < 2048; ++n) {
    // The order matters: both generators advance first, then the right one is separated from the
    // new left value. Any other order gives a different sequence from the second channel on.
    advanceNoise(noiseL);
    advanceNoise(noiseR);
    separateNoise(noiseR, noiseL);
    ASSERT_EQ(fl[n], static_cast<float>(addDither(dl[n], noiseL))) << n;
    ASSERT_EQ(fr[n], static_cast<float>(addDither(dr[n], noiseR))) << n;
  }
  // The double path adds no dither but must still advance the generators, or the noise states
  // would differ here.
  EXPECT_TRUE(sameState(engine, dbl));
}

TEST_F(StereoBlock, RateChangeKeepsTheState) {
  const auto in = test::whiteNoise(256, 8);
  const float* fin[2] = {in.data(), in.data()};
  std::vector<float> l(256), r(256);
  float* out[2] = {l.data(), r.data()};
  processFloatBlock(engine, 44100.0, fin, out, 256);

  // The first block at 96 kHz runs every frame from the state 44.1 kHz left: the
  // plain reference on a copy of that state.
  StereoEngine manual = engine;
  std::vector<float> expectL(256), expectR(256);
  float* expectOut[2] = {expectL.data(), expectR.data()};
  // The copy was made after the 44.1 kHz block, so filter memory and noise carry over into the
  // reference run.
  reference::processFloatBlock(manual, 96000.0, fin, expectOut, 256);
  StereoEngine fresh;
  std::vector<float> freshL(256), freshR(256);
  float* freshOut[2] = {freshL.data(), freshR.data()};
  processFloatBlock(fresh, 96000.0, fin, freshOut, 256);

  // Overwrites the 44.1 kHz output in l and r; only the engine's state is left from the first
  // block.
  processFloatBlock(engine, 96000.0, fin, out, 256);
  // 96000 gives a scale of about 2.18, so the spacing goes from 1 to 2 while the clipper's memory
  // is kept.
  EXPECT_EQ(engine.coefficients.clipSpacing, 2);
  EXPECT_EQ(std::memcmp(l.data(), expectL.data(), l.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(r.data(), expectR.data(), r.size() * sizeof(float)), 0);
  EXPECT_TRUE(sameState(engine, manual));
  EXPECT_NE(l, freshL) << "a cleared engine would give the same output";
}

class UnusualRates : public ::testing::TestWithParam<double> {};

TEST_P(UnusualRates, FullScaleNoiseStaysFinite) {
  const double rate = GetParam();
  // Ten seconds of audio at the low rates that used to blow up; at the others
  // (which fall back to 44.1 kHz or clamp to the top rate) five seconds' worth of
  // 44.1 kHz frames, since an unstable stage diverges within a few hundred.
  const double nominal = std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
#if defined(MB2_SLOW_EMULATOR)
  // Under an emulator a tenth of that, still far beyond where a divergence shows.
  const int frames = static_cast<int>(std::fmin(1.0 * nominal, 22050.0));
#else
  // 8000 gives 80000 frames and 22050 gives 220500; 4.0e6 and the fallback rates are cut to 220500
  // as well.
  const int frames = static_cast<int>(std::fmin(10.0 * nominal, 220500.0));
#endif
  std::srand(99);
  StereoEngine engine;
  const auto l = test::whiteNoise(4096, 11), r = test::whiteNoise(4096, 12);
  std::vector<float> ol(4096), orr(4096);
  // The same 4096 noise samples are fed again for each block while the engine keeps its state, so
  // a slow divergence can build up across blocks. The last block is shorter: 80000 frames end with
  // one of 2176.
  for (int done = 0; done < frames; done += 4096) {
    const int n = std::min(4096, frames - done);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    processFloatBlock(engine, rate, in, out, n);
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(std::isfinite(ol[i]) && std::isfinite(orr[i])) << done + i;
  }
}

INSTANTIATE_TEST_SUITE_P(OutsideTheStableRange, UnusualRates,
                         ::testing::Values(8000.0, 11025.0, 22050.0, 0.0,
                                           std::numeric_limits<double>::quiet_NaN(), 4.0e6));

TEST(NonFiniteInput, RecoversWithinTheBlock) {
  std::srand(5);
  StereoEngine engine;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  // One engine takes all three values in turn, so a NaN left in its feedback by one of them would
  // also spoil the next run.
  for (float b : bad) {
    auto l = test::whiteNoise(512, 21), r = test::whiteNoise(512, 22);
    l[100] = b;
    float* io[2] = {l.data(), r.data()};
    processFloatBlock(engine, 44100.0, io, io, 512);
    // The frame that carried the bad sample is checked too, and so is the right channel, which had
    // clean input.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
  }
  // 1e308 overflows the 64-bit chain: that channel is cleared and carries on.
  std::vector<double> l(512, 0.25), r(512, 0.25);
  // 1e308 is a finite double, so nothing is wrong with the input itself; the overflow arises in
  // the arithmetic. Only the double path can be given it, as a float cannot hold the value.
  for (int i = 200; i < 210; ++i) l[i] = 1e308;
  double* io[2] = {l.data(), r.data()};
  processDoubleBlock(engine, 44100.0, io, io, 512);
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}

}  // namespace
}  // namespace mb2
