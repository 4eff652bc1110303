// What a parameter change inside a block costs: stereo blocks through the engine
// with one parameter changing every frame, every 4 or 32 frames, or not at all, each
// rendered two ways in alternating repetitions in one process: cut into slices at
// the changes (one engine call per slice, as the shells did) and in one call with
// the changes (processFloatBlockWithChanges). Prints medians and bests of CPU time,
// realtime factors and each figure's ratio to the same way's block without changes.
//
//   mb2_automation_table [repetitions] [seconds of audio per repetition]
//   MB2_BENCH_PATH=baseline|avx2|avx512 mb2_automation_table   a given path
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "Engine.h"
#include "FastPath.h"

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

enum class Way { kSliced, kOneCall };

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
  }

  // CPU seconds for the whole run; every change moves "Top" one step along a ramp
  // that goes up and down, as an automation curve would.
  double run(Way way, int every) {
    mb2::StereoEngine engine;
    const T* in[2] = {in_[0].data(), in_[1].data()};
    T* out[2] = {out_[0].data(), out_[1].data()};
    std::vector<mb2::AutomationPoint> changes;
    float value = 0.25f;
    float step = 1.0f / 4096.0f;
    const double start = cpuSeconds();
    for (long long b = 0; b < blocks_; ++b) {
      changes.clear();
      if (every > 0)
        for (int f = 0; f < kBlock; f += every) {
          if (value > 0.75f || value < 0.25f) step = -step;
          value += step;
          changes.push_back({f, mb2::kParamA, value});
        }
      if (way == Way::kOneCall) {
        render(engine, in, out, kBlock, changes.data(), static_cast<std::int32_t>(changes.size()));
        continue;
      }
      int done = 0;
      for (const mb2::AutomationPoint& c : changes) {
        if (c.frame > done) slice(engine, in, out, done, c.frame);
        done = c.frame;
        engine.params.set(c.parameter, c.value);
      }
      if (kBlock > done) slice(engine, in, out, done, kBlock);
    }
    const double elapsed = cpuSeconds() - start;
    sink_ += static_cast<double>(out_[0][0]);
    return elapsed;
  }

  double audioSeconds() const { return static_cast<double>(blocks_ * kBlock) / kRate; }
  double sink() const { return sink_; }

 private:
  static void slice(mb2::StereoEngine& e, const T* const* in, T* const* out, int from, int to) {
    const T* i[2] = {in[0] + from, in[1] + from};
    T* o[2] = {out[0] + from, out[1] + from};
    if constexpr (sizeof(T) == sizeof(float))
      mb2::processFloatBlock(e, kRate, i, o, to - from);
    else
      mb2::processDoubleBlock(e, kRate, i, o, to - from);
  }
  static void render(mb2::StereoEngine& e, const T* const* in, T* const* out, int n,
                     const mb2::AutomationPoint* changes, std::int32_t count) {
    if constexpr (sizeof(T) == sizeof(float))
      mb2::processFloatBlockWithChanges(e, kRate, in, out, n, changes, count);
    else
      mb2::processDoubleBlockWithChanges(e, kRate, in, out, n, changes, count);
  }

  long long blocks_;
  std::vector<T> in_[2], out_[2];
  double sink_ = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

template <class T>
double table(const char* name, int repetitions, double seconds) {
  Bench<T> bench(seconds);
  // times[way][every]
  std::vector<double> times[2][kNumEvery];
  bench.run(Way::kSliced, 0);  // warm up
  for (int r = 0; r < repetitions; ++r)
    for (int e = 0; e < kNumEvery; ++e)
      for (const Way way : {Way::kSliced, Way::kOneCall})
        times[static_cast<int>(way)][e].push_back(bench.run(way, kEvery[e]));
  std::printf(
      "\n%s, 48 kHz, 512-frame blocks; realtime median (best), ratio to no changes "
      "median (best)\n",
      name);
  std::printf("%-22s %-30s %-30s\n", "changes", "sliced (one call per slice)",
              "one call with the changes");
  for (int e = 0; e < kNumEvery; ++e) {
    char label[32];
    if (kEvery[e] == 0)
      std::snprintf(label, sizeof label, "none");
    else
      std::snprintf(label, sizeof label, "every %d frame%s", kEvery[e], kEvery[e] > 1 ? "s" : "");
    std::printf("%-22s", label);
    for (int w = 0; w < 2; ++w) {
      const double med = median(times[w][e]);
      const double best = *std::min_element(times[w][e].begin(), times[w][e].end());
      const double med0 = median(times[w][0]);
      const double best0 = *std::min_element(times[w][0].begin(), times[w][0].end());
      char cell[64];
      std::snprintf(cell, sizeof cell, "%6.1f (%6.1f)  %5.2fx (%5.2fx)", bench.audioSeconds() / med,
                    bench.audioSeconds() / best, med / med0, best / best0);
      std::printf(" %-30s", cell);
    }
    std::printf("\n");
  }
  return bench.sink();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (const char* wanted = std::getenv("MB2_BENCH_PATH")) {
    bool found = false;
    for (int p = 0; p < static_cast<int>(mb2::fast::InstructionPath::kCount); ++p) {
      const auto path = static_cast<mb2::fast::InstructionPath>(p);
      if (std::strcmp(wanted, mb2::fast::pathName(path)) == 0) found = mb2::fast::forcePath(path);
    }
    if (!found) {
      std::fprintf(stderr, "MB2_BENCH_PATH=%s is not available here\n", wanted);
      return 2;
    }
  }
  std::printf("%d alternating repetitions of %.2f s of audio each; CPU time; path %s\n",
              repetitions, seconds, mb2::fast::pathName(mb2::fast::activePath()));
  double sink = table<float>("stereo float", repetitions, seconds);
  sink += table<double>("stereo double", repetitions, seconds);
  std::printf("\n(checksum %g)\n", sink);
  return 0;
}
