// The fast block processors against the plain reference, each processor by name
// at every width (two, four and eight lanes), whatever the run-time choice takes
// on this processor: first the block sizes at the pipeline's edges with two buffer
// alignments, then random signals, parameters, rate changes, block sizes, buffer
// arrangements, resets and fresh instances. Outputs and the whole state must match
// bit for bit after every block.
//
// MB2_DIFF_FRAMES sets the stereo frames of the random run (the kernel test runs
// half as many); MB2_DIFF_SEED picks another random sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "Reference.h"
#include "EngineState.h"

#ifndef MB2_DIFF_DEFAULT_FRAMES
#define MB2_DIFF_DEFAULT_FRAMES 600000
#endif

namespace {

using mb2::BlockCoefficients;
using mb2::ChannelState;
using mb2::StereoEngine;
using mb2::fast::InstructionPath;
using mb2::fast::Schedule;
using mb2::test::sameBits;
using mb2::test::sameCoefficients;
using mb2::test::sameState;

long long envOr(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoll(v) : fallback;
}

// Rates that give every clipper spacing from 1 to 16. Spacing k starts at exactly
// k * 44100 Hz (88.2, 132.3, 176.4, 352.8 and 705.6 kHz are here), (k + 0.5) * 44100
// Hz lies inside it, and 768 kHz and the top of the stable range are clamped to 16.
constexpr double kRates[] = {32000.0,  44100.0,  48000.0,  66150.0,  88200.0,  96000.0,
                             132300.0, 176400.0, 192000.0, 242550.0, 286650.0, 330750.0,
                             352800.0, 374850.0, 418950.0, 463050.0, 507150.0, 551250.0,
                             595350.0, 639450.0, 683550.0, 705600.0, 768000.0, 3504330.0};
constexpr int kNumRates = static_cast<int>(sizeof kRates / sizeof kRates[0]);

TEST(RateTable, ReachesEveryClipSpacing) {
  bool seen[mb2::kMaxClipSpacing + 1] = {};
  for (const double rate : kRates)
    seen[mb2::reference::computeBlockCoefficients(rate, mb2::ParameterSet{}).clipSpacing] = true;
  for (int spacing = 1; spacing <= mb2::kMaxClipSpacing; ++spacing)
    EXPECT_TRUE(seen[spacing]) << "no rate gives spacing " << spacing;
}

// Block sizes of the sweep over every rate: one frame, a short host block, and
// blocks long enough for the segmented and packed processors.
constexpr int kSweepBlockSizes[] = {1, 40, 97, 600};
constexpr int kCanary = 16;  // guard samples on each side of every buffer
constexpr double kCanaryValue = -12345.678;

class Signals {
 public:
  explicit Signals(std::uint64_t seed) : rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  // Mostly short blocks (hosts' usual sizes and the pipeline's edges), some long.
  int blockSize() {
    switch (below(6)) {
      case 0:
        return below(4);  // 0..3, 1 included
      case 1:
        return 1 + below(16);
      case 2:
        return 1 + below(300);  // around the chunk length
      case 3:
        return (1 << below(13));
      case 4:
        return below(4097);
      default:
        return 64 + below(512);
    }
  }

  float parameter() {
    switch (below(8)) {
      case 0:
        return 1.5f;
      case 1:
        return -0.2f;
      case 2:
        return 0.0f;
      case 3:
        return 1.0f;
      case 4:
        return 0.5f;
      default:
        return static_cast<float>(uniform(0.0, 1.0));
    }
  }

  // One channel of n samples of a randomly chosen kind, at every `stride`-th place.
  void fill(double* x, int n, int stride = 1) {
    const int kind = below(8);
    const double amp = uniform(0.0, 1.2);
    const double freq = uniform(0.0001, 0.45);
    const double phase = uniform(0.0, 6.28);
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      switch (kind) {
        case 0:
          v = uniform(-1.0, 1.0) * amp;
          break;  // noise
        case 1:
          v = amp * std::sin(phase + freq * 6.283185307179586 * i);
          break;  // sine
        case 2:
          v = 0.0;
          break;  // silence
        case 3:
          v = uniform(-1.0, 1.0) * 3e-23;
          break;  // around the guard
        case 4:
          v = uniform(-1.0, 1.0) * 1e-25;
          break;
        case 5:
          v = uniform(-8.0, 8.0);
          break;  // loud
        case 6:
          v = chance(0.5) ? 8.0 : -8.0;
          break;
        default:
          v = amp * std::sin(phase + freq * i) + uniform(-1e-3, 1e-3);
          break;
      }
      x[static_cast<std::size_t>(i) * stride] = v;
    }
    // Now and then a sample the chain must recover from.
    if (n > 0 && chance(0.15)) {
      const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e308,
                            -1e308,
                            1e30,
                            std::numeric_limits<double>::denorm_min()};
      const int count = 1 + below(3);
      for (int k = 0; k < count; ++k)
        x[static_cast<std::size_t>(below(n)) * stride] = bad[below(7)];
    }
  }

 private:
  std::mt19937_64 rng_;
};

// A channel buffer with guard samples around it. Its first sample sits on a
// 64-byte boundary, or `shift` samples after one.
constexpr int kAlignment = 64;

template <class T>
struct Guarded {
  std::vector<T> data;
  std::size_t first = 0;
  explicit Guarded(std::size_t n, int shift = 0)
      : data(n + 2 * kCanary + kAlignment / sizeof(T) + static_cast<std::size_t>(shift),
             static_cast<T>(kCanaryValue)) {
    const auto address = reinterpret_cast<std::uintptr_t>(data.data() + kCanary);
    const std::size_t pad = (kAlignment - address % kAlignment) % kAlignment / sizeof(T);
    first = kCanary + pad + static_cast<std::size_t>(shift);
  }
  T* begin() { return data.data() + first; }
  bool canariesIntact(std::size_t n) const {
    for (std::size_t i = 0; i < kCanary; ++i)
      if (data[first - 1 - i] != static_cast<T>(kCanaryValue) ||
          data[first + n + i] != static_cast<T>(kCanaryValue))
        return false;
    return true;
  }
};

// Sizes around the pipeline's depth (8 and 26 steps), its chunk (512 frames), the
// switches to the long-chunk processors (8 frames for two channels, 32 for the
// kernel) and the vector widths.
constexpr int kEdgeBlockSizes[] = {0,  1,  2,  3,  7,  8,  9,   16,  17,  25,
                                   26, 27, 31, 32, 33, 96, 511, 512, 513, 1025};
constexpr int kShifts[] = {0, 1};  // samples after a 64-byte boundary

enum class Buffers { kSeparate, kInPlace, kCrossed };

struct Case {
  Schedule schedule;
  int width;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << mb2::fast::scheduleName(c.schedule) << " at " << c.width << " lanes";
}

class Differential : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case c = GetParam();
    if (!mb2::fast::forceSchedule(c.schedule, c.width))
      GTEST_SKIP() << "no build of " << c.width << " lanes runs on this processor";
    build_ = mb2::fast::pathName(mb2::fast::buildOfWidth(c.width));
    RecordProperty("build", build_);
    seed_ = static_cast<std::uint64_t>(envOr("MB2_DIFF_SEED", 20261216));
    frames_ = envOr("MB2_DIFF_FRAMES", MB2_DIFF_DEFAULT_FRAMES);
  }
  void TearDown() override { mb2::fast::choosePathAutomatically(); }

  std::string where() const {
    return std::string(build_) + " build, seed " + std::to_string(seed_);
  }

  const char* build_ = "";
  std::uint64_t seed_ = 0;
  long long frames_ = 0;
};

class StereoDifferential : public Differential {};
class KernelDifferential : public Differential {};

// Runs one stereo block of type T through both engines and compares everything.
template <class T>
::testing::AssertionResult stereoBlockMatches(StereoEngine& ref, StereoEngine& fast, Signals& sig,
                                              double rate, int n, Buffers arrangement, int shift) {
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> source[2] = {std::vector<double>(size + 1), std::vector<double>(size + 1)};
  sig.fill(source[0].data(), n);
  sig.fill(source[1].data(), n);

  // in[engine][channel], out[engine][channel]
  Guarded<T> in[2][2] = {{Guarded<T>(size, shift), Guarded<T>(size, shift)},
                         {Guarded<T>(size, shift), Guarded<T>(size, shift)}};
  Guarded<T> out[2][2] = {{Guarded<T>(size, shift), Guarded<T>(size, shift)},
                          {Guarded<T>(size, shift), Guarded<T>(size, shift)}};
  for (int e = 0; e < 2; ++e)
    for (int c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < size; ++i) {
        in[e][c].begin()[i] = static_cast<T>(source[c][i]);
        out[e][c].begin()[i] = static_cast<T>(7.0);
      }

  T* inputs[2][2];
  T* outputs[2][2];
  for (int e = 0; e < 2; ++e) {
    inputs[e][0] = in[e][0].begin();
    inputs[e][1] = in[e][1].begin();
    switch (arrangement) {
      case Buffers::kSeparate:
        outputs[e][0] = out[e][0].begin();
        outputs[e][1] = out[e][1].begin();
        break;
      case Buffers::kInPlace:
        outputs[e][0] = inputs[e][0];
        outputs[e][1] = inputs[e][1];
        break;
      case Buffers::kCrossed:
        outputs[e][0] = inputs[e][1];
        outputs[e][1] = inputs[e][0];
        break;
    }
  }
  if constexpr (sizeof(T) == sizeof(float)) {
    mb2::reference::processFloatBlock(ref, rate, inputs[0], outputs[0], n);
    mb2::processFloatBlock(fast, rate, inputs[1], outputs[1], n);
  } else {
    mb2::reference::processDoubleBlock(ref, rate, inputs[0], outputs[0], n);
    mb2::processDoubleBlock(fast, rate, inputs[1], outputs[1], n);
  }

  for (int c = 0; c < 2; ++c) {
    if (std::memcmp(outputs[0][c], outputs[1][c], size * sizeof(T)) != 0) {
      std::size_t i = 0;
      while (sameBits(outputs[0][c][i], outputs[1][c][i])) ++i;
      return ::testing::AssertionFailure() << "output " << c << " differs at frame " << i << ": "
                                           << outputs[0][c][i] << " vs " << outputs[1][c][i];
    }
    for (int e = 0; e < 2; ++e)
      if (!in[e][c].canariesIntact(size) || !out[e][c].canariesIntact(size))
        return ::testing::AssertionFailure() << "a guard sample around a buffer was written";
  }
  if (!sameState(ref.left, fast.left)) return ::testing::AssertionFailure() << "left state differs";
  if (!sameState(ref.right, fast.right))
    return ::testing::AssertionFailure() << "right state differs";
  if (!sameCoefficients(ref.coefficients, fast.coefficients))
    return ::testing::AssertionFailure() << "coefficients differ";
  return ::testing::AssertionSuccess();
}

TEST_P(StereoDifferential, BlocksMatchTheReference) {
  Signals sig(seed_);
  StereoEngine ref;
  StereoEngine fast = ref;
  double rate = 44100.0;

  // Each edge size in float and double, with both alignments, on state carried on.
  for (const int n : kEdgeBlockSizes)
    for (const int shift : kShifts) {
      const auto arrangement = static_cast<Buffers>(sig.below(3));
      ASSERT_TRUE(stereoBlockMatches<float>(ref, fast, sig, rate, n, arrangement, shift))
          << "float block of " << n << " frames, shift " << shift << ", " << where();
      ASSERT_TRUE(stereoBlockMatches<double>(ref, fast, sig, rate, n, arrangement, shift))
          << "double block of " << n << " frames, shift " << shift << ", " << where();
    }

  // Every rate, so every clipper spacing, in float and double; the spacing grows
  // from rate to rate with the line's state carried on, then shrinks at the wrap.
  for (const double sweepRate : kRates)
    for (const int n : kSweepBlockSizes) {
      const auto arrangement = static_cast<Buffers>(sig.below(3));
      ASSERT_TRUE(stereoBlockMatches<float>(ref, fast, sig, sweepRate, n, arrangement, 0))
          << "float block of " << n << " frames at " << sweepRate << " Hz, " << where();
      ASSERT_TRUE(stereoBlockMatches<double>(ref, fast, sig, sweepRate, n, arrangement, 1))
          << "double block of " << n << " frames at " << sweepRate << " Hz, " << where();
    }

  long long done = 0;
  long long blocks = 0;
  while (done < frames_) {
    if (sig.chance(0.01)) {  // a fresh instance, newly seeded
      StereoEngine fresh;
      ref = fresh;
      fast = fresh;
    }
    if (sig.chance(0.2))
      for (int i = 0; i < mb2::kNumParameters; ++i) {
        const float v = sig.parameter();
        ref.params.set(i, v);
        fast.params.set(i, v);
      }
    if (sig.chance(0.15)) rate = kRates[sig.below(kNumRates)];
    const int n = sig.blockSize();
    const Buffers arrangement = static_cast<Buffers>(sig.below(3));
    const int shift = sig.below(2);
    const bool useFloat = sig.chance(0.5);
    const auto result =
        useFloat ? stereoBlockMatches<float>(ref, fast, sig, rate, n, arrangement, shift)
                 : stereoBlockMatches<double>(ref, fast, sig, rate, n, arrangement, shift);
    ASSERT_TRUE(result) << (useFloat ? "float" : "double") << " block " << blocks << " of " << n
                        << " frames at " << rate << " Hz, buffers " << static_cast<int>(arrangement)
                        << ", shift " << shift << ", " << where();
    done += n;
    ++blocks;
  }
}

// Blocks whose parameters change inside them, where hosts send automation: the
// pattern of changes in a block of n frames.
enum class Changes {
  kEveryFrame,
  kEvery4,
  kEvery32,
  kAtFirstFrame,
  kAtLastFrame,
  kSeveralInOneFrame,
  kEvery4Ramp,  // one parameter ramping in small steps, as an automation curve sends
  kOddOrders,   // out of order, before the start, past the end, outside the table
};

struct ChangeCase {
  const char* name;
  Changes pattern;
};

constexpr ChangeCase kChangeCases[] = {
    {"a change at every frame", Changes::kEveryFrame},
    {"a change every 4 frames", Changes::kEvery4},
    {"a change every 32 frames", Changes::kEvery32},
    {"changes at the first frame", Changes::kAtFirstFrame},
    {"changes at the last frame", Changes::kAtLastFrame},
    {"several changes in one frame", Changes::kSeveralInOneFrame},
    {"a ramp every 4 frames", Changes::kEvery4Ramp},
    {"changes out of order, before the start, past the end, outside the table",
     Changes::kOddOrders},
};

std::vector<mb2::AutomationPoint> changesFor(Changes pattern, int n, Signals& sig) {
  std::vector<mb2::AutomationPoint> changes;
  const auto add = [&](int frame) {
    changes.push_back({frame, sig.below(mb2::kNumParameters), sig.parameter()});
  };
  switch (pattern) {
    case Changes::kEveryFrame:
      for (int f = 0; f < n; ++f) add(f);
      break;
    case Changes::kEvery4:
      for (int f = sig.below(4); f < n; f += 4) add(f);
      break;
    case Changes::kEvery32:
      for (int f = sig.below(32); f < n; f += 32) add(f);
      break;
    case Changes::kAtFirstFrame:
      for (int k = 1 + sig.below(3); k > 0; --k) add(0);
      break;
    case Changes::kAtLastFrame:
      for (int k = 1 + sig.below(3); k > 0; --k) add(n > 0 ? n - 1 : 0);
      break;
    case Changes::kSeveralInOneFrame: {
      const int frame = n > 0 ? sig.below(n) : 0;
      for (int k = 3 + sig.below(4); k > 0; --k) add(frame);
      changes.push_back({frame, changes.back().parameter, sig.parameter()});  // the same twice
      break;
    }
    case Changes::kEvery4Ramp: {
      const int parameter = sig.below(mb2::kNumParameters);
      const double from = sig.uniform(0.0, 1.0);
      const double to = sig.uniform(0.0, 1.0);
      for (int f = 0; f < n; f += 4)
        changes.push_back({f, parameter, static_cast<float>(from + (to - from) * f / n)});
      break;
    }
    case Changes::kOddOrders:
      changes.push_back({-3, sig.below(mb2::kNumParameters), sig.parameter()});
      for (int k = 0; k < 6; ++k) add(n > 0 ? sig.below(n + 1) : 0);  // unsorted, some at n
      changes.push_back({n / 2, -1, 0.25f});
      changes.push_back({n / 2, mb2::kNumParameters, 0.75f});  // the bypass id of a shell
      changes.push_back({n + 7, sig.below(mb2::kNumParameters), sig.parameter()});
      break;
  }
  return changes;
}

// The render a change inside a block used to cost: the block cut at the changes'
// frames, each slice one call of `render`, each change set before its slice.
template <class T, class Render>
void renderSliced(StereoEngine& engine, double rate, T* const* inputs, T* const* outputs, int n,
                  const std::vector<mb2::AutomationPoint>& changes, Render&& render) {
  int done = 0;
  const auto slice = [&](int to) {
    const T* in[2] = {inputs[0] + done, inputs[1] + done};
    T* out[2] = {outputs[0] + done, outputs[1] + done};
    render(engine, rate, in, out, to - done);
  };
  for (const mb2::AutomationPoint& c : changes) {
    const int at = c.frame < done ? done : c.frame > n ? n : c.frame;
    if (at > done) slice(at);
    done = at;
    if (c.parameter >= 0 && c.parameter < mb2::kNumParameters)
      engine.params.set(c.parameter, c.value);
  }
  if (n > done) slice(n);
}

bool sameParameters(const mb2::ParameterSet& a, const mb2::ParameterSet& b) {
  for (int i = 0; i < mb2::kNumParameters; ++i)
    if (!sameBits(a.get(i), b.get(i))) return false;
  return true;
}

// One stereo block of type T with changes inside, three ways: the plain reference
// and the fast processor slice by slice, and the fast processor with the changes in
// one call. Outputs, state, parameters and coefficients must agree bit for bit.
template <class T>
::testing::AssertionResult changingBlockMatches(StereoEngine (&engines)[3], Signals& sig,
                                                double rate, int n, Changes pattern, bool inPlace) {
  const std::size_t size = static_cast<std::size_t>(n);
  const std::vector<mb2::AutomationPoint> changes = changesFor(pattern, n, sig);
  std::vector<double> source[2] = {std::vector<double>(size + 1), std::vector<double>(size + 1)};
  sig.fill(source[0].data(), n);
  sig.fill(source[1].data(), n);
  std::vector<T> in[3][2];
  std::vector<T> out[3][2];
  T* inputs[3][2];
  T* outputs[3][2];
  for (int e = 0; e < 3; ++e)
    for (int c = 0; c < 2; ++c) {
      in[e][c].assign(source[c].begin(), source[c].end());
      out[e][c].assign(size + 1, static_cast<T>(7.0));
      inputs[e][c] = in[e][c].data();
      outputs[e][c] = inPlace ? inputs[e][c] : out[e][c].data();
    }
  if constexpr (sizeof(T) == sizeof(float)) {
    renderSliced(engines[0], rate, inputs[0], outputs[0], n, changes,
                 mb2::reference::processFloatBlock);
    renderSliced(engines[1], rate, inputs[1], outputs[1], n, changes, mb2::processFloatBlock);
    mb2::processFloatBlockWithChanges(engines[2], rate, inputs[2], outputs[2], n, changes.data(),
                                      static_cast<std::int32_t>(changes.size()));
  } else {
    renderSliced(engines[0], rate, inputs[0], outputs[0], n, changes,
                 mb2::reference::processDoubleBlock);
    renderSliced(engines[1], rate, inputs[1], outputs[1], n, changes, mb2::processDoubleBlock);
    mb2::processDoubleBlockWithChanges(engines[2], rate, inputs[2], outputs[2], n, changes.data(),
                                       static_cast<std::int32_t>(changes.size()));
  }
  const char* names[3] = {"the sliced reference", "the sliced fast render", "one call"};
  for (int e = 1; e < 3; ++e) {
    for (int c = 0; c < 2; ++c)
      for (std::size_t i = 0; i <= size; ++i)  // one sample past the end stays as it was
        if (!sameBits(outputs[0][c][i], outputs[e][c][i]))
          return ::testing::AssertionFailure()
                 << names[e] << ": output " << c << " differs from " << names[0] << " at frame "
                 << i << ": " << outputs[0][c][i] << " vs " << outputs[e][c][i];
    if (!sameState(engines[0].left, engines[e].left) ||
        !sameState(engines[0].right, engines[e].right))
      return ::testing::AssertionFailure() << names[e] << ": the state differs";
    if (!sameParameters(engines[0].params, engines[e].params))
      return ::testing::AssertionFailure() << names[e] << ": the parameters differ";
    if (!sameCoefficients(engines[0].coefficients, engines[e].coefficients))
      return ::testing::AssertionFailure() << names[e] << ": the coefficients differ";
  }
  return ::testing::AssertionSuccess();
}

// Block sizes for the changes: around the pipelines' depths, the switch to the
// segmented schedule and the chunk length, each also on state carried over.
constexpr int kChangingBlockSizes[] = {0, 1, 2, 3, 8, 9, 17, 18, 19, 33, 64, 511, 512, 513, 1100};

TEST_P(StereoDifferential, ChangesInsideBlocksMatchTheSlicedRender) {
  Signals sig(seed_ + 2);
  // Fewer frames asked (emulated, cross-built or sanitized runs): fewer random blocks,
  // and the block over two chunks left out.
  const long long randomBlocks = frames_ / 25000;  // 24 by default, 2 under an emulator
  const int longestBlock = frames_ >= MB2_DIFF_DEFAULT_FRAMES ? 1100 : 513;
  for (const ChangeCase& changeCase : kChangeCases) {
    SCOPED_TRACE(changeCase.name);
    StereoEngine engines[3];
    engines[1] = engines[0];
    engines[2] = engines[0];
    for (const int n : kChangingBlockSizes) {
      if (n > longestBlock) continue;
      const double rate = kRates[sig.below(kNumRates)];
      const bool inPlace = sig.chance(0.5);
      ASSERT_TRUE(changingBlockMatches<float>(engines, sig, rate, n, changeCase.pattern, inPlace))
          << "float block of " << n << " frames at " << rate << " Hz, " << where();
      ASSERT_TRUE(changingBlockMatches<double>(engines, sig, rate, n, changeCase.pattern, inPlace))
          << "double block of " << n << " frames at " << rate << " Hz, " << where();
    }
    for (long long b = 0; b < randomBlocks; ++b) {
      const double rate = kRates[sig.below(kNumRates)];
      const int n = sig.blockSize();
      const bool inPlace = sig.chance(0.5);
      const bool useFloat = sig.chance(0.5);
      ASSERT_TRUE(
          useFloat
              ? changingBlockMatches<float>(engines, sig, rate, n, changeCase.pattern, inPlace)
              : changingBlockMatches<double>(engines, sig, rate, n, changeCase.pattern, inPlace))
          << (useFloat ? "float" : "double") << " block " << b << " of " << n << " frames at "
          << rate << " Hz, " << where();
    }
  }
}

// One block of the Audio Unit kernel (one channel, extended precision) through
// both, at stride 1 or 2 (then `offset` picks the channel), in place or not.
::testing::AssertionResult kernelBlockMatches(ChannelState& ref, ChannelState& fast, Signals& sig,
                                              double rate, const mb2::ParameterSet& params, int n,
                                              std::uint32_t stride, std::uint32_t offset,
                                              bool inPlace, int shift) {
  const std::size_t span = static_cast<std::size_t>(n) * stride;
  std::vector<double> source(span + 1, 0.25);
  sig.fill(source.data() + offset, n, static_cast<int>(stride));
  Guarded<float> in[2] = {Guarded<float>(span, shift), Guarded<float>(span, shift)};
  Guarded<float> out[2] = {Guarded<float>(span, shift), Guarded<float>(span, shift)};
  for (int e = 0; e < 2; ++e)
    for (std::size_t i = 0; i < span; ++i) {
      in[e].begin()[i] = static_cast<float>(source[i]);
      out[e].begin()[i] = 3.0f;  // the other channel's places must stay as they are
    }
  float* dst[2];
  for (int e = 0; e < 2; ++e) dst[e] = (inPlace ? in[e].begin() : out[e].begin()) + offset;
  mb2::reference::processChannelBlock(ref, rate, params, in[0].begin() + offset, dst[0],
                                      static_cast<std::uint32_t>(n), stride);
  const BlockCoefficients c = mb2::computeBlockCoefficients(rate, params);
  mb2::processKernelBlock(fast, c, in[1].begin() + offset, dst[1], static_cast<std::uint32_t>(n),
                          stride);

  const char* names[2] = {"input", "output"};
  Guarded<float>* buffers[2] = {in, out};
  for (int k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < span; ++i) {
      const float a = buffers[k][0].begin()[i];
      const float b = buffers[k][1].begin()[i];
      if (!sameBits(a, b))
        return ::testing::AssertionFailure()
               << names[k] << " buffer differs at sample " << i << ": " << a << " vs " << b;
    }
  for (int e = 0; e < 2; ++e) {
    if (!in[e].canariesIntact(span) || !out[e].canariesIntact(span))
      return ::testing::AssertionFailure() << "a guard sample around a buffer was written";
    if (stride == 2) {  // the other kernel's samples are untouched
      Guarded<float>& written = inPlace ? in[e] : out[e];
      for (std::size_t i = 1 - offset; i < span; i += 2)
        if (written.begin()[i] != (inPlace ? static_cast<float>(source[i]) : 3.0f))
          return ::testing::AssertionFailure() << "the other channel's sample " << i << " changed";
    }
  }
  if (!sameState(ref, fast)) return ::testing::AssertionFailure() << "state differs";
  return ::testing::AssertionSuccess();
}

TEST_P(KernelDifferential, BlocksMatchTheReference) {
  Signals sig(seed_ + 1);
  ChannelState ref;
  mb2::reference::resetChannel(ref);
  ChannelState fast = ref;
  mb2::ParameterSet params;
  double rate = 44100.0;

  for (const int n : kEdgeBlockSizes)
    for (const int shift : kShifts) {
      const std::uint32_t stride = shift == 0 ? 1 : 2;
      ASSERT_TRUE(
          kernelBlockMatches(ref, fast, sig, rate, params, n, stride, 0, sig.chance(0.5), shift))
          << "kernel block of " << n << " frames, stride " << stride << ", shift " << shift << ", "
          << where();
    }

  for (const double sweepRate : kRates)
    for (const int n : kSweepBlockSizes)
      ASSERT_TRUE(kernelBlockMatches(ref, fast, sig, sweepRate, params, n, 1, 0, false, 0))
          << "kernel block of " << n << " frames at " << sweepRate << " Hz, " << where();

  long long done = 0;
  long long blocks = 0;
  while (done < frames_ / 2) {
    if (sig.chance(0.01)) {  // the kernel's reset: cleared and newly seeded
      mb2::reference::resetChannel(ref);
      fast = ref;
    }
    if (sig.chance(0.2))
      for (int i = 0; i < mb2::kNumParameters; ++i) params.set(i, sig.parameter());
    if (sig.chance(0.15)) rate = kRates[sig.below(kNumRates)];
    const int n = sig.blockSize();
    const std::uint32_t stride = sig.chance(0.5) ? 1 : 2;
    const std::uint32_t offset = stride == 2 ? static_cast<std::uint32_t>(sig.below(2)) : 0;
    const bool inPlace = sig.chance(0.5);
    const int shift = sig.below(2);
    ASSERT_TRUE(kernelBlockMatches(ref, fast, sig, rate, params, n, stride, offset, inPlace, shift))
        << "kernel block " << blocks << " of " << n << " frames, stride " << stride << " at "
        << rate << " Hz, shift " << shift << ", " << where();
    done += n;
    ++blocks;
  }
}

std::vector<Case> casesOf(std::initializer_list<Schedule> schedules) {
  std::vector<Case> cases;
  for (const Schedule p : schedules)
    for (const int width : {2, 4, 8}) cases.push_back({p, width});
  return cases;
}

std::string caseLabel(const ::testing::TestParamInfo<Case>& param) {
  return std::string(mb2::fast::scheduleName(param.param.schedule)) + "_" +
         std::to_string(param.param.width);
}

// "chosen" is the run-time choice at that width; the segmented processor serves
// two channels and the packed one the kernel.
INSTANTIATE_TEST_SUITE_P(EverySchedule, StereoDifferential,
                         ::testing::ValuesIn(casesOf({Schedule::kChosen, Schedule::kWavefront,
                                                      Schedule::kSegmented})),
                         caseLabel);
INSTANTIATE_TEST_SUITE_P(EverySchedule, KernelDifferential,
                         ::testing::ValuesIn(casesOf({Schedule::kChosen, Schedule::kWavefront,
                                                      Schedule::kPacked})),
                         caseLabel);

}  // namespace
