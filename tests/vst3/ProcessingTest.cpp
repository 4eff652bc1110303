// Audio through the bundle against the plain engine: random blocks in both sample
// sizes, in place and out of place; automation points against a render cut into
// slices; bypass; and a flush that carries only a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Vst3Fixture.h"

namespace mb2::test {
namespace {

#if defined(MB2_SLOW_EMULATOR)
constexpr int kFrames = 12000;
#else
constexpr int kFrames = 60000;
#endif

template <typename Sample>
void checkRandomBlocks(bool inPlace) {
  SCOPED_TRACE(sizeof(Sample) == 4 ? "32-bit" : "64-bit");
  SCOPED_TRACE(inPlace ? "in place" : "out of place");
  StereoBuffer<Sample> input = noiseBuffer<Sample>(kFrames, 99);
  StereoBuffer<Sample> expected(kFrames);
  std::srand(kSeed);
  StereoEngine reference;
  reference.params.set(kParamD, 0.8f);
  engineSlice<Sample>(reference, kRate, input.data(), expected.data(), 0, kFrames);

  auto plugin = openSeeded();
  activate<Sample>(*plugin, 4096);
  StereoBuffer<Sample> actual = inPlace ? input : StereoBuffer<Sample>(kFrames);
  host::vst3::ParameterChanges changes;
  changes.add(kParamD, 0, 0.8);
  std::uint32_t s = 12345;
  for (int done = 0; done < kFrames;) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    const int frames = std::min<int>(1 + static_cast<int>(s % 4096), kFrames - done);
    const Sample* in[2] = {(inPlace ? actual : input).channel[0].data() + done,
                           (inPlace ? actual : input).channel[1].data() + done};
    Sample* out[2] = {actual.channel[0].data() + done, actual.channel[1].data() + done};
    Block<Sample> block(in, out, frames, done == 0 ? &changes : nullptr);
    // The input's silence flags are a hint only; they must change nothing.
    block.in.silenceFlags = 3;
    ASSERT_EQ(plugin->processor().process(block.data), kResultOk);
    EXPECT_EQ(block.out.silenceFlags, 0u);
    done += frames;
  }
  EXPECT_TRUE(actual.sameBits(expected));
}

TEST(Vst3Processing, RandomBlocksEqualTheEngineBitForBit) {
  for (bool inPlace : {false, true}) {
    checkRandomBlocks<float>(inPlace);
    checkRandomBlocks<double>(inPlace);
  }
}

struct Point {
  int offset;
  ParamID id;
  double value;
};

// One block of 3000 frames with points on several queues; the expected output is
// the shared oracle: the engine run slice by slice with each slice's values, bypass
// points making the slice the input with the engine still running.
template <typename Sample>
void checkPoints(const std::vector<Point>& points) {
  constexpr int kBlock = 3000;
  StereoBuffer<Sample> input = noiseBuffer<Sample>(kBlock, 5);
  StereoBuffer<Sample> expected(kBlock);
  // In frame order, points at one frame in the order given.
  std::vector<std::size_t> order(points.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&points](std::size_t a, std::size_t b) {
    return points[a].offset != points[b].offset ? points[a].offset < points[b].offset : a < b;
  });
  std::vector<ParameterChange> changes;
  for (std::size_t i : order)
    changes.push_back({points[i].offset, static_cast<std::int32_t>(points[i].id),
                       static_cast<float>(points[i].value)});
  std::srand(kSeed);
  StereoEngine reference;
  bool bypassed = false;
  renderSliced(reference, bypassed, kRate, input.data(), expected.data(), kBlock, changes);

  auto plugin = openSeeded();
  activate<Sample>(*plugin, 512);  // bypass scratch smaller than the block
  host::vst3::ParameterChanges queues;
  for (const Point& p : points) queues.add(p.id, p.offset, p.value);
  StereoBuffer<Sample> actual(kBlock);
  Block<Sample> block(input.data(), actual.data(), kBlock, &queues);
  ASSERT_EQ(plugin->processor().process(block.data), kResultOk);
  EXPECT_TRUE(actual.sameBits(expected));
}

TEST(Vst3Processing, AutomationPointsEqualARenderCutIntoSlices) {
  const std::vector<std::vector<Point>> cases = {
      {{0, kParamA, 0.9}},
      {{10, kParamB, 0.1}, {10, kParamJ, 1.0}, {1700, kParamB, 0.7}, {2999, kParamE, 0.0}},
      // Two queues whose points interleave.
      {{100, kParamC, 0.2}, {900, kParamC, 0.4}, {500, kParamH, 0.9}, {1400, kParamH, 0.3}},
      // Bypass on and off inside the block, and a parameter moving while bypassed.
      {{600, kBypassParameterId, 1.0}, {1200, kParamD, 0.95}, {2100, kBypassParameterId, 0.0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    checkPoints<float>(cases[i]);
    checkPoints<double>(cases[i]);
  }
}

// A host may flush changes with no audio at all; the change still takes effect,
// and the next blocks sound as after a change made any other way.
TEST(Vst3Processing, AFlushWithoutBuffersCarriesTheBypass) {
  auto plugin = openSeeded();
  activate<float>(*plugin, 256);
  ASSERT_EQ(flushChange(*plugin, kBypassParameterId, 1.0), kResultOk);
  // Buses present with no channels: a flush too.
  host::vst3::ParameterChanges changes;
  changes.add(kParamA, 0, 0.3);
  ProcessData flush{};
  flush.inputParameterChanges = &changes;
  AudioBusBuffers noChannels[2] = {};
  flush.numInputs = flush.numOutputs = 1;
  flush.inputs = &noChannels[0];
  flush.outputs = &noChannels[1];
  ASSERT_EQ(plugin->processor().process(flush), kResultOk);

  StereoBuffer<float> input = noiseBuffer<float>(256, 3);
  StereoBuffer<float> out(256);
  Block<float> block(input.data(), out.data(), 256, nullptr);
  ASSERT_EQ(plugin->processor().process(block.data), kResultOk);
  EXPECT_TRUE(out.sameBits(input));
}

}  // namespace
}  // namespace mb2::test
