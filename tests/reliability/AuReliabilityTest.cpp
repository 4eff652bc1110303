// The Audio Unit through its entry, as the strictest validators drive one: no heap
// or mutex call while rendering, every rate and slice size, separate, in-place and
// interleaved buffers, silence, automation and state round trips. Sizes stay small
// enough for the AddressSanitizer build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AuHost.h"
#include "AuRender.h"
#include "RealtimeProbe.h"

namespace mb2::test {
namespace {

// Drives the unit as a host would and checks status, finite samples, and writes outside the slice.
// AuRig prepares an instance and its input; a test calls feed to load noise or silence, then
// render, which sends the request through renderOnStack. GuardedOutput holds the host's output
// between canary zones, while null buffer pointers make the unit supply its own memory. The state
// test works on two bare instances and renders nothing.
struct TwoBuffers {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[2];
};

constexpr std::size_t kGuard = 32;
constexpr float kCanary = 12345.678f;

// Output memory for one channel with guard zones before and after the slice.
struct GuardedOutput {
  explicit GuardedOutput(std::size_t count) : frames(count), memory(count + 2 * kGuard, kCanary) {}
  float* data() { return memory.data() + kGuard; }
  // With 17 frames the memory holds 81 floats: 0 to 31 are the front guard, 32 to 48 the slice and
  // 49 to 80 the rear guard.
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (memory[i] != kCanary || memory[kGuard + frames + i] != kCanary) return false;
    return true;
  }
  std::size_t frames;
  std::vector<float> memory;
};

class AuRig {
 public:
  // Formats, slice limit and input callback are set before Initialize, which prepares the unit for
  // them. EXPECT is used because the ASSERT macros return from the function and do not compile in
  // a constructor.
  AuRig(Float64 rate, UInt32 maxFrames, bool interleaved = false) {
    EXPECT_EQ(unit.openStatus(), noErr);
    EXPECT_EQ(unit.SetFormats(2, rate, interleaved), noErr);
    EXPECT_EQ(unit.SetMaxFrames(maxFrames), noErr);
    EXPECT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
    EXPECT_EQ(unit.Initialize(), noErr);
  }
  // Input for the next `frames` frames: noise, or silence.
  void feed(std::size_t frames, bool silent, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    source.channels.assign(2, std::vector<float>(frames, 0.0f));
    if (!silent)
      for (auto& ch : source.channels)
        for (float& x : ch) x = u(rng);
    source.position = 0;
  }
  OSStatus render(UInt32 frames, AudioBufferList* list) {
    const AudioTimeStamp stamp = unit.NextTimeStamp(frames);
    AudioUnitRenderActionFlags flags = 0;
    return renderOnStack(unit, &flags, &stamp, frames, list);
  }

  AuInstance unit;
  SignalSource source;
};

bool allFinite(const float* p, std::size_t n, std::size_t stride = 1) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i * stride])) return false;
  return true;
}

TEST(AuRealtime, RenderMakesNoHeapOrMutexCall) {
  std::mt19937 rng(2);
  AuRig rig(48000.0, 4096);
  // Each pass below rewinds the source and renders twice, so it pulls at most 8192 of these 16384
  // frames.
  rig.feed(4096 * 4, false, rng);
  GuardedOutput l(4096), r(4096);
  TwoBuffers list{2, {{1, 4 * 4096, l.data()}, {1, 4 * 4096, r.data()}}};
  auto* abl = reinterpret_cast<AudioBufferList*>(&list);
  ASSERT_EQ(rig.render(64, abl), noErr);  // a first render outside the probe

  for (UInt32 frames : {1u, 17u, 4096u}) {
    // Changes a parameter just before the probed renders: the sizes 1, 17 and 4096 pick the ids 1,
    // 7 and 6.
    rig.unit.SetGlobal(frames % 10, 0.9f);
    rig.source.position = 0;
    list.mBuffers[0] = {1, 4 * frames, l.data()};
    list.mBuffers[1] = {1, 4 * frames, r.data()};
    // Null data pointers ask the unit to render into buffers of its own and fill in the pointers.
    TwoBuffers inPlace{2, {{1, 4 * frames, nullptr}, {1, 4 * frames, nullptr}}};
    RealtimeProbe probe;
    const OSStatus separate = rig.render(frames, abl);
    const OSStatus own = rig.render(frames, reinterpret_cast<AudioBufferList*>(&inPlace));
    // The probe is stopped before the checks, so that whatever the test framework allocates is not
    // counted.
    const ProbeCounts c = probe.stop();
    EXPECT_EQ(separate, noErr);
    EXPECT_EQ(own, noErr);
    if (RealtimeProbe::available()) {
      EXPECT_EQ(c.allocations, 0) << frames;
      EXPECT_EQ(c.frees, 0) << frames;
      EXPECT_EQ(c.locks, 0) << frames;
    }
  }
}

class AuProcessing : public ::testing::TestWithParam<double> {};

TEST_P(AuProcessing, EverySliceSizeSeparateInPlaceAndInterleaved) {
  std::mt19937 rng(4);
  AuRig rig(GetParam(), 16384);
  // The interleaved layout is fixed when a rig is built, so it needs an instance of its own.
  AuRig interleaved(GetParam(), 16384, true);
  for (UInt32 frames : {1u, 10u, 17u, 64u, 512u, 1536u, 2027u, 4096u, 16384u}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    // Separate buffers of the host's, guarded.
    rig.feed(frames, false, rng);
    // A copy, taken before the render, to show afterwards that the unit did not process in the
    // host's input memory.
    const auto input = rig.source.channels;
    GuardedOutput l(frames), r(frames);
    TwoBuffers list{2, {{1, 4 * frames, l.data()}, {1, 4 * frames, r.data()}}};
    ASSERT_EQ(rig.render(frames, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    EXPECT_TRUE(l.guardsIntact() && r.guardsIntact()) << "wrote outside the slice";
    EXPECT_TRUE(allFinite(l.data(), frames) && allFinite(r.data(), frames));
    EXPECT_EQ(rig.source.channels, input) << "the host's input changed";

    // The unit's own buffers, processed in place.
    rig.feed(frames, false, rng);
    TwoBuffers own{2, {{1, 4 * frames, nullptr}, {1, 4 * frames, nullptr}}};
    ASSERT_EQ(rig.render(frames, reinterpret_cast<AudioBufferList*>(&own)), noErr);
    for (int c = 0; c < 2; ++c)
      EXPECT_TRUE(allFinite(static_cast<const float*>(own.mBuffers[c].mData), frames));

    // One interleaved buffer, guarded.
    interleaved.feed(frames, false, rng);
    GuardedOutput both(2 * std::size_t{frames});
    // A single buffer carries both channels: 17 frames are 34 floats, or 136 bytes. The second
    // entry stays empty because the count is 1.
    TwoBuffers one{1, {{2, 8 * frames, both.data()}, {}}};
    ASSERT_EQ(interleaved.render(frames, reinterpret_cast<AudioBufferList*>(&one)), noErr);
    EXPECT_TRUE(both.guardsIntact());
    EXPECT_TRUE(allFinite(both.data(), 2 * std::size_t{frames}));
  }
}

// Test names may hold only letters, digits and underscores, so the rate is cut to a whole number:
// 1234.5678 becomes Hz1234.
INSTANTIATE_TEST_SUITE_P(Rates, AuProcessing,
                         ::testing::Values(8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0,
                                           768000.0, 1234.5678),
                         [](const auto& p) { return "Hz" + std::to_string(static_cast<long>(p.param)); });

TEST(AuValidator, TwentySecondsOfSilenceStayFiniteAndTiny) {
  std::mt19937 rng(6);
  AuRig rig(44100.0, 4410);
  GuardedOutput l(4410), r(4410);
  TwoBuffers list{2, {{1, 4 * 4410, l.data()}, {1, 4 * 4410, r.data()}}};
  float loudest = 0.0f;
  // 200 slices of 4410 frames are 882000 frames, which is 20 seconds at 44100 Hz.
  for (int slice = 0; slice < 200; ++slice) {
    rig.feed(4410, true, rng);
    ASSERT_EQ(rig.render(4410, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    // Must come before the peak search, because fmax passes over a NaN and would hide it.
    ASSERT_TRUE(allFinite(l.data(), 4410) && allFinite(r.data(), 4410));
    for (std::size_t i = 0; i < 4410; ++i)
      loudest = std::fmax(loudest, std::fmax(std::fabs(l.data()[i]), std::fabs(r.data()[i])));
  }
  EXPECT_LT(loudest, 1e-6f);  // below -120 dBFS
}

TEST(AuValidator, ParametersAutomatedEvery32Frames) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  AuRig rig(48000.0, 32);
  GuardedOutput l(32), r(32);
  TwoBuffers list{2, {{1, 4 * 32, l.data()}, {1, 4 * 32, r.data()}}};
  for (int slice = 0; slice < 1500; ++slice) {  // one second
    // Up to three parameters change before each slice; the same id may be drawn twice, and then
    // the later value holds.
    for (int k = 0; k < 3; ++k) rig.unit.SetGlobal(static_cast<AudioUnitParameterID>(rng() % 10), value(rng));
    rig.feed(32, false, rng);
    ASSERT_EQ(rig.render(32, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    ASSERT_TRUE(allFinite(l.data(), 32) && allFinite(r.data(), 32)) << slice;
  }
  // One check at the end covers all 1500 slices, since nothing in the test restores a damaged
  // canary.
  EXPECT_TRUE(l.guardsIntact() && r.guardsIntact());
}

TEST(AuValidator, StateRoundTripsBitForBit) {
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  AuInstance a, b;
  // Both instances live through all rounds, so each restore has to replace the values of the round
  // before.
  for (int round = 0; round < 10; ++round) {
    for (UInt32 id = 0; id < 10; ++id) ASSERT_EQ(a.SetGlobal(id, value(rng)), noErr);
    CFPropertyListRef state = a.SaveState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(b.RestoreState(state), noErr);
    // The caller owns the saved state and releases it once it has been restored.
    CFRelease(state);
    for (UInt32 id = 0; id < 10; ++id) {
      const float va = a.Parameter(id), vb = b.Parameter(id);
      // Compares the bytes, because == would take 0.0 and -0.0 for equal.
      EXPECT_EQ(std::memcmp(&va, &vb, 4), 0) << id;
    }
  }
}

}  // namespace
}  // namespace mb2::test
