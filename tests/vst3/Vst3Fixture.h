// The bundle as a host loads it: module entry, factory, processor and controller
// created, initialized and connected, plus what the tests feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "EffectProcessor.h"
#include "PluginTestSupport.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"

namespace mb2::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline constexpr unsigned kSeed = 20261217;
inline constexpr double kRate = 48000.0;

// The effect through the host class, seeded like an engine built right after
// std::srand(kSeed).
inline std::unique_ptr<host::Vst3Effect> openSeeded() {
  std::srand(kSeed);
  return std::make_unique<host::Vst3Effect>(MB2_VST3_BUNDLE);
}

// A ProcessData for one stereo block of `Sample`s.
template <typename Sample>
struct Block {
  AudioBusBuffers in{}, out{};
  ProcessData data{};
  Block(const Sample* const* inputs, Sample* const* outputs, int frames,
        IParameterChanges* changes) {
    in.numChannels = out.numChannels = 2;
    if constexpr (sizeof(Sample) == sizeof(double)) {
      in.channelBuffers64 = const_cast<Sample**>(inputs);
      out.channelBuffers64 = const_cast<Sample**>(outputs);
      data.symbolicSampleSize = kSample64;
    } else {
      in.channelBuffers32 = const_cast<Sample**>(inputs);
      out.channelBuffers32 = const_cast<Sample**>(outputs);
      data.symbolicSampleSize = kSample32;
    }
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
  }
};

// Sets up and activates the processor for `Sample`.
template <typename Sample>
void activate(host::Vst3Effect& plugin, int maxFrames) {
  ProcessSetup setup{kOffline, sizeof(Sample) == sizeof(double) ? kSample64 : kSample32, maxFrames,
                     kRate};
  ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk);
  ASSERT_EQ(plugin.component().setActive(true), kResultOk);
  ASSERT_EQ(plugin.processor().setProcessing(true), kResultOk);
}

// A block of no frames and no buffers that only carries a change, as hosts
// flush parameters.
inline tresult flushChange(host::Vst3Effect& plugin, ParamID id, double value) {
  host::vst3::ParameterChanges changes;
  changes.add(id, 0, value);
  ProcessData flush{};
  flush.inputParameterChanges = &changes;
  return plugin.processor().process(flush);
}

}  // namespace mb2::test
