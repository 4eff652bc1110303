// The VST 3 processor's process, called through the bundle as a host calls it,
// makes no heap or mutex call (RealtimeProbe), and in the RealtimeSanitizer build
// runs inside its nonblocking mark: in both sample sizes, in and out of place,
// with parameter points, bypass on and off, and flushes without buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RealtimeProbe.h"
#include "EffectProcessor.h"
#include "Vst3HostObjects.h"
#include "Vst3Plugin.h"

namespace mb2::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

template <typename Sample>
void processWithoutHeapOrLocks() {
  host::Vst3Plugin plugin(MB2_VST3_BUNDLE);
  constexpr int kMax = 4096;
  const bool is64 = sizeof(Sample) == sizeof(double);
  ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, 256, 44100.0};
  ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk);
  ASSERT_EQ(plugin.component().setActive(true), kResultOk);
  ASSERT_EQ(plugin.processor().setProcessing(true), kResultOk);

  std::vector<Sample> l(kMax, static_cast<Sample>(0.25)), r(kMax, static_cast<Sample>(NAN));
  std::vector<Sample> ol(kMax), orr(kMax);
  Sample* in[2] = {l.data(), r.data()};
  Sample* outSeparate[2] = {ol.data(), orr.data()};
  // Built before the probe: a host's queues are ready before process.
  host::vst3::ParameterChanges changes;
  changes.add(kParamA, 3, 0.9);
  changes.add(kParamA, 700, 0.1);
  changes.add(kBypassParameterId, 10, 1.0);
  changes.add(kBypassParameterId, 3000, 0.0);
  changes.add(kParamD, 0, 1.5);

  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = outBus.numChannels = 2;
  ProcessData data{};
  data.symbolicSampleSize = setup.symbolicSampleSize;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;

  RealtimeProbe probe;
  for (Sample** out : {outSeparate, in}) {
    for (int frames : {1, 17, kMax, 0}) {
      if constexpr (sizeof(Sample) == sizeof(double)) {
        inBus.channelBuffers64 = in;
        outBus.channelBuffers64 = out;
      } else {
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
      }
      data.numSamples = frames;
      data.inputParameterChanges = &changes;
      EXPECT_EQ(plugin.processor().process(data), kResultOk);
    }
  }
  ProcessData flush{};
  flush.inputParameterChanges = &changes;
  EXPECT_EQ(plugin.processor().process(flush), kResultOk);
  const ProbeCounts c = probe.stop();
  if (RealtimeProbe::available()) {
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(c.locks, 0);
  }
  plugin.processor().setProcessing(false);
  plugin.component().setActive(false);
}

TEST(Vst3Realtime, ProcessMakesNoHeapOrMutexCall) {
  processWithoutHeapOrLocks<float>();
  processWithoutHeapOrLocks<double>();
}

}  // namespace
}  // namespace mb2::test
