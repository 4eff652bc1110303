// One bad burst in the left input must not silence or poison the instance, on any
// path. Each case runs two instances in the same state: one gets the burst, the
// twin gets 0.0 in its place. The right channel must not notice the burst at all,
// and a NaN or infinite input must behave exactly like 0.0.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ProcessingPaths.h"

namespace mb2::test {
namespace {

constexpr int kBlock = 512;
constexpr int kBlocks = 4;
constexpr int kBurstBlock = 1;
constexpr int kBurstStart = 200;  // mid-block
constexpr int kBurstLength = 16;

enum class Expect {
  SameAsZero,  // NaN or infinite input: processed as 0.0, bit for bit
  Recovers,    // overflows the chain: cleared, finite and at normal level again
  StaysFinite  // huge but finite all the way: no rule applies, only finiteness
};

struct BurstCase {
  Path path;
  double value;
  Expect expect;
  const char* why;
};

double rms(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

std::vector<double> sine(int block, double phaseStep) {
  std::vector<double> v(kBlock);
  for (int i = 0; i < kBlock; ++i) v[i] = 0.5 * std::sin(phaseStep * (block * kBlock + i));
  return v;
}

class NonFiniteRecovery : public ::testing::TestWithParam<BurstCase> {};

TEST_P(NonFiniteRecovery, BurstLeavesOutputFiniteAndOtherChannelUntouched) {
  const BurstCase& bc = GetParam();
  std::srand(17);
  StereoRig hit;
  StereoRig twin = hit;

  for (int block = 0; block < kBlocks; ++block) {
    auto l = sine(block, 0.0627), r = sine(block, 0.0411);
    auto lTwin = l, rTwin = r;
    if (block == kBurstBlock) {
      for (int i = kBurstStart; i < kBurstStart + kBurstLength; ++i) {
        l[i] = bc.value;
        lTwin[i] = 0.0;
      }
    }
    hit.process(bc.path, l, r);
    twin.process(bc.path, lTwin, rTwin);

    for (int i = 0; i < kBlock; ++i) {
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
          << "block " << block << " frame " << i;
      ASSERT_EQ(r[i], rTwin[i]) << "right channel changed, block " << block << " frame " << i;
      if (bc.expect == Expect::SameAsZero) {
        ASSERT_EQ(l[i], lTwin[i]) << "block " << block << " frame " << i;
      }
    }
    if (bc.expect == Expect::Recovers && block > kBurstBlock) {
      // The channel was cleared and carries on: the next block is at the twin's level.
      EXPECT_LT(std::fabs(std::log2(rms(l) / rms(lTwin))), 1.0) << "block " << block;
      for (double y : l) ASSERT_LT(std::fabs(y), 2.0);
    }
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    EveryPath, NonFiniteRecovery,
    ::testing::Values(
        BurstCase{Path::Float, kNaN, Expect::SameAsZero, "NaN"},
        BurstCase{Path::Float, kInf, Expect::SameAsZero, "+inf"},
        BurstCase{Path::Float, -kInf, Expect::SameAsZero, "-inf"},
        BurstCase{Path::Float, 1e308, Expect::SameAsZero, "1e308 becomes +inf as a float"},
        BurstCase{Path::Float, FLT_MAX, Expect::StaysFinite, "largest float: huge, finite chain"},
        BurstCase{Path::Double, kNaN, Expect::SameAsZero, "NaN"},
        BurstCase{Path::Double, kInf, Expect::SameAsZero, "+inf"},
        BurstCase{Path::Double, -kInf, Expect::SameAsZero, "-inf"},
        BurstCase{Path::Double, 1e308, Expect::Recovers, "1e308 overflows the chain"},
        BurstCase{Path::Double, -1e308, Expect::Recovers, "-1e308 overflows the chain"},
        BurstCase{Path::Double, 1e200, Expect::StaysFinite, "huge, finite chain"},
        BurstCase{Path::Kernel, kNaN, Expect::SameAsZero, "NaN"},
        BurstCase{Path::Kernel, kInf, Expect::SameAsZero, "+inf"},
        BurstCase{Path::Kernel, 1e308, Expect::SameAsZero, "1e308 becomes +inf as a float"},
        BurstCase{Path::Kernel, FLT_MAX, Expect::StaysFinite, "largest float: huge, finite chain"}),
    [](const auto& p) {
      return std::string(pathName(p.param.path)) + "_" + std::to_string(p.index);
    });

// Parameters far outside 0..1 drive the chain beyond the float range while every
// double stays finite. The 32-bit paths must write finite samples all the same.
struct ParameterCase {
  Path path;
  float value;
};

class OutOfRangeParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(OutOfRangeParameters, OutputStaysFinite) {
  const ParameterCase& pc = GetParam();
  std::srand(3);
  StereoRig rig;
  for (int i = 0; i < kNumParameters; ++i) rig.engine.params.set(i, pc.value);
  for (int block = 0; block < kBlocks; ++block) {
    auto l = sine(block, 0.1), r = sine(block, 0.07);
    rig.process(pc.path, l, r);
    for (int i = 0; i < kBlock; ++i)
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
          << "block " << block << " frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, OutOfRangeParameters,
    ::testing::Values(ParameterCase{Path::Float, 100.0f}, ParameterCase{Path::Float, 1e30f},
                      ParameterCase{Path::Float, std::numeric_limits<float>::quiet_NaN()},
                      ParameterCase{Path::Double, 100.0f}, ParameterCase{Path::Double, -1e30f},
                      ParameterCase{Path::Double, std::numeric_limits<float>::infinity()},
                      ParameterCase{Path::Kernel, 100.0f}, ParameterCase{Path::Kernel, 1e30f}),
    [](const auto& p) {
      return std::string(pathName(p.param.path)) + "_" + std::to_string(p.index);
    });

}  // namespace
}  // namespace mb2::test
