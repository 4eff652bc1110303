// Every audio call makes no heap or mutex call: the engine's processing paths for
// any block size, sample rate or parameter values, and each plug-in shell's audio
// entries called through its binary as a host calls them. The normal build counts
// such calls with RealtimeProbe; the RealtimeSanitizer build runs the same calls,
// which are marked MB2_NONBLOCKING, so the first such call stops the process.
// A shell's case is compiled only where that shell is built (its path macro).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ProcessingPaths.h"
#include "RealtimeProbe.h"
#include "Nonblocking.h"

#if defined(MB2_PLUGIN_PATH) || defined(MB2_VST3_BUNDLE) || defined(MB2_CLAP_PATH)
#include "Vst2Library.h"
#endif
#ifdef MB2_PLUGIN_PATH
#include "Vst2Effect.h"
#endif
#ifdef MB2_VST3_BUNDLE
#include "EffectProcessor.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"
#endif
#ifdef MB2_CLAP_PATH
#include "ClapInstance.h"
#endif
#ifdef MB2_LV2_BINARY
#include "Lv2Plugin.h"
#endif
#ifdef MB2_AU_BUNDLE
#include "AuRig.h"
#include "GuardedBuffer.h"
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define MB2_UNDER_RTSAN 1
#endif
#endif
#ifndef MB2_UNDER_RTSAN
#define MB2_UNDER_RTSAN 0
#endif

namespace mb2::test {
namespace {

// Runs `audio` with the probe armed and expects it to have made no heap or mutex
// call. Without the probe (sanitizer builds) the calls still run, so that the
// RealtimeSanitizer build checks them; the count is then not asserted.
template <class Audio>
void expectRealtimeSafe(const std::string& where, Audio&& audio) {
  RealtimeProbe probe;
  audio();
  const ProbeCounts c = probe.stop();
  if (!RealtimeProbe::available()) return;
  EXPECT_EQ(c.allocations, 0) << where;
  EXPECT_EQ(c.frees, 0) << where;
  EXPECT_EQ(c.locks, 0) << where;
}

TEST(RealtimeProbe, SeesTheCallsItCounts) {
  if (!RealtimeProbe::available()) GTEST_SKIP() << "sanitizer build: no probe";
  void* (*volatile allocate)(std::size_t) = &std::malloc;
  RealtimeProbe probe;
  void* a = allocate(24);
  std::free(a);
  void* b = ::operator new(48);
  ::operator delete(b);
  const ProbeCounts c = probe.stop();
  EXPECT_EQ(c.allocations, 2);
  EXPECT_EQ(c.frees, 2);
}

#if MB2_UNDER_RTSAN
void allocateInside() noexcept MB2_NONBLOCKING {
  void* (*volatile allocate)(std::size_t) = &std::malloc;
  std::free(allocate(16));
}
// Proves the sanitizer is really watching: a zero-report run means something.
TEST(RealtimeSanitizerDeathTest, StopsAnAllocationInANonblockingFunction) {
  EXPECT_DEATH(allocateInside(), "RealtimeSanitizer");
}
#endif

// One way into the audio path: a name, and a function that sets it up and runs
// its audio calls under expectRealtimeSafe.
struct RealtimeCase {
  std::string name;
  std::function<void()> run;
};
void PrintTo(const RealtimeCase& c, std::ostream* os) { *os << c.name; }

// --- The engine's paths (the VST and Audio Unit kernels' bodies) -------------

struct BlockCase {
  Path path;
  int frames;
  double sampleRate;
  float parameter;  // every parameter set to this
};

// Signal with NaN, infinities and denormals among it: the recovery and the guard
// are on the path under test too.
struct EngineSignal {
  std::vector<float> fl, fr;
  std::vector<double> dl, dr;
  explicit EngineSignal(std::size_t n) : fl(n), fr(n), dl(n), dr(n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = i % 97 == 5   ? std::numeric_limits<double>::quiet_NaN()
                       : i % 89 == 7 ? std::numeric_limits<double>::infinity()
                       : i % 13 == 0 ? 1e-30
                                     : 0.8 * std::sin(0.05 * static_cast<double>(i));
      fl[i] = fr[i] = static_cast<float>(x);
      dl[i] = dr[i] = x;
    }
  }
};

void runEngineBlock(const BlockCase& bc) {
  std::srand(1);
  StereoEngine engine;
  for (int i = 0; i < kNumParameters; ++i) engine.params.set(i, bc.parameter);
  const std::size_t n = static_cast<std::size_t>(bc.frames);
  EngineSignal signal(n);
  float* fio[2] = {signal.fl.data(), signal.fr.data()};
  double* dio[2] = {signal.dl.data(), signal.dr.data()};
  std::vector<float> interleaved(2 * n, 0.25f);

  expectRealtimeSafe(pathName(bc.path), [&] {
    for (int repeat = 0; repeat < 3; ++repeat) {
      switch (bc.path) {
        case Path::Float:
          processFloat(engine, bc.sampleRate, fio, fio, bc.frames);
          break;
        case Path::Double:
          processDouble(engine, bc.sampleRate, dio, dio, bc.frames);
          break;
        case Path::Kernel:
          processKernel(engine.left, engine.params, bc.sampleRate, signal.fl.data(),
                        signal.fl.data(), static_cast<std::uint32_t>(n), 1);
          processKernel(engine.left, engine.params, bc.sampleRate, interleaved.data(),
                        interleaved.data(), static_cast<std::uint32_t>(n), 2);
          break;
      }
    }
  });
}

void addEngineCases(std::vector<RealtimeCase>& cases) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const BlockCase blocks[] = {
      {Path::Float, 0, 44100.0, 0.5f},
      {Path::Float, 1, 48000.0, 0.5f},
      {Path::Float, 2027, 8000.0, 1.0f},
      {Path::Float, 4096, 192000.0, 0.0f},
      {Path::Float, 512, 768000.0, 100.0f},
      {Path::Float, 64, kNaN, std::numeric_limits<float>::quiet_NaN()},
  };
  for (Path path : {Path::Float, Path::Double, Path::Kernel}) {
    int index = 0;
    for (BlockCase bc : blocks) {
      bc.path = path;
      cases.push_back({std::string("Engine") + pathName(path) + "_" + std::to_string(index++),
                       [bc] { runEngineBlock(bc); }});
    }
  }
}

// Blocks with parameter changes inside, in both sample sizes: the coefficient sets
// made and taken inside the running schedule are on the audio path too.
struct ChangeBlockCase {
  int frames;
  double sampleRate;
  std::vector<AutomationPoint> changes;  // made before the probe, as a caller's are
};

void runEngineChangeBlock(const ChangeBlockCase& bc, bool isDouble) {
  std::srand(1);
  StereoEngine engine;
  EngineSignal signal(static_cast<std::size_t>(bc.frames));
  float* fio[2] = {signal.fl.data(), signal.fr.data()};
  double* dio[2] = {signal.dl.data(), signal.dr.data()};
  expectRealtimeSafe(isDouble ? "double" : "float", [&] {
    for (int repeat = 0; repeat < 3; ++repeat) {
      if (isDouble)
        processDoubleWithChanges(engine, bc.sampleRate, dio, dio, bc.frames, bc.changes);
      else
        processFloatWithChanges(engine, bc.sampleRate, fio, fio, bc.frames, bc.changes);
    }
  });
}

void addEngineChangeCases(std::vector<RealtimeCase>& cases) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<AutomationPoint> everyFrame, everySeventh;
  for (int f = 0; f < 512; ++f)
    everyFrame.push_back({f, f % kNumParameters, static_cast<float>(f % 11) / 10.0f});
  for (int f = 0; f < 4096; f += 7)
    everySeventh.push_back({f, (f / 7) % 3, static_cast<float>(f % 5) / 4.0f});
  const ChangeBlockCase blocks[] = {
      // At the first and last frames, two at one frame, values out of range and NaN,
      // an index outside the table, and one past the end.
      {512,
       48000.0,
       {{0, kParamA, 0.9f},
        {1, kParamD, 1.5f},
        {100, kParamB, 0.1f},
        {100, kParamJ, kNaN},
        {300, 99, 0.5f},
        {511, kParamE, -1.0f},
        {600, kParamC, 0.3f}}},
      {512, 44100.0, everyFrame},
      {4096, 192000.0, everySeventh},
      {1, 8000.0, {{0, kParamA, 0.2f}, {1, kParamA, 0.7f}}},
      {0, 48000.0, {{0, kParamH, 0.4f}}},
  };
  for (bool isDouble : {false, true}) {
    int index = 0;
    for (const ChangeBlockCase& bc : blocks)
      cases.push_back({std::string("Engine") + (isDouble ? "Double" : "Float") + "WithChanges_" +
                           std::to_string(index++),
                       [bc, isDouble] { runEngineChangeBlock(bc, isDouble); }});
  }
}

// --- The plug-in shells, each through its binary ----------------------------

[[maybe_unused]] constexpr int kMaxFrames = 4096;
[[maybe_unused]] constexpr double kRates[] = {44100.0, 8000.0, 768000.0};
// Block sizes per audio call: one frame, an odd size, the most announced, none.
[[maybe_unused]] constexpr std::uint32_t kBlocks[] = {1, 17, kMaxFrames, 0};

// Stereo input with a denormal and a NaN channel, in both sample sizes.
struct [[maybe_unused]] ShellSignal {
  std::vector<float> fl = std::vector<float>(kMaxFrames, 0.25f);
  std::vector<float> fr = std::vector<float>(kMaxFrames, -0.5f);
  std::vector<double> dl = std::vector<double>(kMaxFrames, 1e-30);
  std::vector<double> dr = std::vector<double>(kMaxFrames, std::nan(""));
  float* f[2] = {fl.data(), fr.data()};
  double* d[2] = {dl.data(), dr.data()};
};

#ifdef MB2_PLUGIN_PATH
void runVst() {
  auto library = std::make_shared<host::Vst2Library>(MB2_PLUGIN_PATH);
  host::Vst2Effect effect(library);
  effect.open();
  effect.setBlockSize(kMaxFrames);
  effect.setMainsOn(true);
  AEffect* e = effect.effect();
  ShellSignal s;
  for (double rate : kRates) {
    effect.setSampleRate(static_cast<float>(rate));
    effect.setParameter(2, rate > 50000.0 ? 1.5f : 0.1f);
    expectRealtimeSafe("rate " + std::to_string(rate), [&] {
      for (std::uint32_t frames : kBlocks) {
        e->processReplacing(e, s.f, s.f, static_cast<std::int32_t>(frames));
        e->processDoubleReplacing(e, s.d, s.d, static_cast<std::int32_t>(frames));
      }
    });
  }
}

TEST(VstRealtime, ProbeSeesAllocationsInsideThePlugin) {
  if (!RealtimeProbe::available()) GTEST_SKIP() << "sanitizer build: no probe";
  auto library = std::make_shared<host::Vst2Library>(MB2_PLUGIN_PATH);
  RealtimeProbe probe;
  auto effect = std::make_unique<host::Vst2Effect>(library);  // the entry allocates the effect
  EXPECT_GT(probe.stop().allocations, 0);
}
#endif

#ifdef MB2_VST3_BUNDLE
// In both sample sizes, in and out of place, with parameter points, bypass on
// and off, and a flush without buffers.
template <typename Sample>
void runVst3() {
  using namespace Steinberg;
  using namespace Steinberg::Vst;
  host::Vst3Effect plugin(MB2_VST3_BUNDLE);
  constexpr bool is64 = sizeof(Sample) == sizeof(double);
  ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, 256, 44100.0};
  ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk);
  ASSERT_EQ(plugin.component().setActive(true), kResultOk);
  ASSERT_EQ(plugin.processor().setProcessing(true), kResultOk);

  std::vector<Sample> l(kMaxFrames, static_cast<Sample>(0.25));
  std::vector<Sample> r(kMaxFrames, static_cast<Sample>(NAN));
  std::vector<Sample> ol(kMaxFrames), orr(kMaxFrames);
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

  expectRealtimeSafe(is64 ? "64-bit" : "32-bit", [&] {
    for (Sample** out : {outSeparate, in}) {
      for (std::uint32_t frames : kBlocks) {
        if constexpr (is64) {
          inBus.channelBuffers64 = in;
          outBus.channelBuffers64 = out;
        } else {
          inBus.channelBuffers32 = in;
          outBus.channelBuffers32 = out;
        }
        data.numSamples = static_cast<int32>(frames);
        data.inputParameterChanges = &changes;
        EXPECT_EQ(plugin.processor().process(data), kResultOk);
      }
    }
    ProcessData flush{};
    flush.inputParameterChanges = &changes;
    EXPECT_EQ(plugin.processor().process(flush), kResultOk);
  });
  plugin.processor().setProcessing(false);
  plugin.component().setActive(false);
}
#endif

#ifdef MB2_CLAP_PATH
// Every audio-thread call: process with events, reset, stop, start and flush.
void runClap() {
  auto library = std::make_shared<host::ClapLibrary>(MB2_CLAP_PATH);
  host::ClapInstance effect(library);
  const clap_plugin_t& p = effect.plugin();
  const auto* params =
      static_cast<const clap_plugin_params_t*>(p.get_extension(&p, CLAP_EXT_PARAMS));
  const clap_output_events_t* out = &host::kNoClapOutputEvents;
  // Made before the probe is armed; handing them out allocates nothing.
  const host::ClapParameterEvent made[] = {{0, 2, 0.9},
                                           {5, 10, 1.0},  // bypass on: the engine runs into scratch
                                           {3000, 10, 0.0},
                                           {4000, 7, 0.1}};
  const host::ClapEventList events(made);

  ShellSignal s;
  clap_audio_buffer_t floatBuffer{s.f, nullptr, 2, 0, 0};
  clap_audio_buffer_t doubleBuffer{nullptr, s.d, 2, 0, 0};
  for (double rate : kRates) {
    effect.activate(rate, 1, kMaxFrames);
    expectRealtimeSafe("rate " + std::to_string(rate), [&] {
      ASSERT_TRUE(p.start_processing(&p));
      for (std::uint32_t frames : kBlocks) {
        for (clap_audio_buffer_t* buffer : {&floatBuffer, &doubleBuffer}) {
          clap_process_t call{-1, frames, nullptr, buffer, buffer, 1, 1, events.get(), out};
          EXPECT_EQ(p.process(&p, &call), CLAP_PROCESS_CONTINUE);
        }
      }
      p.reset(&p);
      p.stop_processing(&p);
      params->flush(&p, events.get(), out);
    });
    effect.deactivate();
  }
}
#endif

#ifdef MB2_LV2_BINARY
// Control ports at and beyond their ranges; one left unconnected.
void runLv2() {
  const Lv2Library library(MB2_LV2_BINARY);
  float controls[10] = {0.5f, 0.1f, 1.5f, -1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<float> l(kMaxFrames, 0.25f), r(kMaxFrames, std::nanf(""));
  for (double rate : kRates) {
    Lv2Instance plugin(library, rate, MB2_LV2_BUNDLE);
    for (std::uint32_t p = 0; p < 10; ++p) plugin.connect(4 + p, p == 7 ? nullptr : &controls[p]);
    plugin.connect(0, l.data());
    plugin.connect(1, r.data());
    plugin.connect(2, l.data());
    plugin.connect(3, r.data());
    plugin.activate();
    expectRealtimeSafe("rate " + std::to_string(rate), [&] {
      for (std::uint32_t frames : kBlocks) plugin.run(frames);
    });
    plugin.deactivate();
  }
}
#endif

#ifdef MB2_AU_BUNDLE
// Render pulling input, into separate guarded buffers and into its own, with a
// parameter changed before each slice size.
void runAu() {
  std::mt19937 rng(2);
  AuRig rig(48000.0, kMaxFrames);
  rig.feed(kMaxFrames * 4, false, rng);
  GuardedChannel<float> l(kMaxFrames), r(kMaxFrames);
  TwoBuffers list{2, {{1, 4 * kMaxFrames, l.data()}, {1, 4 * kMaxFrames, r.data()}}};
  auto* abl = reinterpret_cast<AudioBufferList*>(&list);
  ASSERT_EQ(rig.render(64, abl), noErr);  // a first render outside the probe

  for (UInt32 frames : {1u, 17u, UInt32{kMaxFrames}}) {
    rig.unit.SetGlobal(frames % 10, 0.9f);
    rig.source.position = 0;
    list.mBuffers[0] = {1, 4 * frames, l.data()};
    list.mBuffers[1] = {1, 4 * frames, r.data()};
    TwoBuffers inPlace{2, {{1, 4 * frames, nullptr}, {1, 4 * frames, nullptr}}};
    expectRealtimeSafe("frames " + std::to_string(frames), [&] {
      EXPECT_EQ(rig.render(frames, abl), noErr);
      EXPECT_EQ(rig.render(frames, reinterpret_cast<AudioBufferList*>(&inPlace)), noErr);
    });
  }
}
#endif

std::vector<RealtimeCase> realtimeCases() {
  std::vector<RealtimeCase> cases;
  addEngineCases(cases);
  addEngineChangeCases(cases);
#ifdef MB2_PLUGIN_PATH
  cases.push_back({"Vst", runVst});
#endif
#ifdef MB2_VST3_BUNDLE
  cases.push_back({"Vst3Float", runVst3<float>});
  cases.push_back({"Vst3Double", runVst3<double>});
#endif
#ifdef MB2_CLAP_PATH
  cases.push_back({"Clap", runClap});
#endif
#ifdef MB2_LV2_BINARY
  cases.push_back({"Lv2", runLv2});
#endif
#ifdef MB2_AU_BUNDLE
  cases.push_back({"Au", runAu});
#endif
  return cases;
}

class AudioCall : public ::testing::TestWithParam<RealtimeCase> {};

TEST_P(AudioCall, MakesNoHeapOrMutexCall) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Realtime, AudioCall, ::testing::ValuesIn(realtimeCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace mb2::test
