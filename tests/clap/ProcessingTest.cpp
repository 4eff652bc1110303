// Audio through the plug-in file: the same bits as the engine, float and double,
// in place and out of place; events cut the block; bypass passes the input on
// while the engine keeps running on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClapTestSupport.h"
#include "GuardedBuffer.h"

namespace mb2::test {
namespace {

using host::ClapInstance;
using host::ClapParameterEvent;

// Block lengths that start and end anywhere, the emulated builds' short list first.
constexpr std::uint32_t kBlocks[] = {1, 17, 511, 0, 2027, 64, 1024, 3};
constexpr std::uint32_t kMaxBlock = 2027;

template <typename Sample>
clap_process_status run(ClapInstance& effect, Sample* const* in, Sample* const* out,
                        std::uint32_t frames, std::span<const ClapParameterEvent> events = {}) {
  if constexpr (std::is_same_v<Sample, float>)
    return effect.processFloat(in, out, frames, events);
  else
    return effect.processDouble(in, out, frames, events);
}

struct AudioCase {
  double rate;
  bool inPlace;
};

template <typename Sample>
void expectEngineBits(const AudioCase& c) {
  std::srand(1);
  ClapInstance effect(clapLibrary());
  std::srand(1);
  StereoEngine engine;
  effect.activate(c.rate, 1, kMaxBlock);
  std::uint32_t seed = 7;
  for (std::uint32_t frames : kBlocks) {
    auto input = noiseBuffer<Sample>(frames, seed++);
    StereoBuffer<Sample> expected(frames);
    engineBlock(engine, c.rate, input.data(), expected.data(), frames);

    StereoBuffer<Sample> output(frames, std::numeric_limits<Sample>::quiet_NaN());
    if (c.inPlace) output = input;
    Sample* const* out = output.data();
    ASSERT_EQ(run(effect, c.inPlace ? out : input.data(), out, frames), CLAP_PROCESS_CONTINUE);
    for (int ch = 0; ch < 2 && frames > 0; ++ch)  // an empty block has no memory to compare
      ASSERT_EQ(0, std::memcmp(output.channel[ch].data(), expected.channel[ch].data(),
                               frames * sizeof(Sample)))
          << "channel " << ch << ", block of " << frames;
  }
}

class ClapAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(ClapAudio, FloatBuffersGiveTheEnginesFloatBits) { expectEngineBits<float>(GetParam()); }
TEST_P(ClapAudio, DoubleBuffersGiveTheEnginesDoubleBits) { expectEngineBits<double>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RatesAndAliasing, ClapAudio,
                         ::testing::Values(AudioCase{44100.0, false}, AudioCase{44100.0, true},
                                           AudioCase{96000.0, true}, AudioCase{8000.0, false},
                                           AudioCase{1234.5678, true}, AudioCase{768000.0, false}),
                         [](const ::testing::TestParamInfo<AudioCase>& p) {
                           return std::to_string(static_cast<int>(p.param.rate)) + "Hz" +
                                  (p.param.inPlace ? "InPlace" : "OutOfPlace");
                         });

// Every frame written, nothing past frames_count, all finite: what hosts check.
TEST(ClapProcess, WritesEveryFrameAndNothingBeyond) {
  ClapInstance effect(clapLibrary());
  effect.activate(48000.0, 1, 512);
  for (std::uint32_t frames : {1u, 17u, 512u}) {
    auto input = noiseBuffer<float>(frames, frames);
    GuardedChannel<float> left(frames), right(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
      left[i] = right[i] = std::numeric_limits<float>::quiet_NaN();
    float* out[2] = {left.data(), right.data()};
    ASSERT_EQ(effect.processFloat(input.data(), out, frames), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(left.allFinite() && right.allFinite()) << frames;
    EXPECT_TRUE(left.guardsIntact() && right.guardsIntact()) << frames;
  }
}

// An event-only call touches no audio and still applies its events.
TEST(ClapProcess, ZeroFramesAppliesEventsAndTouchesNoBuffer) {
  ClapInstance effect(clapLibrary());
  effect.activate(48000.0, 1, 64);
  const ClapParameterEvent set[] = {{0, 3, 0.25}};
  EXPECT_EQ(effect.processFloat(nullptr, nullptr, 0, set), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(effect.parameter(3), 0.25);
}

// The block is cut at each event's frame: the same as the engine rendering the
// pieces with the values set in between. Several events share a frame; one lies
// past the end and applies after the block, as in every format.
TEST(ClapProcess, EventsCutTheBlockWhereTheyFall) {
  constexpr std::uint32_t kFrames = 700;
  const ClapParameterEvent events[] = {{0, 0, 0.1},   {0, 5, 0.9},   {130, 2, 0.75}, {130, 0, 0.3},
                                       {131, 9, 0.0}, {699, 4, 1.0}, {900, 6, 0.2}};
  for (bool useDouble : {false, true}) {
    SCOPED_TRACE(useDouble ? "double" : "float");
    std::srand(2);
    ClapInstance effect(clapLibrary());
    effect.activate(48000.0, 1, kFrames);
    auto run2 = [&](auto tag) {
      using Sample = decltype(tag);
      auto input = noiseBuffer<Sample>(kFrames, 99);
      StereoBuffer<Sample> output(kFrames);
      run(effect, input.data(), output.data(), kFrames, events);

      std::srand(2);
      StereoEngine engine;
      StereoBuffer<Sample> expected(kFrames);
      std::vector<ParameterChange> changes;
      for (const ClapParameterEvent& e : events)
        changes.push_back({static_cast<std::int32_t>(e.time), static_cast<std::int32_t>(e.id),
                           static_cast<float>(e.value)});
      bool bypassed = false;
      renderSliced(engine, bypassed, 48000.0, input.data(), expected.data(),
                   static_cast<std::int32_t>(kFrames), changes);
      for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(0, std::memcmp(output.channel[ch].data(), expected.channel[ch].data(),
                                 kFrames * sizeof(Sample)));
      EXPECT_EQ(effect.parameter(6), static_cast<double>(0.2f));
    };
    if (useDouble)
      run2(0.0);
    else
      run2(0.0f);
  }
}

// Bypassed, the input comes out unchanged, and the engine runs on: when bypass
// ends mid-block the effect sounds as if it had processed all along.
TEST(ClapProcess, BypassPassesTheInputWhileTheEngineRunsOn) {
  constexpr std::uint32_t kFrames = 3000;  // longer than the plug-in's scratch
  constexpr std::uint32_t kOff = 2500;
  const ClapParameterEvent events[] = {{0, kBypassId, 1.0}, {kOff, kBypassId, 0.0}};
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "out of place");
    std::srand(3);
    ClapInstance effect(clapLibrary());
    effect.activate(44100.0, 1, kFrames);
    auto input = noiseBuffer<double>(kFrames, 5);
    StereoBuffer<double> output = inPlace ? input : StereoBuffer<double>(kFrames);
    effect.processDouble(inPlace ? output.data() : input.data(), output.data(), kFrames, events);

    std::srand(3);
    StereoEngine engine;
    StereoBuffer<double> expected(kFrames);
    bool bypassed = false;
    renderSliced(engine, bypassed, 44100.0, input.data(), expected.data(),
                 static_cast<std::int32_t>(kFrames),
                 {{0, kBypassParameterId, 1.0f},
                  {static_cast<std::int32_t>(kOff), kBypassParameterId, 0.0f}});
    EXPECT_TRUE(output.sameBits(expected));
  }
}

// reset clears the signal state and puts in the seeds drawn at activation, keeping
// the values: afterwards the effect sounds like a new instance with those seeds.
TEST(ClapProcess, ResetSoundsLikeANewInstance) {
  ClapInstance used(clapLibrary());
  std::srand(4);
  used.activate(48000.0, 1, 256);
  const ClapParameterEvent settings[] = {{0, 1, 0.8}, {0, 7, 0.1}};
  auto input = noiseBuffer<float>(256, 3);
  StereoBuffer<float> out(256);
  used.processFloat(input.data(), out.data(), 256, settings);
  used.reset();
  used.processFloat(input.data(), out.data(), 256);

  std::srand(4);
  ClapInstance fresh(clapLibrary());
  fresh.flush(settings);
  fresh.activate(48000.0, 1, 256);
  StereoBuffer<float> expected(256);
  fresh.processFloat(input.data(), expected.data(), 256);
  EXPECT_EQ(out.channel, expected.channel);
  EXPECT_EQ(used.parameter(1), static_cast<double>(0.8f));
}

// What the engine emits where hosts ask for finite, normal output: float output on
// silent input and on tiny input, at rates from low to high.
TEST(ClapProcess, SilentAndTinyInputGiveFiniteOutputWithoutSubnormals) {
  for (double rate : {8000.0, 44100.0, 192000.0}) {
    for (float level : {0.0f, 1e-30f}) {
      ClapInstance effect(clapLibrary());
      effect.activate(rate, 1, 4096);
      StereoBuffer<float> input(4096, level);
      StereoBuffer<float> output(4096);
      int subnormal = 0;
      for (int block = 0; block < 8; ++block) {
        effect.processFloat(input.data(), output.data(), 4096);
        for (const auto& ch : output.channel)
          for (float x : ch) {
            ASSERT_TRUE(std::isfinite(x));
            if (std::fpclassify(x) == FP_SUBNORMAL) ++subnormal;
          }
      }
      EXPECT_EQ(subnormal, 0) << rate << " Hz, input " << level;
    }
  }
}

}  // namespace
}  // namespace mb2::test
