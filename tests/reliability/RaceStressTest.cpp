// Parameter writers race the engine's block processors. Meant for the
// ThreadSanitizer build (label "race"); the normal build runs it briefly too.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "EngineState.h"
#include "ProcessingPaths.h"
#include "StressSupport.h"

namespace mb2::test {
namespace {

TEST(EngineRace, ParameterWritersAgainstBlocks) {
  std::srand(11);
  StereoEngine engine;
  constexpr double kRate = 48000.0;
  constexpr int kFrames = 256;
  std::vector<float> fl(kFrames), fr(kFrames);
  std::vector<double> dl(kFrames), dr(kFrames);
  std::atomic<bool> finite{true};

  auto audio = [&](long i) {
    for (int n = 0; n < kFrames; ++n) {
      const double x = 0.7 * std::sin(0.01 * static_cast<double>(i * kFrames + n));
      fl[n] = fr[n] = static_cast<float>(x);
      dl[n] = dr[n] = x;
    }
    bool ok = true;
    if (i % 2 == 0) {
      float* io[2] = {fl.data(), fr.data()};
      processFloat(engine, kRate, io, io, kFrames);
      for (int n = 0; n < kFrames; ++n) ok = ok && std::isfinite(fl[n]) && std::isfinite(fr[n]);
    } else {
      double* io[2] = {dl.data(), dr.data()};
      processDouble(engine, kRate, io, io, kFrames);
      for (int n = 0; n < kFrames; ++n) ok = ok && std::isfinite(dl[n]) && std::isfinite(dr[n]);
    }
    if (!ok) finite = false;
  };

  // Two writers, each owning half of the parameters, so the last value of every
  // parameter is known once they stop.
  std::array<std::array<float, kNumParameters>, 2> last{};
  std::vector<std::function<void(long)>> writers;
  for (int w = 0; w < 2; ++w) {
    writers.push_back([&, w, rng = std::mt19937(static_cast<unsigned>(w + 1))](long) mutable {
      std::uniform_real_distribution<float> value(-0.5f, 1.5f);
      for (int p = w; p < kNumParameters; p += 2) {
        const float v = value(rng);
        engine.params.set(p, v);
        last[w][p] = v;
      }
    });
  }

  const long blocks = runStress(audio, writers);
  EXPECT_GT(blocks, 0);
  EXPECT_TRUE(finite.load());

  ParameterSet expected;
  for (int p = 0; p < kNumParameters; ++p) expected.set(p, last[p % 2][p]);
  float* io[2] = {fl.data(), fr.data()};
  processFloat(engine, kRate, io, io, kFrames);
  EXPECT_TRUE(sameCoefficients(engine.coefficients, computeBlockCoefficients(kRate, expected)));
}

}  // namespace
}  // namespace mb2::test
