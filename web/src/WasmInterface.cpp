// The engine and the plug-in core as a standalone WebAssembly module: a C interface
// over EffectProcessor that a page, an AudioWorklet and node call alike. Each
// instance owns its sample buffers inside the module's memory, so a caller copies
// a block in, calls process and copies the block out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "EffectProcessor.h"
#include "Engine.h"
#include "PluginParameters.h"

#define MB2_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// glibc's rand(): the additive feedback generator of random_r (TYPE_3, degree 31,
// separation 3) that a fresh Linux process runs as if seeded with srand(1). The
// engine seeds its noise from rand(), so a module instantiated afresh draws the
// same seeds as the native plug-in in a fresh process; emscripten's own rand()
// would draw others.
class GlibcRandom {
 public:
  GlibcRandom() noexcept { seed(1); }

  void seed(std::uint32_t seedValue) noexcept {
    std::int32_t r[kDegree];
    r[0] = static_cast<std::int32_t>(seedValue == 0 ? 1 : seedValue);
    for (int i = 1; i < kDegree; ++i) {
      // 16807 * r mod (2^31 - 1), by Schrage's method as glibc computes it.
      const std::int32_t hi = r[i - 1] / 127773;
      const std::int32_t lo = r[i - 1] % 127773;
      std::int32_t word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      r[i] = word;
    }
    for (int i = 0; i < kDegree; ++i) table_[i] = static_cast<std::uint32_t>(r[i]);
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < 10 * kDegree; ++i) next();
  }

  std::int32_t next() noexcept {
    table_[front_] += table_[rear_];
    const std::uint32_t result = table_[front_] >> 1;
    front_ = (front_ + 1) % kDegree;
    rear_ = (rear_ + 1) % kDegree;
    return static_cast<std::int32_t>(result);
  }

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  std::uint32_t table_[kDegree] = {};
  int front_ = 0;
  int rear_ = 0;
};

GlibcRandom gRandom;

// Seeds a caller chose: the next draws return them as the engine reads a draw
// (state = 0 - rand()), left first, so that its generators start from exactly these.
std::uint32_t gChosenSeeds[2] = {};
int gChosenSeedCount = 0;

}  // namespace

// Replaces the C library's generator for the whole module (no other code here calls it).
extern "C" int rand(void) {
  if (gChosenSeedCount > 0) {
    const std::uint32_t s = gChosenSeeds[2 - gChosenSeedCount--];
    return static_cast<int>(0u - s);
  }
  return gRandom.next();
}
extern "C" void srand(unsigned seed) { gRandom.seed(seed); }

namespace {

constexpr std::int32_t kMaxBlockFrames = 4096;
constexpr std::int32_t kMaxChanges = 256;

struct Instance {
  mb2::EffectProcessor processor;
  float floatIn[2][kMaxBlockFrames];
  float floatOut[2][kMaxBlockFrames];
  double doubleIn[2][kMaxBlockFrames];
  double doubleOut[2][kMaxBlockFrames];
  mb2::ParameterChange changes[kMaxChanges];
  unsigned char state[mb2::kMaxStateBytes];
  mb2::DisplayText text;
};

bool validSeed(std::uint32_t s) noexcept { return s >= mb2::kMinimumSeed; }

template <typename Sample>
void processBlock(Instance& self, const Sample* const* in, Sample* const* out, std::int32_t frames,
                  std::int32_t changeCount) noexcept {
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  changeCount = std::clamp(changeCount, 0, kMaxChanges);
  std::int32_t next = 0;
  self.processor.process(in, out, frames, [&](mb2::ParameterChange& change) {
    if (next >= changeCount) return false;
    change = self.changes[next++];
    return true;
  });
}

}  // namespace

// A new instance at `sampleRate`. With both seeds 0 the noise generators are seeded
// from rand(), as the native plug-ins seed them; otherwise they start from the seeds
// given (each at least 16386). Null for seeds out of range or no memory.
MB2_EXPORT Instance* mb2_create(double sampleRate, std::uint32_t seedLeft,
                                std::uint32_t seedRight) {
  const bool chosen = seedLeft != 0 || seedRight != 0;
  if (chosen && (!validSeed(seedLeft) || !validSeed(seedRight))) return nullptr;
  if (chosen) {
    gChosenSeeds[0] = seedLeft;
    gChosenSeeds[1] = seedRight;
    gChosenSeedCount = 2;
  }
  auto* self = new (std::nothrow) Instance();
  gChosenSeedCount = 0;
  if (self == nullptr) return nullptr;
  self->processor.prepare(sampleRate, kMaxBlockFrames);
  return self;
}

MB2_EXPORT void mb2_destroy(Instance* self) { delete self; }

// The C library generator's seed, as srand() sets it; a fresh module is at 1.
MB2_EXPORT void mb2_srand(std::uint32_t seed) { srand(seed); }

MB2_EXPORT std::int32_t mb2_max_block_frames() { return kMaxBlockFrames; }
MB2_EXPORT std::int32_t mb2_max_changes() { return kMaxChanges; }
MB2_EXPORT std::int32_t mb2_num_parameters() { return mb2::kNumParameters; }
MB2_EXPORT std::int32_t mb2_max_state_bytes() { return mb2::kMaxStateBytes; }

// The buffers of an instance: 0 float inputs, 1 float outputs, 2 double inputs,
// 3 double outputs (each left, then right at `mb2_max_block_frames` samples on),
// 4 the change list, 5 the state bytes, 6 the display text.
MB2_EXPORT void* mb2_buffer(Instance* self, std::int32_t which) {
  switch (which) {
    case 0:
      return self->floatIn;
    case 1:
      return self->floatOut;
    case 2:
      return self->doubleIn;
    case 3:
      return self->doubleOut;
    case 4:
      return self->changes;
    case 5:
      return self->state;
    case 6:
      return self->text;
    default:
      return nullptr;
  }
}

// The parameter table, for the plug-in's parameter descriptions: name, unit label,
// minimum, maximum and default of parameter `index` (null outside the table).
MB2_EXPORT const mb2::ParameterInfo* mb2_parameter_info(std::int32_t index) {
  if (index < 0 || index >= mb2::kNumParameters) return nullptr;
  return &mb2::kParameters[static_cast<std::size_t>(index)];
}
static_assert(offsetof(mb2::ParameterInfo, label) == 4 &&
              offsetof(mb2::ParameterInfo, minimum) == 8 &&
              offsetof(mb2::ParameterInfo, defaultValue) == 16);

// Ids 0-9 are the table's parameters, 10 the bypass.
MB2_EXPORT void mb2_set_parameter(Instance* self, std::int32_t id, float value) {
  self->processor.setParameter(id, value);
}
MB2_EXPORT float mb2_get_parameter(Instance* self, std::int32_t id) {
  return self->processor.parameter(id);
}

// Renders `frames` frames from the instance's input buffers into its output buffers,
// applying the first `changeCount` entries of the change list (frame, id, value; in
// ascending frame order) at their frames.
MB2_EXPORT void mb2_process_float(Instance* self, std::int32_t frames, std::int32_t changeCount) {
  const float* in[2] = {self->floatIn[0], self->floatIn[1]};
  float* out[2] = {self->floatOut[0], self->floatOut[1]};
  processBlock(*self, in, out, frames, changeCount);
}
MB2_EXPORT void mb2_process_double(Instance* self, std::int32_t frames, std::int32_t changeCount) {
  const double* in[2] = {self->doubleIn[0], self->doubleIn[1]};
  double* out[2] = {self->doubleOut[0], self->doubleOut[1]};
  processBlock(*self, in, out, frames, changeCount);
}

// The plug-in core's state (the VST 2.4 chunk, and the bypass marker while
// bypassed) into the state buffer; returns its size.
MB2_EXPORT std::int32_t mb2_save_state(Instance* self) {
  const mb2::SavedState saved = self->processor.saveState();
  std::copy_n(saved.bytes.begin(), saved.size, self->state);
  return static_cast<std::int32_t>(saved.size);
}
// Loads `size` bytes from the state buffer: 1, or 0 and nothing changed for a
// state that is not one of ours.
MB2_EXPORT std::int32_t mb2_load_state(Instance* self, std::int32_t size) {
  if (size < 0 || static_cast<std::size_t>(size) > mb2::kMaxStateBytes) return 0;
  return self->processor.restoreState(self->state, static_cast<std::size_t>(size)) ? 1 : 0;
}

// A value as every format displays it (the plug-in core's text), NUL-ended.
MB2_EXPORT const char* mb2_display_text(Instance* self, float value) {
  mb2::displayText(0, value, self->text);
  return self->text;
}

// The bare engine, for the cross-build digests: its generators and its state are
// what those digests cover.
MB2_EXPORT mb2::StereoEngine* mb2_engine_create(std::uint32_t seedLeft, std::uint32_t seedRight) {
  if (!validSeed(seedLeft) || !validSeed(seedRight)) return nullptr;
  // Drawn through the chosen seeds, so that the generator's stream stays untouched.
  gChosenSeeds[0] = seedLeft;
  gChosenSeeds[1] = seedRight;
  gChosenSeedCount = 2;
  auto* engine = new (std::nothrow) mb2::StereoEngine();
  gChosenSeedCount = 0;
  return engine;
}
MB2_EXPORT void mb2_engine_destroy(mb2::StereoEngine* engine) { delete engine; }
MB2_EXPORT void mb2_engine_set_parameter(mb2::StereoEngine* engine, std::int32_t id, float value) {
  if (id >= 0 && id < mb2::kNumParameters) engine->params.set(id, value);
}
// Uses the float or double buffers of `buffers` (an instance) for input and output.
MB2_EXPORT void mb2_engine_process(mb2::StereoEngine* engine, Instance* buffers, double sampleRate,
                                   std::int32_t frames, std::int32_t doublePath) {
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (doublePath != 0) {
    const double* in[2] = {buffers->doubleIn[0], buffers->doubleIn[1]};
    double* out[2] = {buffers->doubleOut[0], buffers->doubleOut[1]};
    mb2::processDoubleBlock(*engine, sampleRate, in, out, frames);
  } else {
    const float* in[2] = {buffers->floatIn[0], buffers->floatIn[1]};
    float* out[2] = {buffers->floatOut[0], buffers->floatOut[1]};
    mb2::processFloatBlock(*engine, sampleRate, in, out, frames);
  }
}

// Where a channel's state lies, for a digest read from JavaScript; the layout is
// checked below, so a change to the records fails the build rather than the digest.
MB2_EXPORT const mb2::ChannelState* mb2_engine_channel(const mb2::StereoEngine* engine,
                                                       std::int32_t channel) {
  return channel == 0 ? &engine->left : &engine->right;
}

static_assert(sizeof(mb2::PassState) == 32 * sizeof(double));
static_assert(offsetof(mb2::ChannelState, clip) == 9 * sizeof(mb2::PassState));
static_assert(offsetof(mb2::ClipState, wasHigh) == 8 && offsetof(mb2::ClipState, wasLow) == 9);
static_assert(offsetof(mb2::ClipState, clipHistory) == 16);
static_assert(offsetof(mb2::ClipState, outSlope) == 16 + 17 * 8);
static_assert(offsetof(mb2::ChannelState, noiseState) == 9 * 32 * 8 + 16 + 17 * 8 + 32);

// The C++ runtime's last resort (a failed allocation inside std::vector, say) ends in
// abort(), which the C library implements by asking its host to end the process
// (WASI's proc_exit). A trap instead keeps the module free of imports; the caller
// sees a RuntimeError.
extern "C" void __wasi_proc_exit(std::uint32_t) { __builtin_trap(); }
