// The speed table: each fast path against the plain reference, measured in one
// process in alternating repetitions, each figure the median of its repetitions.
// Frames per second are stereo frames (one channel's for the kernel); the realtime
// factor is seconds of audio per CPU second.
//
//   mb2_speed_table [repetitions] [seconds of audio per repetition] [workload filter]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "Reference.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <x86intrin.h>
#define MB2_CLOCK_PROBE 1
#endif

namespace {

using mb2::fast::InstructionPath;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

enum class Signal { kNoise, kTiny };

struct Workload {
  const char* name;
  bool kernel;  // one channel through the Audio Unit kernel
  bool useDouble;
  int block;
  double rate;
  Signal signal;
};

// One implementation of a workload: the reference or a fast path.
struct Runner {
  std::string label;
  bool reference;
  InstructionPath path;
};

class Bench {
 public:
  Bench(const Workload& w, double seconds) : w_(w) {
    frames_ = static_cast<long long>(seconds * w.rate) / w.block * w.block;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const std::size_t n = static_cast<std::size_t>(w.block);
    for (auto* v : {&f_[0], &f_[1], &fo_[0], &fo_[1]}) v->resize(n);
    for (auto* v : {&d_[0], &d_[1], &do_[0], &do_[1]}) v->resize(n);
    for (int c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < n; ++i) {
        // Tiny: float values in the subnormal range and just above, all below
        // the guard's threshold, the rest of the time a quiet tail.
        const float v = w.signal == Signal::kNoise ? noise(rng) : noise(rng) * 1e-38f;
        f_[c][i] = v;
        d_[c][i] = v;
      }
  }

  // CPU seconds for the whole workload.
  double run(const Runner& r) {
    if (!r.reference) mb2::fast::forcePath(r.path);
    mb2::StereoEngine engine;
    mb2::ChannelState channel;
    mb2::resetChannel(channel);
    const float* fin[2] = {f_[0].data(), f_[1].data()};
    float* fout[2] = {fo_[0].data(), fo_[1].data()};
    const double* din[2] = {d_[0].data(), d_[1].data()};
    double* dout[2] = {do_[0].data(), do_[1].data()};
    const double start = cpuSeconds();
    for (long long done = 0; done < frames_; done += w_.block) {
      if (w_.kernel) {
        const auto n = static_cast<std::uint32_t>(w_.block);
        if (r.reference) {
          mb2::reference::processChannelBlock(channel, w_.rate, engine.params, fin[0], fout[0], n,
                                              1);
        } else {
          const mb2::BlockCoefficients c = mb2::computeBlockCoefficients(w_.rate, engine.params);
          mb2::processKernelBlock(channel, c, fin[0], fout[0], n, 1);
        }
      } else if (w_.useDouble) {
        if (r.reference)
          mb2::reference::processDoubleBlock(engine, w_.rate, din, dout, w_.block);
        else
          mb2::processDoubleBlock(engine, w_.rate, din, dout, w_.block);
      } else {
        if (r.reference)
          mb2::reference::processFloatBlock(engine, w_.rate, fin, fout, w_.block);
        else
          mb2::processFloatBlock(engine, w_.rate, fin, fout, w_.block);
      }
    }
    const double elapsed = cpuSeconds() - start;
    sink_ += fo_[0][0] + do_[0][0];
    mb2::fast::choosePathAutomatically();
    return elapsed;
  }

  long long frames() const { return frames_; }
  double audioSeconds() const { return static_cast<double>(frames_) / w_.rate; }
  double sink() const { return sink_; }

 private:
  Workload w_;
  long long frames_ = 0;
  std::vector<float> f_[2], fo_[2];
  std::vector<double> d_[2], do_[2];
  double sink_ = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

#if MB2_CLOCK_PROBE
// The processor's clock in scalar code and in 512-bit code: time-stamp ticks per
// addition in a chain of dependent additions (4 cycles each on the processors seen
// here). A processor that lowers its clock for wide vectors handicaps the fast paths
// against the plain one, which these ratios do not correct for.
double scalarAddTicks(long n) {
  double x = 1.0;
  const double y = 1e-300;
  const unsigned long long t0 = __rdtsc();
  for (long i = 0; i < n; ++i) {
    asm volatile("addsd %1, %0\n\taddsd %1, %0\n\taddsd %1, %0\n\taddsd %1, %0" : "+x"(x) : "x"(y));
  }
  return static_cast<double>(__rdtsc() - t0) / (4.0 * static_cast<double>(n));
}

__attribute__((target("avx512f"))) double vectorAddTicks(long n) {
  __m512d x = _mm512_set1_pd(1.0);
  const __m512d y = _mm512_set1_pd(1e-300);
  const unsigned long long t0 = __rdtsc();
  for (long i = 0; i < n; ++i) {
    asm volatile("vaddpd %1, %0, %0\n\tvaddpd %1, %0, %0\n\tvaddpd %1, %0, %0\n\tvaddpd %1, %0, %0"
                 : "+v"(x)
                 : "v"(y));
  }
  return static_cast<double>(__rdtsc() - t0) / (4.0 * static_cast<double>(n));
}

void printClockProbe() {
  if (!__builtin_cpu_supports("avx512f")) return;
  std::vector<double> scalar, vector;
  for (int r = 0; r < 5; ++r) {
    scalar.push_back(scalarAddTicks(5000000));
    vector.push_back(vectorAddTicks(5000000));
  }
  std::printf(
      "clock probe: %.2f ticks per dependent scalar add, %.2f per 8-lane add "
      "(wide code at %.0f %% of the scalar clock)\n",
      median(scalar), median(vector), 100.0 * median(scalar) / median(vector));
}
#else
void printClockProbe() {}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string filter = argc > 3 ? argv[3] : "";

  const Workload workloads[] = {
      {"stereo float, 512-frame blocks, 44.1 kHz", false, false, 512, 44100.0, Signal::kNoise},
      {"stereo float, 32-frame blocks, 44.1 kHz", false, false, 32, 44100.0, Signal::kNoise},
      {"stereo double, 512-frame blocks, 44.1 kHz", false, true, 512, 44100.0, Signal::kNoise},
      {"stereo double, 32-frame blocks, 44.1 kHz", false, true, 32, 44100.0, Signal::kNoise},
      {"AU kernel, 1 channel, 512-frame blocks, 44.1 kHz", true, false, 512, 44100.0,
       Signal::kNoise},
      {"stereo float, 512, 44.1 kHz, subnormal input", false, false, 512, 44100.0, Signal::kTiny},
  };

  std::vector<Runner> runners = {{"reference", true, InstructionPath::kBaseline}};
  for (int p = 0; p < static_cast<int>(InstructionPath::kCount); ++p) {
    const auto path = static_cast<InstructionPath>(p);
    if (mb2::fast::pathAvailable(path)) runners.push_back({mb2::fast::pathName(path), false, path});
  }

  std::printf("%d alternating repetitions of %.2f s of audio each; medians of CPU time.\n",
              repetitions, seconds);
  std::printf("automatic choice on this processor: %s\n",
              mb2::fast::pathName(mb2::fast::activePath()));
  printClockProbe();
  std::printf("\n%-50s %-10s %14s %10s %9s\n", "workload", "path", "frames/s", "realtime",
              "vs plain");
  double sink = 0.0;
  for (const Workload& w : workloads) {
    if (std::string(w.name).find(filter) == std::string::npos) continue;
    Bench bench(w, seconds);
    std::vector<std::vector<double>> times(runners.size());
    bench.run(runners[0]);  // warm up
    for (int r = 0; r < repetitions; ++r)
      for (std::size_t i = 0; i < runners.size(); ++i) times[i].push_back(bench.run(runners[i]));
    const double plain = median(times[0]);
    for (std::size_t i = 0; i < runners.size(); ++i) {
      const double t = median(times[i]);
      std::printf("%-50s %-10s %14.0f %10.1f %8.2fx\n", i == 0 ? w.name : "",
                  runners[i].label.c_str(), static_cast<double>(bench.frames()) / t,
                  bench.audioSeconds() / t, plain / t);
    }
    sink += bench.sink();
  }
  std::printf("\n(checksum %g)\n", sink);
  return 0;
}
