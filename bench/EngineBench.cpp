// Block processor figures: frames per second (stereo frames; one channel's for the
// kernel) and the realtime factor, seconds of audio per CPU second.
//
//   mb2_bench [--benchmark_filter=...]        fast path chosen for this processor
//   MB2_BENCH_PATH=baseline mb2_bench          a given path (baseline, avx2, avx512)
//   mb2_bench --benchmark_filter=Schedule      where the long-chunk schedules start to win
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchPath.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "Reference.h"

namespace {

enum class Input { kNoise, kSubnormal };

template <class T>
struct StereoBuffers {
  // The pointer arrays below point into these vectors, so the vectors must not be resized after
  // construction, and a copied object would still point at the original's samples.
  std::vector<T> in[2], out[2];
  const T* inputs[2];
  T* outputs[2];

  // The fixed seed gives every run the same signal for a given size and kind. For kSubnormal the
  // largest magnitude is 0.5 * 1e-39 = 5e-40, below the smallest normal float, about 1.18e-38.
  StereoBuffers(int frames, Input kind) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c) {
      in[c].resize(static_cast<std::size_t>(frames));
      out[c].resize(static_cast<std::size_t>(frames));
      // Subnormal floats all lie below the guard's threshold: the guard replaces
      // every one of them, and whatever is slow with subnormals would show here.
      for (T& v : in[c])
        v = static_cast<T>(kind == Input::kNoise ? noise(rng) : noise(rng) * 1e-39f);
      inputs[c] = in[c].data();
      outputs[c] = out[c].data();
    }
  }
};

// kIsRate divides by the measured time. For example, 1000 iterations of 512 frames in 0.01 s give
// 51.2 million frames/s, and at 44100 Hz 512000 / 44100 = 11.6 s of audio, a realtime factor of
// about 1161.
void setCounters(benchmark::State& state, int frames, double rate) {
  const double total = static_cast<double>(state.iterations()) * frames;
  state.counters["frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["realtime"] = benchmark::Counter(total / rate, benchmark::Counter::kIsRate);
}

// Reference is a template argument so that the choice is made at compile time and adds no branch
// to the timed loop. The engine lives outside the loop, so its state runs on from block to block
// while the same input repeats.
template <bool Reference>
void floatBlock(benchmark::State& state, Input kind) {
  const double rate = static_cast<double>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  mb2::StereoEngine engine;
  StereoBuffers<float> b(frames, kind);
  for (auto _ : state) {
    if constexpr (Reference)
      mb2::reference::processFloatBlock(engine, rate, b.inputs, b.outputs, frames);
    else
      mb2::processFloatBlock(engine, rate, b.inputs, b.outputs, frames);
    // Keeps the compiler from treating the output as unused and dropping work that should be
    // timed.
    benchmark::DoNotOptimize(b.out[0].data());
  }
  setCounters(state, frames, rate);
}

template <bool Reference>
void doubleBlock(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  mb2::StereoEngine engine;
  StereoBuffers<double> b(frames, Input::kNoise);
  for (auto _ : state) {
    if constexpr (Reference)
      mb2::reference::processDoubleBlock(engine, rate, b.inputs, b.outputs, frames);
    else
      mb2::processDoubleBlock(engine, rate, b.inputs, b.outputs, frames);
    benchmark::DoNotOptimize(b.out[0].data());
  }
  setCounters(state, frames, rate);
}

// Runs channel 0 alone with a stride of 1, since these buffers are not interleaved. The frame
// counters therefore count one channel's samples.
template <bool Reference>
void kernelBlock(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  mb2::ChannelState channel;
  mb2::resetChannel(channel);
  mb2::ParameterSet params;
  StereoBuffers<float> b(frames, Input::kNoise);
  for (auto _ : state) {
    const auto n = static_cast<std::uint32_t>(frames);
    if constexpr (Reference) {
      mb2::reference::processChannelBlock(channel, rate, params, b.inputs[0], b.outputs[0], n, 1);
    } else {
      // Computed inside the timed loop because the Audio Unit kernel also does this once per
      // block. The reference call takes the rate and parameters directly, so both sides start from
      // the same inputs.
      const mb2::BlockCoefficients c = mb2::computeBlockCoefficients(rate, params);
      mb2::processKernelBlock(channel, c, b.inputs[0], b.outputs[0], n, 1);
    }
    benchmark::DoNotOptimize(b.out[0].data());
  }
  setCounters(state, frames, rate);
}

// The switch from the wavefront to the long-chunk schedules (FastBlockProcessors.h):
// one schedule by name, at the width of the path in use, over short blocks, each
// block one chunk. Args: {schedule, frames per block}; 44.1 kHz.
constexpr double kScheduleRate = 44100.0;

// Lanes of 64 bits: 512 / 64 = 8 and 256 / 64 = 4. Any other path counts as 2 lanes.
int widthOf(mb2::fast::InstructionPath path) {
  switch (path) {
    case mb2::fast::InstructionPath::kAvx512:
      return 8;
    case mb2::fast::InstructionPath::kAvx2:
      return 4;
    default:
      return 2;
  }
}

// Times one forced schedule. Kernel selects the one-channel call or the stereo float call; both
// states are set up either way, outside the timing.
template <bool Kernel>
void scheduleBlock(benchmark::State& state) {
  const auto schedule = static_cast<mb2::fast::Schedule>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  // Read before the schedule is forced, because this is the path to go back to at the end.
  const mb2::fast::InstructionPath path = mb2::fast::activePath();
  // Forcing changes a setting that outlives this function. If it is refused, the case is reported
  // as skipped and returns before the timing loop starts.
  if (!mb2::fast::forceSchedule(schedule, widthOf(path))) {
    state.SkipWithError("no build of that width runs here");
    return;
  }
  state.SetLabel(std::string(mb2::fast::scheduleName(schedule)) + " at " +
                 std::to_string(widthOf(path)) + " lanes");
  mb2::StereoEngine engine;
  mb2::ChannelState channel;
  mb2::resetChannel(channel);
  StereoBuffers<float> b(frames, Input::kNoise);
  // Unlike in kernelBlock, computed once before the loop, so that at 8 frames the kernel's figure
  // shows the schedule and not the coefficient work.
  const mb2::BlockCoefficients c = mb2::computeBlockCoefficients(kScheduleRate, engine.params);
  for (auto _ : state) {
    if constexpr (Kernel)
      mb2::processKernelBlock(channel, c, b.inputs[0], b.outputs[0],
                              static_cast<std::uint32_t>(frames), 1);
    else
      mb2::processFloatBlock(engine, kScheduleRate, b.inputs, b.outputs, frames);
    benchmark::DoNotOptimize(b.out[0].data());
  }
  // Forces the earlier path again, so that the benchmarks after this one don't inherit the
  // schedule.
  mb2::fast::forcePath(path);
  setCounters(state, frames, kScheduleRate);
}

// Registers 2 schedules times 6 block sizes, 12 cases. The long-chunk schedule starts to pay at
// the frame count where its figure passes the wavefront's. The schedule travels as an integer
// argument and is cast back in scheduleBlock.
void scheduleCases(benchmark::internal::Benchmark* b, mb2::fast::Schedule longChunks) {
  for (mb2::fast::Schedule schedule : {mb2::fast::Schedule::kWavefront, longChunks})
    for (int frames : {8, 16, 24, 32, 48, 64}) b->Args({static_cast<int>(schedule), frames});
  b->ArgNames({"schedule", "frames"});
}

void BM_ScheduleFloat(benchmark::State& s) { scheduleBlock<false>(s); }
void BM_ScheduleKernel(benchmark::State& s) { scheduleBlock<true>(s); }

// In the names below, Plain marks the reference code and its absence the engine's own processors.
// These names are what --benchmark_filter matches.
void BM_Float(benchmark::State& s) { floatBlock<false>(s, Input::kNoise); }
void BM_Double(benchmark::State& s) { doubleBlock<false>(s); }
void BM_PlainFloat(benchmark::State& s) { floatBlock<true>(s, Input::kNoise); }
void BM_PlainDouble(benchmark::State& s) { doubleBlock<true>(s); }
void BM_FloatSubnormalInput(benchmark::State& s) { floatBlock<false>(s, Input::kSubnormal); }
void BM_PlainFloatSubnormalInput(benchmark::State& s) { floatBlock<true>(s, Input::kSubnormal); }
void BM_Kernel(benchmark::State& s) { kernelBlock<false>(s); }
void BM_PlainKernel(benchmark::State& s) { kernelBlock<true>(s); }

// {sample rate, frames per block}
void stereoCases(benchmark::internal::Benchmark* b) {
  // 2 rates times 3 block sizes, 6 cases, shared by the fast and plain benchmarks so that their
  // rows can be compared one to one.
  for (int rate : {44100, 96000})
    for (int frames : {32, 64, 512}) b->Args({rate, frames});
  b->ArgNames({"rate", "frames"});
}

BENCHMARK(BM_Float)->Apply(stereoCases);
BENCHMARK(BM_Double)->Apply(stereoCases);
BENCHMARK(BM_PlainFloat)->Apply(stereoCases);
BENCHMARK(BM_PlainDouble)->Apply(stereoCases);
// 44100 Hz and 512 frames is also one of the stereoCases, so this row can be set against
// BM_Float's to see what subnormal input costs.
BENCHMARK(BM_FloatSubnormalInput)->Args({44100, 512})->ArgNames({"rate", "frames"});
BENCHMARK(BM_PlainFloatSubnormalInput)->Args({44100, 512})->ArgNames({"rate", "frames"});
BENCHMARK(BM_Kernel)->Args({44100, 512})->ArgNames({"rate", "frames"});
BENCHMARK(BM_PlainKernel)->Args({44100, 512})->ArgNames({"rate", "frames"});
// Apply passes only the benchmark, so a lambda supplies the long-chunk schedule: kSegmented for
// stereo here, kPacked for the kernel below.
BENCHMARK(BM_ScheduleFloat)->Apply([](benchmark::internal::Benchmark* b) {
  scheduleCases(b, mb2::fast::Schedule::kSegmented);
});
BENCHMARK(BM_ScheduleKernel)->Apply([](benchmark::internal::Benchmark* b) {
  scheduleCases(b, mb2::fast::Schedule::kPacked);
});

}  // namespace

int main(int argc, char** argv) {
  // Must come before the context line and the runs, since both use the active path. An unavailable
  // path ends with status 2, so that no figures appear under the wrong path.
  if (mb2::bench::forcePathFromEnvironment() == mb2::bench::PathRequest::kUnavailable) return 2;
  benchmark::AddCustomContext("mb2 fast path", mb2::fast::pathName(mb2::fast::activePath()));
  // Removes the flags it knows from argv, so whatever is left for the next check is a mistyped or
  // unknown argument, which ends with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
