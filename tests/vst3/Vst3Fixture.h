// The bundle as a host loads it: module entry, factory, processor and controller
// created, initialized and connected, plus what the tests feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "EffectProcessor.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"

namespace mb2::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline constexpr unsigned kSeed = 20261217;
inline constexpr double kRate = 48000.0;

template <typename Sample>
struct StereoBuffer {
  std::vector<Sample> left, right;
  Sample* channels[2];
  explicit StereoBuffer(int frames) : left(frames), right(frames) { bind(); }
  StereoBuffer(const StereoBuffer& o) : left(o.left), right(o.right) { bind(); }
  void bind() { channels[0] = left.data(), channels[1] = right.data(); }
  bool sameBits(const StereoBuffer& o) const {
    return left.size() == o.left.size() &&
           std::memcmp(left.data(), o.left.data(), left.size() * sizeof(Sample)) == 0 &&
           std::memcmp(right.data(), o.right.data(), right.size() * sizeof(Sample)) == 0;
  }
};

// Noise up to 1.2, so the clipper works, from a fixed generator.
template <typename Sample>
StereoBuffer<Sample> noise(int frames, std::uint32_t seed) {
  StereoBuffer<Sample> b(frames);
  std::uint32_t s = seed | 1u;
  auto next = [&s] {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return (static_cast<double>(s >> 8) / 8388608.0 - 1.0) * 1.2;
  };
  for (int n = 0; n < frames; ++n) {
    b.left[n] = static_cast<Sample>(next());
    b.right[n] = static_cast<Sample>(next());
  }
  return b;
}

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

template <typename Sample>
void engineSlice(StereoEngine& engine, const Sample* const* in, Sample* const* out, int from,
                 int to) {
  const Sample* i[2] = {in[0] + from, in[1] + from};
  Sample* o[2] = {out[0] + from, out[1] + from};
  if constexpr (sizeof(Sample) == sizeof(double))
    processDoubleBlock(engine, kRate, i, o, to - from);
  else
    processFloatBlock(engine, kRate, i, o, to - from);
}

}  // namespace mb2::test
