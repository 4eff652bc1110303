// What a parameter change inside a block costs: stereo blocks with one parameter
// changing every frame, every 4 or 32 frames, or not at all, rendered several ways
// in alternating repetitions in one process:
//   - through the engine, cut into slices at the changes (one engine call per slice,
//     as the shells did) and in one call with the changes (processFloatBlockWithChanges);
//   - through the plug-in core, the old loop of one EffectProcessor::render per slice
//     and EffectProcessor::process with the block's changes;
//   - through the VST 3 bundle's own process, the changes in an IParameterChanges, and
//     through the CLAP file's process, the changes as parameter events at their
//     frames, each loaded with host/'s classes (where the format is built).
// Prints medians and bests of CPU time, realtime factors and each figure's ratio to
// the same way's block without changes.
//
//   mb2_automation_table [repetitions] [seconds of audio per repetition]
//   MB2_BENCH_PATH=baseline|avx2|avx512 mb2_automation_table   a given path (engine and
//   core only: each plug-in binary holds its own engine, which takes the widest path)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "BenchPath.h"
#include "EffectProcessor.h"
#include "Engine.h"
#include "FastPath.h"
#include "FloatingPointMode.h"

#ifdef MB2_VST3_BUNDLE
#include "Vst3Effect.h"
#include "Vst3HostObjects.h"
#endif
#ifdef MB2_CLAP_PATH
#include "ClapInstance.h"
#include "ClapLibrary.h"
#endif

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kEvery[] = {0, 32, 4, 1};  // frames between changes; 0: none
constexpr int kNumEvery = 4;

// "Top" moves along a ramp up and down between 0.25 and 0.75, as an automation curve
// would, one step of 1/4096 per change: 4096 changes make one period.
constexpr int kRampPeriod = 4096;
float rampValue(int change) {
  const int k = change % kRampPeriod;
  return k < kRampPeriod / 2 ? 0.25f + static_cast<float>(k) / kRampPeriod
                             : 0.75f - static_cast<float>(k - kRampPeriod / 2) / kRampPeriod;
}

enum Way {
  kEngineSliced,
  kEngineOneCall,
  kCoreSliced,
  kCoreProcess,
  kVst3Bundle,
  kClapFile,
  kNumWays
};
constexpr const char* kWayNames[kNumWays] = {
    "engine, one call per slice",     "engine, one call with changes", "core, one render per slice",
    "core, EffectProcessor::process", "VST 3 bundle, process",         "CLAP file, process"};
constexpr bool isPluginBinary(Way way) { return way == kVst3Bundle || way == kClapFile; }

template <class T>
class Bench {
 public:
  explicit Bench(double seconds) : blocks_(static_cast<long long>(seconds * kRate) / kBlock) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c) {
      in_[c].resize(kBlock);
      out_[c].resize(kBlock);
      for (T& v : in_[c]) v = static_cast<T>(noise(rng));
    }
    // The blocks' changes, made before any clock runs: one ramp period's worth of
    // blocks, repeated.
    for (int e = 0; e < kNumEvery; ++e) {
      const int perBlock = kEvery[e] > 0 ? kBlock / kEvery[e] : 0;
      const int cycle = perBlock > 0 ? kRampPeriod / perBlock : 1;
      int change = 0;
      for (int b = 0; b < cycle; ++b) {
        std::vector<mb2::AutomationPoint>& points = changes_[e].emplace_back();
        for (int i = 0; i < perBlock; ++i)
          points.push_back({i * kEvery[e], mb2::kParamA, rampValue(change++)});
      }
    }
    core_.prepare(kRate, kBlock);
#ifdef MB2_VST3_BUNDLE
    openBundle();
#endif
#ifdef MB2_CLAP_PATH
    openClap();
#endif
  }

  bool has(Way way) const {
#ifdef MB2_VST3_BUNDLE
    if (way == kVst3Bundle) return bundle_ != nullptr;
#else
    if (way == kVst3Bundle) return false;
#endif
#ifdef MB2_CLAP_PATH
    if (way == kClapFile) return clap_ != nullptr;
#else
    if (way == kClapFile) return false;
#endif
    return true;
  }

  // CPU seconds for the whole run.
  double run(Way way, int e) {
    const T* in[2] = {in_[0].data(), in_[1].data()};
    T* out[2] = {out_[0].data(), out_[1].data()};
    const std::vector<std::vector<mb2::AutomationPoint>>& cycle = changes_[e];
    // Each run starts from the same value; a fresh engine for the engine's ways.
    mb2::StereoEngine engine;
    core_.setParameter(mb2::kParamA, 0.25);
#ifdef MB2_VST3_BUNDLE
    if (way == kVst3Bundle) flushBundle(0.25);
#endif
#ifdef MB2_CLAP_PATH
    if (way == kClapFile)
      clap_->flush(std::vector<mb2::host::ClapParameterEvent>{{0, mb2::kParamA, 0.25}});
#endif
    const double start = cpuSeconds();
    switch (way) {
      case kEngineSliced:
        for (long long b = 0; b < blocks_; ++b) {
          int done = 0;
          for (const mb2::AutomationPoint& c : cycle[b % cycle.size()]) {
            if (c.frame > done) engineSlice(engine, in, out, done, c.frame);
            done = c.frame;
            engine.params.set(c.parameter, c.value);
          }
          if (kBlock > done) engineSlice(engine, in, out, done, kBlock);
        }
        break;
      case kEngineOneCall:
        for (long long b = 0; b < blocks_; ++b) {
          const std::vector<mb2::AutomationPoint>& c = cycle[b % cycle.size()];
          if constexpr (sizeof(T) == sizeof(float))
            mb2::processFloatBlockWithChanges(engine, kRate, in, out, kBlock, c.data(),
                                              static_cast<std::int32_t>(c.size()));
          else
            mb2::processDoubleBlockWithChanges(engine, kRate, in, out, kBlock, c.data(),
                                               static_cast<std::int32_t>(c.size()));
        }
        break;
      case kCoreSliced:
        for (long long b = 0; b < blocks_; ++b) {
          const mb2::StereoFloatingPointMode mode;
          int done = 0;
          for (const mb2::AutomationPoint& c : cycle[b % cycle.size()]) {
            if (c.frame > done) core_.render(in, out, done, c.frame);
            done = c.frame;
            core_.storeParameter(c.parameter, c.value);
          }
          if (kBlock > done) core_.render(in, out, done, kBlock);
        }
        break;
      case kCoreProcess:
        for (long long b = 0; b < blocks_; ++b) {
          const std::vector<mb2::AutomationPoint>& c = cycle[b % cycle.size()];
          std::size_t i = 0;
          core_.process<T>(in, out, kBlock, [&](mb2::ParameterChange& change) noexcept {
            if (i == c.size()) return false;
            change = {c[i].frame, c[i].parameter, c[i].value};
            ++i;
            return true;
          });
        }
        break;
      case kVst3Bundle:
#ifdef MB2_VST3_BUNDLE
        for (long long b = 0; b < blocks_; ++b) {
          data_.inputParameterChanges = queues_[e][b % queues_[e].size()].get();
          bundle_->processor().process(data_);
        }
#endif
        break;
      case kClapFile:
#ifdef MB2_CLAP_PATH
        for (long long b = 0; b < blocks_; ++b) {
          clapCall_.in_events = events_[e][b % events_[e].size()]->get();
          clap_->plugin().process(&clap_->plugin(), &clapCall_);
        }
#endif
        break;
      case kNumWays:
        break;
    }
    const double elapsed = cpuSeconds() - start;
    sink_ += static_cast<double>(out_[0][0]);
    return elapsed;
  }

  double audioSeconds() const { return static_cast<double>(blocks_ * kBlock) / kRate; }
  double sink() const { return sink_; }

 private:
  static void engineSlice(mb2::StereoEngine& e, const T* const* in, T* const* out, int from,
                          int to) {
    const T* i[2] = {in[0] + from, in[1] + from};
    T* o[2] = {out[0] + from, out[1] + from};
    if constexpr (sizeof(T) == sizeof(float))
      mb2::processFloatBlock(e, kRate, i, o, to - from);
    else
      mb2::processDoubleBlock(e, kRate, i, o, to - from);
  }

#ifdef MB2_VST3_BUNDLE
  // The bundle set up as a host does for this sample size, and the blocks' changes as
  // a host hands them over: one queue with the block's points (an empty list when
  // there are none).
  void openBundle() {
    using namespace Steinberg;
    using namespace Steinberg::Vst;
    constexpr bool is64 = sizeof(T) == sizeof(double);
    try {
      bundle_ = std::make_unique<mb2::host::Vst3Effect>(MB2_VST3_BUNDLE);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "VST 3 bundle not measured: %s\n", error.what());
      return;
    }
    ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, kBlock, kRate};
    if (bundle_->processor().setupProcessing(setup) != kResultOk ||
        bundle_->component().setActive(true) != kResultOk ||
        bundle_->processor().setProcessing(true) != kResultOk) {
      std::fprintf(stderr, "VST 3 bundle not measured: it refused %s processing\n",
                   is64 ? "64-bit" : "32-bit");
      bundle_.reset();
      return;
    }
    for (int c = 0; c < 2; ++c) {
      inPtr_[c] = in_[c].data();
      outPtr_[c] = out_[c].data();
    }
    inBus_.numChannels = outBus_.numChannels = 2;
    if constexpr (is64) {
      inBus_.channelBuffers64 = inPtr_;
      outBus_.channelBuffers64 = outPtr_;
    } else {
      inBus_.channelBuffers32 = inPtr_;
      outBus_.channelBuffers32 = outPtr_;
    }
    data_.processMode = kRealtime;
    data_.symbolicSampleSize = setup.symbolicSampleSize;
    data_.numSamples = kBlock;
    data_.numInputs = data_.numOutputs = 1;
    data_.inputs = &inBus_;
    data_.outputs = &outBus_;
    for (int e = 0; e < kNumEvery; ++e)
      for (const std::vector<mb2::AutomationPoint>& block : changes_[e]) {
        auto& queues =
            queues_[e].emplace_back(std::make_unique<mb2::host::vst3::ParameterChanges>());
        for (const mb2::AutomationPoint& p : block)
          queues->add(static_cast<Steinberg::Vst::ParamID>(p.parameter), p.frame, p.value);
      }
  }
  // A block of no frames that only sets "Top", as hosts flush parameters.
  void flushBundle(double value) {
    mb2::host::vst3::ParameterChanges changes;
    changes.add(mb2::kParamA, 0, value);
    Steinberg::Vst::ProcessData flush{};
    flush.symbolicSampleSize = data_.symbolicSampleSize;
    flush.inputParameterChanges = &changes;
    bundle_->processor().process(flush);
  }

  std::unique_ptr<mb2::host::Vst3Effect> bundle_;
  T* inPtr_[2] = {};
  T* outPtr_[2] = {};
  Steinberg::Vst::AudioBusBuffers inBus_{}, outBus_{};
  Steinberg::Vst::ProcessData data_{};
  std::vector<std::unique_ptr<mb2::host::vst3::ParameterChanges>> queues_[kNumEvery];
#endif

#ifdef MB2_CLAP_PATH
  // The file's plug-in, active and processing, and its blocks' events.
  void openClap() {
    try {
      auto library = std::make_shared<mb2::host::ClapLibrary>(MB2_CLAP_PATH);
      clap_ = std::make_unique<mb2::host::ClapInstance>(library);
      clap_->activate(kRate, 1, kBlock);
      if (!clap_->plugin().start_processing(&clap_->plugin()))
        throw mb2::host::PluginError("the CLAP plug-in refused to start processing");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "CLAP file not measured: %s\n", error.what());
      clap_.reset();
      return;
    }
    for (int c = 0; c < 2; ++c) {
      clapIn_[c] = in_[c].data();
      clapOut_[c] = out_[c].data();
    }
    if constexpr (sizeof(T) == sizeof(double)) {
      clapInput_.data64 = clapIn_;
      clapOutput_.data64 = clapOut_;
    } else {
      clapInput_.data32 = clapIn_;
      clapOutput_.data32 = clapOut_;
    }
    clapInput_.channel_count = clapOutput_.channel_count = 2;
    clapCall_.steady_time = -1;
    clapCall_.frames_count = kBlock;
    clapCall_.audio_inputs = &clapInput_;
    clapCall_.audio_outputs = &clapOutput_;
    clapCall_.audio_inputs_count = clapCall_.audio_outputs_count = 1;
    clapCall_.out_events = &mb2::host::kNoClapOutputEvents;
    // Each block's events, made before the clock runs.
    for (int e = 0; e < kNumEvery; ++e)
      for (const std::vector<mb2::AutomationPoint>& block : changes_[e]) {
        std::vector<mb2::host::ClapParameterEvent> made;
        for (const mb2::AutomationPoint& p : block)
          made.push_back(
              {static_cast<std::uint32_t>(p.frame), static_cast<clap_id>(p.parameter), p.value});
        events_[e].push_back(std::make_unique<mb2::host::ClapEventList>(made));
      }
  }

  std::unique_ptr<mb2::host::ClapInstance> clap_;
  T* clapIn_[2] = {};
  T* clapOut_[2] = {};
  clap_audio_buffer_t clapInput_{}, clapOutput_{};
  clap_process_t clapCall_{};
  std::vector<std::unique_ptr<mb2::host::ClapEventList>> events_[kNumEvery];
#endif

  long long blocks_;
  std::vector<T> in_[2], out_[2];
  std::vector<std::vector<mb2::AutomationPoint>> changes_[kNumEvery];
  mb2::EffectProcessor core_;
  double sink_ = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class T>
double table(const char* name, int repetitions, double seconds, bool withBinaries) {
  Bench<T> bench(seconds);
  std::vector<Way> ways;
  for (int w = 0; w < kNumWays; ++w)
    if (bench.has(static_cast<Way>(w)) && (withBinaries || !isPluginBinary(static_cast<Way>(w))))
      ways.push_back(static_cast<Way>(w));
  // times[way][every]
  std::vector<double> times[kNumWays][kNumEvery];
  for (const Way way : ways) bench.run(way, 0);  // warm up
  for (int r = 0; r < repetitions; ++r)
    for (int e = 0; e < kNumEvery; ++e)
      for (const Way way : ways) times[way][e].push_back(bench.run(way, e));
  std::printf(
      "\n%s, 48 kHz, 512-frame blocks; no changes: realtime median (best); with changes: "
      "ratio to the same way's no changes, median (best)\n",
      name);
  std::printf("%-32s %-18s %-18s %-18s %-18s\n", "way", "none", "every 32 frames", "every 4 frames",
              "every frame");
  for (const Way way : ways) {
    std::printf("%-32s", kWayNames[way]);
    const double med0 = median(times[way][0]);
    const double best0 = best(times[way][0]);
    for (int e = 0; e < kNumEvery; ++e) {
      char cell[32];
      if (e == 0)
        std::snprintf(cell, sizeof cell, "%6.1f (%6.1f)", bench.audioSeconds() / med0,
                      bench.audioSeconds() / best0);
      else
        std::snprintf(cell, sizeof cell, "%5.2fx (%5.2fx)", median(times[way][e]) / med0,
                      best(times[way][e]) / best0);
      std::printf(" %-18s", cell);
    }
    std::printf("\n");
  }
  return bench.sink();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const mb2::bench::PathRequest request = mb2::bench::forcePathFromEnvironment();
  if (request == mb2::bench::PathRequest::kUnavailable) return 2;
  const bool forced = request == mb2::bench::PathRequest::kForced;
  std::printf("%d alternating repetitions of %.2f s of audio each; CPU time; path %s%s\n",
              repetitions, seconds, mb2::fast::pathName(mb2::fast::activePath()),
              forced ? " (the plug-in binaries, which take their own, left out)" : "");
  double sink = table<float>("stereo float", repetitions, seconds, !forced);
  sink += table<double>("stereo double", repetitions, seconds, !forced);
  std::printf("\n(checksum %g)\n", sink);
  return 0;
}
