// Audio processing through the binary interface: the known first samples, bit
// identity with the engine seeded the same way, host orders, switching, and the
// caller's floating-point mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>

#include "VstTestSupport.h"
#include "Engine.h"

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define MB2_TEST_HAS_MXCSR 1
#else
#define MB2_TEST_HAS_MXCSR 0
#endif

namespace mb2::test {
namespace {

// The engine as the plug-in holds it, made after the same srand.
std::unique_ptr<StereoEngine> referenceEngine(unsigned seed) {
  std::srand(seed);
  return std::make_unique<StereoEngine>();
}

// Runs `frames` frames starting at `offset` of `input` through the effect and the
// reference, float or double, and expects identical output bits.
template <typename Sample>
void expectSameBlock(host::Vst2Effect& effect, StereoEngine& reference, double sampleRate,
                     StereoBuffer<Sample>& input, int offset, int frames) {
  StereoBuffer<Sample> fromEffect(static_cast<int>(input.left.size()));
  StereoBuffer<Sample> fromEngine(static_cast<int>(input.left.size()));
  auto in = input.pointers(offset);
  auto outEffect = fromEffect.pointers(offset);
  auto outEngine = fromEngine.pointers(offset);
  if constexpr (std::is_same_v<Sample, float>) {
    effect.processFloat(in.data(), outEffect.data(), frames);
    processFloatBlock(reference, sampleRate, in.data(), outEngine.data(), frames);
  } else {
    effect.processDouble(in.data(), outEffect.data(), frames);
    processDoubleBlock(reference, sampleRate, in.data(), outEngine.data(), frames);
  }
  EXPECT_TRUE(sameBits(fromEffect.left, fromEngine.left))
      << "left, block at " << offset << " of " << frames;
  EXPECT_TRUE(sameBits(fromEffect.right, fromEngine.right))
      << "right, block at " << offset << " of " << frames;
}

TEST(Processing, FirstFramesOfANewEffectAt44100) {
  auto effect = newEffect();
  StereoBuffer<float> in(4), out(4);
  in.left = {0.5f, -0.25f, 0.125f, 0.0f};
  in.right = in.left;
  auto ip = in.pointers();
  auto op = out.pointers();
  effect->processFloat(ip.data(), op.data(), 4);
  for (const auto* channel : {&out.left, &out.right}) {
    const auto& y = *channel;
    EXPECT_LT(std::fabs(y[0]), 1e-15f);
    EXPECT_NEAR(y[1], 0.38451171, 0.5e-8);
    EXPECT_NEAR(y[2], -0.2360464, 0.5e-7);
    EXPECT_NEAR(y[3], 0.12528349, 0.5e-8);
  }
}

// ---------------------------------------------------------------------------
// Bit identity with the engine

struct EngineCase {
  unsigned seed;
  float sampleRate;
};

class MatchesEngine : public ::testing::TestWithParam<EngineCase> {};

// Blocks of odd sizes on both paths, with parameter changes between them (also
// out-of-range values, which are stored as they come).
TEST_P(MatchesEngine, BlockForBlockOnBothPaths) {
  const EngineCase c = GetParam();
  auto effect = newEffect(c.seed);
  auto reference = referenceEngine(c.seed);
  effect->setSampleRate(c.sampleRate);
  effect->setBlockSize(1024);
  effect->open();
  effect->setMainsOn(true);

  const int total = 3000;
  auto floatInput = stereoTestSignal<float>(total);
  auto doubleInput = stereoTestSignal<double>(total);
  const int blocks[] = {512, 1, 17, 0, 300, 1000, 64, 1106};
  const float settings[][3] = {
      {0.9f, 0.1f, 0.3f}, {0.0f, 1.0f, 0.5f}, {1.5f, -0.2f, 0.77f}, {0.5f, 0.5f, 0.5f}};
  int offset = 0;
  int n = 0;
  for (int frames : blocks) {
    const float* s = settings[n % 4];
    for (VstInt32 p = 0; p < 10; ++p) {
      const float value = s[p % 3] * (p % 2 == 0 ? 1.0f : 0.9f);
      effect->setParameter(p, value);
      reference->params.set(p, value);
    }
    if (n % 2 == 0) {
      expectSameBlock(*effect, *reference, c.sampleRate, floatInput, offset, frames);
    } else {
      expectSameBlock(*effect, *reference, c.sampleRate, doubleInput, offset, frames);
    }
    offset += frames;
    ++n;
  }
  ASSERT_EQ(offset, total);
}

INSTANTIATE_TEST_SUITE_P(SeedsAndRates, MatchesEngine,
                         ::testing::Values(EngineCase{1, 44100.0f}, EngineCase{7, 48000.0f},
                                           EngineCase{12345, 96000.0f}, EngineCase{3, 22050.0f},
                                           EngineCase{99, 192000.0f}));

TEST(Processing, InPlaceGivesTheSameAsSeparateBuffers) {
  auto separate = newEffect(5);
  auto inPlace = newEffect(5);
  auto input = stereoTestSignal<float>(700);
  StereoBuffer<float> output(700);
  auto in = input.pointers();
  auto out = output.pointers();
  separate->processFloat(in.data(), out.data(), 700);
  auto buffer = input;
  auto io = buffer.pointers();
  inPlace->processFloat(io.data(), io.data(), 700);
  EXPECT_TRUE(sameBits(buffer.left, output.left));
  EXPECT_TRUE(sameBits(buffer.right, output.right));
}

// ---------------------------------------------------------------------------
// Host orders

enum class Step { Identify, Rate, Block, Open, MainsOn, MainsOff, SetProgram, Connect, Precision };

struct HostOrder {
  const char* name;
  std::vector<Step> steps;
  float sampleRate;  // what the effect should end up processing at
};

class HostOrders : public ::testing::TestWithParam<HostOrder> {};

// Whatever order the host sends its set-up in, and whether it sends some of it at
// all, the effect processes exactly like the engine at the rate last set.
TEST_P(HostOrders, AllProcessLikeTheEngine) {
  const HostOrder& order = GetParam();
  auto effect = newEffect(11);
  auto reference = referenceEngine(11);
  for (Step step : order.steps) {
    switch (step) {
      case Step::Identify:
        EXPECT_EQ(effect->dispatch(effIdentify), 0x4E764566);
        break;
      case Step::Rate:
        effect->setSampleRate(order.sampleRate);
        break;
      case Step::Block:
        effect->setBlockSize(256);
        break;
      case Step::Open:
        effect->open();
        break;
      case Step::MainsOn:
        effect->setMainsOn(true);
        break;
      case Step::MainsOff:
        effect->setMainsOn(false);
        break;
      case Step::SetProgram:
        effect->dispatch(effSetProgram, 0, 0);
        break;
      case Step::Connect:
        effect->dispatch(effConnectInput, 0, 1);
        effect->dispatch(effConnectInput, 1, 1);
        effect->dispatch(effConnectOutput, 0, 1);
        effect->dispatch(effConnectOutput, 1, 1);
        break;
      case Step::Precision:
        effect->dispatch(effSetProcessPrecision, 0, 1);
        break;
    }
  }
  auto floatInput = stereoTestSignal<float>(768);
  auto doubleInput = stereoTestSignal<double>(768);
  expectSameBlock(*effect, *reference, order.sampleRate, floatInput, 0, 256);
  expectSameBlock(*effect, *reference, order.sampleRate, doubleInput, 256, 256);
  expectSameBlock(*effect, *reference, order.sampleRate, floatInput, 512, 256);
  EXPECT_EQ(effect->close(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, HostOrders,
    ::testing::Values(
        HostOrder{
            "SettingsBeforeOpen", {Step::Rate, Step::Block, Step::Open, Step::MainsOn}, 48000.0f},
        HostOrder{
            "SettingsAfterOpen", {Step::Open, Step::Rate, Step::Block, Step::MainsOn}, 48000.0f},
        HostOrder{"RateWhileOn", {Step::Open, Step::MainsOn, Step::Rate}, 88200.0f},
        HostOrder{"NeverSwitchedOn", {Step::Open, Step::Rate, Step::Block}, 32000.0f},
        HostOrder{"NeverOpened", {Step::Rate}, 48000.0f}, HostOrder{"NothingAtAll", {}, 44100.0f},
        HostOrder{
            "SwitchedOffBeforeProcessing", {Step::Open, Step::MainsOn, Step::MainsOff}, 44100.0f},
        HostOrder{"AllAsSomeHostsSend",
                  {Step::Identify, Step::Rate, Step::Block, Step::Open, Step::SetProgram,
                   Step::Connect, Step::Rate, Step::Block, Step::Precision, Step::MainsOn},
                  96000.0f}),
    CaseName());

// Switching the effect off and on between two blocks changes nothing: processing
// continues from the state the previous block left.
TEST(Processing, MainsOffAndOnBetweenBlocksChangesNothing) {
  auto switched = newEffect(21);
  auto steady = newEffect(21);
  for (auto* effect : {switched.get(), steady.get()}) {
    effect->setSampleRate(48000.0f);
    effect->open();
    effect->setMainsOn(true);
  }
  auto input = stereoTestSignal<float>(1024);
  StereoBuffer<float> a(1024), b(1024);
  auto in1 = input.pointers(0);
  auto in2 = input.pointers(512);
  auto a1 = a.pointers(0), a2 = a.pointers(512), b1 = b.pointers(0), b2 = b.pointers(512);
  switched->processFloat(in1.data(), a1.data(), 512);
  switched->setMainsOn(false);
  switched->setMainsOn(true);
  switched->processFloat(in2.data(), a2.data(), 512);
  steady->processFloat(in1.data(), b1.data(), 512);
  steady->processFloat(in2.data(), b2.data(), 512);
  EXPECT_TRUE(sameBits(a.left, b.left));
  EXPECT_TRUE(sameBits(a.right, b.right));
}

// A sample-rate change takes effect at the next block without clearing anything.
TEST(Processing, SampleRateChangeContinuesTheState) {
  auto effect = newEffect(31);
  auto reference = referenceEngine(31);
  auto input = stereoTestSignal<double>(600);
  expectSameBlock(*effect, *reference, 44100.0, input, 0, 300);
  effect->setSampleRate(96000.0f);
  expectSameBlock(*effect, *reference, 96000.0, input, 300, 300);
}

// Two effects share nothing: processing one leaves the other where it was.
TEST(Processing, EffectsKeepSeparateState) {
  auto first = newEffect(41);
  auto second = newEffect(41);
  auto input = stereoTestSignal<float>(256);
  StereoBuffer<float> a(256), b(256);
  auto in = input.pointers();
  auto pa = a.pointers();
  auto pb = b.pointers();
  first->processFloat(in.data(), pa.data(), 256);
  first->processFloat(in.data(), pa.data(), 256);
  second->processFloat(in.data(), pb.data(), 256);
  auto c = b;
  auto pc = c.pointers();
  // The second's first block equals a fresh first block of the same seed.
  auto third = newEffect(41);
  third->processFloat(in.data(), pc.data(), 256);
  EXPECT_TRUE(sameBits(b.left, c.left));
  EXPECT_TRUE(sameBits(b.right, c.right));
}

// ---------------------------------------------------------------------------
// The caller's floating-point mode

// Runs the same blocks on both paths from a fresh effect of one seed.
struct ModeRun {
  StereoBuffer<float> floatOut{1200};
  StereoBuffer<double> doubleOut{1200};

  void process(const std::function<void()>& enterCallerMode,
               const std::function<void()>& leaveCallerMode) {
    auto floatInput = stereoTestSignal<float>(1200);
    auto doubleInput = stereoTestSignal<double>(1200);
    auto effect = newEffect(51);
    effect->setSampleRate(48000.0f);
    // Subnormal parameter values: denormals-are-zero would read them as 0.
    effect->setParameter(0, 1e-39f);
    effect->setParameter(9, 3e-40f);
    effect->setParameter(4, -2e-41f);
    auto fi = floatInput.pointers();
    auto fo = floatOut.pointers();
    auto di = doubleInput.pointers();
    auto dout = doubleOut.pointers();
    enterCallerMode();
    effect->processFloat(fi.data(), fo.data(), 1200);
    effect->processDouble(di.data(), dout.data(), 1200);
    leaveCallerMode();
  }

  bool sameOutput(const ModeRun& other) const {
    return sameBits(floatOut.left, other.floatOut.left) &&
           sameBits(floatOut.right, other.floatOut.right) &&
           sameBits(doubleOut.left, other.doubleOut.left) &&
           sameBits(doubleOut.right, other.doubleOut.right);
  }
};

// A host that changed the rounding mode through the C library (the SSE register,
// and on 32-bit x86 the x87 unit too) gets the same output bits and its mode back.
TEST(Processing, CallerRoundingModeChangesNoOutputBitAndIsRestored) {
  ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
  ModeRun expected;
  expected.process([] {}, [] {});
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    SCOPED_TRACE(mode);
    ModeRun actual;
    int after = -1;
    actual.process([mode] { std::fesetround(mode); },
                   [&after] {
                     after = std::fegetround();
                     std::fesetround(FE_TONEAREST);
                   });
    EXPECT_EQ(after, mode);
    EXPECT_TRUE(actual.sameOutput(expected));
  }
}

#if MB2_TEST_HAS_MXCSR

constexpr unsigned kDefaultMxcsr = 0x1F80;
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kRoundTowardZero = 0x6000;
constexpr unsigned kRoundUp = 0x4000;
constexpr unsigned kInexactFlag = 0x0020;

struct CallerMode {
  const char* name;
  unsigned mxcsr;
};

class CallerFloatingPointMode : public ::testing::TestWithParam<CallerMode> {};

// Hosts call with flush-to-zero, denormals-are-zero or another rounding mode set.
// The output bits are those of the default mode, and the caller gets its register
// back exactly, status flags included.
TEST_P(CallerFloatingPointMode, ChangesNoOutputBitAndIsRestored) {
  const unsigned callerMode = GetParam().mxcsr;
  // Start from the default mode whatever ran before on this thread.
  _mm_setcsr(kDefaultMxcsr);
  ModeRun expected;
  expected.process([] {}, [] {});
  ModeRun actual;
  unsigned after = 0;
  actual.process([callerMode] { _mm_setcsr(callerMode); },
                 [&after] {
                   after = _mm_getcsr();
                   _mm_setcsr(kDefaultMxcsr);
                 });
  EXPECT_EQ(after, callerMode);
  EXPECT_TRUE(actual.sameOutput(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CallerFloatingPointMode,
    ::testing::Values(CallerMode{"FlushToZeroAndDenormalsAreZero",
                                 kDefaultMxcsr | kFlushToZero | kDenormalsAreZero},
                      CallerMode{"RoundTowardZero", kDefaultMxcsr | kRoundTowardZero},
                      CallerMode{"RoundUpWithFtzDazAndAFlagSet",
                                 kDefaultMxcsr | kRoundUp | kFlushToZero | kDenormalsAreZero |
                                     kInexactFlag}),
    CaseName());

#endif

#if defined(__aarch64__)

std::uint64_t readFpcr() {
  std::uint64_t v;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
  return v;
}
void writeFpcr(std::uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory"); }

constexpr std::uint64_t kFpcrFlushToZero = 1u << 24;
constexpr std::uint64_t kFpcrDefaultNan = 1u << 25;
constexpr std::uint64_t kFpcrRoundTowardZero = 3u << 22;

class CallerFpcr : public ::testing::TestWithParam<std::uint64_t> {};

// arm64 hosts may call with flush-to-zero, default NaN or another rounding mode in
// the FPCR: the output bits are those of the default mode, and the caller gets its
// FPCR back.
TEST_P(CallerFpcr, ChangesNoOutputBitAndIsRestored) {
  const std::uint64_t callerMode = GetParam();
  writeFpcr(0);
  ModeRun expected;
  expected.process([] {}, [] {});
  ModeRun actual;
  std::uint64_t after = 0;
  actual.process([callerMode] { writeFpcr(callerMode); },
                 [&after] {
                   after = readFpcr();
                   writeFpcr(0);
                 });
  EXPECT_EQ(after, callerMode);
  EXPECT_TRUE(actual.sameOutput(expected));
}

INSTANTIATE_TEST_SUITE_P(Modes, CallerFpcr,
                         ::testing::Values(kFpcrFlushToZero, kFpcrFlushToZero | kFpcrDefaultNan,
                                           kFpcrRoundTowardZero | kFpcrFlushToZero));

#endif

}  // namespace
}  // namespace mb2::test
