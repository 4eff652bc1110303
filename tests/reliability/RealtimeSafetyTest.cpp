// The processing entry points make no heap or mutex call, for any block size,
// sample rate or parameter values. The normal build counts such calls with
// RealtimeProbe; the RealtimeSanitizer build runs the same calls inside functions
// marked MB2_NONBLOCKING, where the first such call stops the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ProcessingPaths.h"
#include "RealtimeProbe.h"
#include "Nonblocking.h"

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define MB2_UNDER_RTSAN 1
#endif
#endif
#ifndef MB2_UNDER_RTSAN
#define MB2_UNDER_RTSAN 0
#endif

namespace mb2::test {
namespace {

// Without the probe (sanitizer builds) the calls still run, so that the
// RealtimeSanitizer build checks them; the count is then not asserted.
void expectNoCalls(const ProbeCounts& c) {
  if (!RealtimeProbe::available()) return;
  EXPECT_EQ(c.allocations, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.locks, 0);
}

TEST(RealtimeProbe, SeesTheCallsItCounts) {
  if (!RealtimeProbe::available()) GTEST_SKIP() << "sanitizer build: no probe";
  void* (*volatile allocate)(std::size_t) = &std::malloc;
  RealtimeProbe probe;
  void* a = allocate(24);
  std::free(a);
  void* b = ::operator new(48);
  ::operator delete(b);
  const ProbeCounts c = probe.stop();
  EXPECT_EQ(c.allocations, 2);
  EXPECT_EQ(c.frees, 2);
}

#if MB2_UNDER_RTSAN
void allocateInside() noexcept MB2_NONBLOCKING {
  void* (*volatile allocate)(std::size_t) = &std::malloc;
  std::free(allocate(16));
}
// Proves the sanitizer is really watching: a zero-report run means something.
TEST(RealtimeSanitizerDeathTest, StopsAnAllocationInANonblockingFunction) {
  EXPECT_DEATH(allocateInside(), "RealtimeSanitizer");
}
#endif

struct BlockCase {
  Path path;
  int frames;
  double sampleRate;
  float parameter;  // every parameter set to this
};

class ProcessingIsRealtimeSafe : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ProcessingIsRealtimeSafe, NoHeapOrMutexCall) {
  const BlockCase& bc = GetParam();
  std::srand(1);
  StereoEngine engine;
  for (int i = 0; i < kNumParameters; ++i) engine.params.set(i, bc.parameter);
  const std::size_t n = static_cast<std::size_t>(bc.frames);
  std::vector<float> fl(n), fr(n);
  std::vector<double> dl(n), dr(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Signal with NaN, infinities and denormals among it: the recovery and the
    // guard are on the path under test too.
    const double x = i % 97 == 5   ? std::numeric_limits<double>::quiet_NaN()
                     : i % 89 == 7 ? std::numeric_limits<double>::infinity()
                     : i % 13 == 0 ? 1e-30
                                   : 0.8 * std::sin(0.05 * static_cast<double>(i));
    fl[i] = fr[i] = static_cast<float>(x);
    dl[i] = dr[i] = x;
  }
  float* fio[2] = {fl.data(), fr.data()};
  double* dio[2] = {dl.data(), dr.data()};
  std::vector<float> interleaved(2 * n, 0.25f);

  RealtimeProbe probe;
  for (int repeat = 0; repeat < 3; ++repeat) {
    switch (bc.path) {
      case Path::Float:
        processFloat(engine, bc.sampleRate, fio, fio, bc.frames);
        break;
      case Path::Double:
        processDouble(engine, bc.sampleRate, dio, dio, bc.frames);
        break;
      case Path::Kernel:
        processKernel(engine.left, engine.params, bc.sampleRate, fl.data(), fl.data(),
                      static_cast<std::uint32_t>(n), 1);
        processKernel(engine.left, engine.params, bc.sampleRate, interleaved.data(),
                      interleaved.data(), static_cast<std::uint32_t>(n), 2);
        break;
    }
  }
  expectNoCalls(probe.stop());
}

std::vector<BlockCase> blockCases() {
  std::vector<BlockCase> cases;
  for (Path path : {Path::Float, Path::Double, Path::Kernel}) {
    cases.push_back({path, 0, 44100.0, 0.5f});
    cases.push_back({path, 1, 48000.0, 0.5f});
    cases.push_back({path, 2027, 8000.0, 1.0f});
    cases.push_back({path, 4096, 192000.0, 0.0f});
    cases.push_back({path, 512, 768000.0, 100.0f});
    cases.push_back({path, 64, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<float>::quiet_NaN()});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ProcessingIsRealtimeSafe, ::testing::ValuesIn(blockCases()),
                         [](const auto& p) {
                           return std::string(pathName(p.param.path)) + "_" +
                                  std::to_string(p.index);
                         });

}  // namespace
}  // namespace mb2::test
