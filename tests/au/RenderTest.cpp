// Rendering as a host does, through the factory's methods: the kernels against the
// engine, buffer layouts, scheduled events, resets and the floating-point mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "AuHost.h"
#include "KernelReference.h"

#include "RenderFixture.h"
#include "ExtendedPrecision.h"

TEST_F(AuRender, KernelsMatchTheEngineOverLongSignalsWithParameterChanges) {
  const Float64 rate = 48000.0;
  Start(2, rate);
  const std::size_t frames = 30000;
  source.channels = Signal(2, frames);
  ReferenceKernels reference(2, kRenderSeed, rate);
  std::vector<std::vector<float>> expected(2, std::vector<float>(frames));
  std::vector<std::vector<float>> actual(2, std::vector<float>(frames));

  std::mt19937 random(99);
  const UInt32 slices[] = {1, 7, 64, 137, 512, 1000, 4096, 333};
  std::size_t done = 0;
  for (int block = 0; done < frames; ++block) {
    // New values, now and then outside the declared range.
    for (int id = 0; id < mb2::kNumParameters; ++id) {
      const float v = std::uniform_real_distribution<float>(-0.2f, 1.3f)(random);
      ASSERT_EQ(unit.SetGlobal(static_cast<AudioUnitParameterID>(id), v), noErr);
      reference.parameters.set(id, v);
    }
    const std::size_t n = std::min<std::size_t>(slices[block % 8], frames - done);
    const auto out = RenderThrough(unit, 2, n, static_cast<UInt32>(n));
    for (int c = 0; c < 2; ++c) std::copy(out[c].begin(), out[c].end(), actual[c].begin() + done);
    reference.Process(source.channels, expected, done, n);
    done += n;
  }
  EXPECT_SAME_SAMPLES(actual[0], expected[0]);
  EXPECT_SAME_SAMPLES(actual[1], expected[1]);
  EXPECT_NE(FirstDifference(actual[0], actual[1]), kSameSamples);
}

// The kernel's output is the extended-precision chain's, bit for bit (above); that
// chain evaluates the polynomial in extended precision. A one-bit difference in a
// double seldom survives rounding to float, so it shows in the pass's double result.
TEST_F(AuRender, RunsTheExtendedPrecisionChain) {
  EXPECT_EQ(mb2::sineSeries(1.2), 0.9320390859672263);
  mb2::BlockCoefficients c = mb2::computeBlockCoefficients(44100.0, mb2::ParameterSet{});
  c.passGain = 1.0;  // the polynomial sees 1.2 itself
  mb2::PassState extended, plain;
  if (mb2::kExtendedIsX87) {
    EXPECT_EQ(mb2::sineSeriesExtended(1.2), 0.9320390859672264);
    EXPECT_NE(mb2::processPassExtended(extended, c, 1.2), mb2::processPass(plain, c, 1.2));
  } else {  // the double evaluation, bit for bit
    EXPECT_EQ(mb2::sineSeriesExtended(1.2), 0.9320390859672263);
    EXPECT_EQ(mb2::processPassExtended(extended, c, 1.2), mb2::processPass(plain, c, 1.2));
  }

  Start(1, 44100.0);
  source.channels = Signal(1, 8192);
  const auto out = RenderThrough(unit, 1, 8192, 512);
  EXPECT_SAME_SAMPLES(out[0],
                      ReferenceKernels(1, kRenderSeed, 44100.0).Run(source.channels, 512)[0]);
}

TEST_F(AuRender, TwoKernelsOnIdenticalInputDifferOnlyByTheirGenerators) {
  Start(2, 44100.0);
  const auto mono = RandomSignal(4096, 5);
  source.channels = {mono, mono};
  const auto out = RenderThrough(unit, 2, 4096, 512);
  ReferenceKernels reference(2, kRenderSeed, 44100.0);
  const auto expected = reference.Run(source.channels, 512);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
  EXPECT_SAME_SAMPLES(out[1], expected[1]);
  // Same input, same chain: only the generators set the two channels apart.
  EXPECT_NE(FirstDifference(out[0], out[1]), kSameSamples);
}

TEST_F(AuRender, ZeroFramesTouchNothing) {
  Start(2, 48000.0);
  source.channels = Signal(2, 1024);
  HostBuffers buffers(2, 16, false);
  std::fill(buffers.memory().begin(), buffers.memory().end(), 7.0f);
  buffers.Prepare(0);
  for (int i = 0; i < 3; ++i) {
    const AudioTimeStamp stamp = unit.NextTimeStamp(0);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(unit.Render(&flags, &stamp, 0, 0, buffers.list()), noErr);
    unit.sampleTime += 1;  // a fresh time stamp each time
  }
  for (float v : buffers.memory()) ASSERT_EQ(v, 7.0f);
  // The kernels' state is as before: what follows matches a reference that never
  // saw the empty slices.
  source.position = 0;
  const auto out = RenderThrough(unit, 2, 1024, 256);
  const auto expected = ReferenceKernels(2, kRenderSeed, 48000.0).Run(source.channels, 256);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
}

// The same slice in the layouts a host may render it in: in place (the default),
// into separate buffers, and in small slices. Each gives the kernels' output.
namespace {
struct Layout {
  const char* name;
  bool inPlace;
  UInt32 slice;
};
class AuRenderLayout : public ::testing::TestWithParam<Layout> {};
}  // namespace

TEST_P(AuRenderLayout, GivesTheKernelsOutput) {
  AuInstance unit;
  SignalSource source;
  const UInt32 inPlace = GetParam().inPlace;
  ASSERT_EQ(unit.Set(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, inPlace),
            noErr);
  ASSERT_EQ(unit.SetFormats(2, 96000.0), noErr);
  ASSERT_EQ(unit.SetMaxFrames(4096), noErr);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  std::srand(kRenderSeed);
  ASSERT_EQ(unit.Initialize(), noErr);
  source.channels = {RandomSignal(4096, 100, 1.2f), RandomSignal(4096, 101, 1.2f)};
  const auto out = RenderThrough(unit, 2, 4096, GetParam().slice);
  // One kernel call over the whole signal: how it is cut into slices changes nothing.
  const auto expected = ReferenceKernels(2, kRenderSeed, 96000.0).Run(source.channels, 4096);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
  EXPECT_SAME_SAMPLES(out[1], expected[1]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AuRenderLayout,
                         ::testing::Values(Layout{"InPlace", true, 4096},
                                           Layout{"SeparateBuffers", false, 4096},
                                           Layout{"SlicesOf64", true, 64},
                                           Layout{"SlicesOf137Separate", false, 137}),
                         [](const auto& p) { return std::string(p.param.name); });

// An immediate event takes effect when it is scheduled; the render still cuts the
// slice at every event's offset and, part by part, applies again each event that
// starts at or before the part (the latest in offset order wins).
TEST_F(AuRender, ScheduledEventsSplitTheSliceAtTheirOffsets) {
  Start(2, 48000.0);
  source.channels = Signal(2, 512);
  AudioUnitParameterEvent events[3] = {};
  events[0].scope = events[1].scope = events[2].scope = kAudioUnitScope_Global;
  events[0].eventType = events[1].eventType = events[2].eventType = kParameterEvent_Immediate;
  events[0].parameter = 1;  // Fizz to 0.9 at 300
  events[0].eventValues.immediate = {300, 0.9f};
  events[1].parameter = 1;  // Fizz to 0.2 at 120, scheduled after the other
  events[1].eventValues.immediate = {120, 0.2f};
  events[2].parameter = 4;  // Danger to 0.75 at the slice's end
  events[2].eventValues.immediate = {512, 0.75f};
  ASSERT_EQ(unit.ScheduleParameters(events, 3), noErr);
  EXPECT_EQ(unit.Parameter(1), 0.2f);  // set in the order scheduled
  EXPECT_EQ(unit.Parameter(4), 0.75f);
  const auto out = RenderThrough(unit, 2, 512, 512);

  ReferenceKernels reference(2, kRenderSeed, 48000.0);
  std::vector<std::vector<float>> expected(2, std::vector<float>(512));
  reference.parameters.set(4, 0.75f);
  reference.parameters.set(1, 0.2f);
  reference.Process(source.channels, expected, 0, 300);
  reference.parameters.set(1, 0.9f);
  reference.Process(source.channels, expected, 300, 212);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
  EXPECT_SAME_SAMPLES(out[1], expected[1]);
  EXPECT_EQ(unit.Parameter(1), 0.9f);
  EXPECT_EQ(unit.Parameter(4), 0.75f);

  // Events apply to one render only: the next slice runs uncut.
  const auto next = RenderThrough(unit, 2, 256, 256);
  std::vector<std::vector<float>> more(2, std::vector<float>(256));
  std::vector<std::vector<float>> nextInput = {std::vector<float>(256, 0.0f),
                                               std::vector<float>(256, 0.0f)};
  reference.Process(nextInput, more, 0, 256);
  EXPECT_SAME_SAMPLES(next[0], more[0]);
}

TEST_F(AuRender, SplittingAtAnEventThatChangesNothingChangesNothing) {
  AuInstance plain;
  SignalSource plainSource;
  Start(1, 44100.0);
  Start(plain, plainSource, 1, 44100.0, kRenderSeed);
  source.channels = plainSource.channels = Signal(1, 1024);
  AudioUnitParameterEvent event{};
  event.scope = kAudioUnitScope_Global;
  event.parameter = 0;
  event.eventType = kParameterEvent_Immediate;
  event.eventValues.immediate = {333, 0.5f};
  ASSERT_EQ(unit.ScheduleParameters(&event, 1), noErr);
  EXPECT_SAME_SAMPLES(RenderThrough(unit, 1, 1024, 1024)[0],
                      RenderThrough(plain, 1, 1024, 1024)[0]);
}

// Every way the kernels are reset clears the chain and draws new seeds.
TEST_F(AuRender, ResetsClearTheKernelsAndDrawNewSeeds) {
  const struct {
    const char* route;
    std::function<void(AuInstance&)> reset;
  } routes[] = {
      {"host reset", [](AuInstance& u) { EXPECT_EQ(u.Reset(), noErr); }},
      {"bypass turned off",
       [](AuInstance& u) {
         const UInt32 on = 1, off = 0;
         EXPECT_EQ(u.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, on), noErr);
         EXPECT_EQ(u.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, off), noErr);
       }},
      {"uninitialize and initialize",
       [](AuInstance& u) {
         EXPECT_EQ(u.Uninitialize(), noErr);
         EXPECT_EQ(u.Initialize(), noErr);
       }},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.route);
    AuInstance u;
    SignalSource s;
    Start(u, s, 2, 48000.0, kRenderSeed);
    s.channels = Signal(2, 2048);
    RenderThrough(u, 2, 1024, 512);
    std::srand(4242);
    r.reset(u);
    const auto out = RenderThrough(u, 2, 1024, 512);
    // Frames 1024.. of the input, from a cleared state with seeds from srand(4242).
    std::vector<std::vector<float>> tail = {
        std::vector<float>(s.channels[0].begin() + 1024, s.channels[0].end()),
        std::vector<float>(s.channels[1].begin() + 1024, s.channels[1].end())};
    const auto expected = ReferenceKernels(2, 4242, 48000.0).Run(tail, 512);
    EXPECT_SAME_SAMPLES(out[0], expected[0]);
    EXPECT_SAME_SAMPLES(out[1], expected[1]);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The host may call with flush-to-zero, denormals-are-zero, another rounding mode
// or a shorter x87 precision; the output keeps its bits and the host gets its
// registers back.
TEST_F(AuRender, OutputDoesNotDependOnTheCallersFloatingPointMode) {
  Start(2, 48000.0);
  source.channels = Signal(2, 2048);
  const auto expected = ReferenceKernels(2, kRenderSeed, 48000.0).Run(source.channels, 512);

  const unsigned hostMxcsr = 0x1F80u | 0x8040u | 0x6000u;  // FTZ, DAZ, round toward zero
  const unsigned short hostX87 = 0x027F;                   // 53-bit x87 precision
  const unsigned savedMxcsr = _mm_getcsr();
  unsigned short savedX87 = 0;
  asm volatile("fnstcw %0" : "=m"(savedX87));
  _mm_setcsr(hostMxcsr);
  asm volatile("fldcw %0" : : "m"(hostX87));
  const auto out = RenderThrough(unit, 2, 2048, 512);
  const unsigned mxcsrAfter = _mm_getcsr();
  unsigned short x87After = 0;
  asm volatile("fnstcw %0" : "=m"(x87After));
  // The same engine under the host's mode gives other bits: the mode does matter.
  source.position = 0;
  const auto underHostMode = ReferenceKernels(2, kRenderSeed, 48000.0).Run(source.channels, 512);
  _mm_setcsr(savedMxcsr);
  asm volatile("fldcw %0" : : "m"(savedX87));

  EXPECT_EQ(mxcsrAfter & ~0x3Fu, hostMxcsr);  // modes restored (flags may be raised)
  EXPECT_EQ(x87After, hostX87);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
  EXPECT_SAME_SAMPLES(out[1], expected[1]);
  EXPECT_NE(FirstDifference(underHostMode[0], expected[0]), kSameSamples);
}
#endif

// Host threads store parameters while the render thread reads them.
TEST_F(AuRender, TakesParameterChangesFromAnotherThreadWhileRendering) {
  Start(2, 44100.0);
  source.channels = Signal(2, 64 * 512);
  std::atomic<bool> rendering{true};
  std::thread host([&] {
    for (int i = 0; rendering.load(); ++i)
      EXPECT_EQ(unit.SetGlobal(static_cast<AudioUnitParameterID>(i % 10),
                               static_cast<float>(i % 7) * 0.25f),
                noErr);
  });
  const auto out = RenderThrough(unit, 2, 64 * 512, 512);
  rendering = false;
  host.join();
  for (const auto& channel : out)
    for (float v : channel) ASSERT_TRUE(std::isfinite(v));
}

// A ramp holds its start value in every part of the slice it overlaps and keeps it
// after its end: the base hands out the start value, not an interpolation.
TEST_F(AuRender, ScheduledRampsHoldTheirStartValue) {
  Start(1, 48000.0);
  source.channels = Signal(1, 512);
  AudioUnitParameterEvent ramp{};
  ramp.scope = kAudioUnitScope_Global;
  ramp.parameter = 2;
  ramp.eventType = kParameterEvent_Ramped;
  ramp.eventValues.ramp = {100, 200, 0.2f, 0.8f};
  ASSERT_EQ(unit.ScheduleParameters(&ramp, 1), noErr);
  const auto out = RenderThrough(unit, 1, 512, 512);

  ReferenceKernels reference(1, kRenderSeed, 48000.0);
  std::vector<std::vector<float>> expected(1, std::vector<float>(512));
  reference.Process(source.channels, expected, 0, 100);
  reference.parameters.set(2, 0.2f);
  reference.Process(source.channels, expected, 100, 412);
  EXPECT_SAME_SAMPLES(out[0], expected[0]);
  EXPECT_EQ(unit.Parameter(2), 0.2f);
}
