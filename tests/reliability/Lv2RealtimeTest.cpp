// The LV2 plug-in's run, called through its descriptor as a host calls it, makes
// no heap or mutex call (RealtimeProbe), and in the RealtimeSanitizer build runs
// inside its nonblocking mark.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "Lv2Plugin.h"
#include "RealtimeProbe.h"

namespace mb2::test {
namespace {

TEST(Lv2Realtime, RunMakesNoHeapOrMutexCall) {
  const Lv2Library library(MB2_LV2_BINARY);
  std::array<float, 10> controls{0.5f, 0.1f, 1.5f, -1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<float> l(4096, 0.25f), r(4096, std::nanf(""));
  for (double rate : {44100.0, 8000.0, 768000.0}) {
    Lv2Instance plugin(library, rate, MB2_LV2_BUNDLE);
    for (std::uint32_t p = 0; p < 10; ++p) plugin.connect(4 + p, p == 7 ? nullptr : &controls[p]);
    plugin.connect(0, l.data());
    plugin.connect(1, r.data());
    plugin.connect(2, l.data());
    plugin.connect(3, r.data());
    plugin.activate();
    RealtimeProbe probe;
    for (std::uint32_t frames : {1u, 17u, 4096u, 0u}) plugin.run(frames);
    const ProbeCounts c = probe.stop();
    if (RealtimeProbe::available()) {
      EXPECT_EQ(c.allocations, 0);
      EXPECT_EQ(c.frees, 0);
      EXPECT_EQ(c.locks, 0);
    }
    plugin.deactivate();
  }
}

}  // namespace
}  // namespace mb2::test
