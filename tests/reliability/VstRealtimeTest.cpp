// The plug-in's processing entries, called through its descriptor as a host
// calls them, make no heap or mutex call (RealtimeProbe), and in the
// RealtimeSanitizer build run inside their nonblocking mark.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "RealtimeProbe.h"
#include "PluginInstance.h"
#include "PluginLibrary.h"

namespace mb2::test {
namespace {

TEST(VstRealtime, ProbeSeesAllocationsInsideThePlugin) {
  if (!RealtimeProbe::available()) GTEST_SKIP() << "sanitizer build: no probe";
  auto library = std::make_shared<host::PluginLibrary>(MB2_PLUGIN_PATH);
  RealtimeProbe probe;
  auto effect = std::make_unique<host::PluginInstance>(library);  // the entry allocates the effect
  EXPECT_GT(probe.stop().allocations, 0);
}

TEST(VstRealtime, ProcessingEntriesMakeNoHeapOrMutexCall) {
  auto library = std::make_shared<host::PluginLibrary>(MB2_PLUGIN_PATH);
  host::PluginInstance effect(library);
  effect.open();
  effect.setBlockSize(4096);
  effect.setMainsOn(true);
  AEffect* e = effect.effect();
  std::vector<float> fl(4096, 0.25f), fr(4096, -0.5f);
  std::vector<double> dl(4096, 1e-30), dr(4096, std::nan(""));
  float* fio[2] = {fl.data(), fr.data()};
  double* dio[2] = {dl.data(), dr.data()};

  for (float rate : {44100.0f, 8000.0f, 768000.0f}) {
    effect.setSampleRate(rate);
    effect.setParameter(2, rate > 50000.0f ? 1.5f : 0.1f);
    RealtimeProbe probe;
    for (int frames : {1, 17, 4096, 0}) {
      e->processReplacing(e, fio, fio, frames);
      e->processDoubleReplacing(e, dio, dio, frames);
    }
    const ProbeCounts c = probe.stop();
    if (RealtimeProbe::available()) {
      EXPECT_EQ(c.allocations, 0);
      EXPECT_EQ(c.frees, 0);
      EXPECT_EQ(c.locks, 0);
    }
  }
}

}  // namespace
}  // namespace mb2::test
