// What every plug-in format shares beyond the engine: the bypass, a host block
// cut at its parameter changes, and the saved state. A shell translates its
// host's calls into these and stays thin; two shells built on this class behave
// the same for the same input, changes and state.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "FloatingPointMode.h"
#include "Nonblocking.h"
#include "Engine.h"

namespace mb2 {

// The parameter ids a shell uses: 0-9 are the table's parameters, and the bypass
// comes after them.
constexpr std::int32_t kBypassParameterId = kNumParameters;

// One change inside a host block: from `frame` on, parameter `id` has `value`.
// Bypass counts as on for a value of 0.5 and above.
struct ParameterChange {
  std::int32_t frame = 0;
  std::int32_t id = 0;
  float value = 0.0f;
};

// The VST 2.4 chunk: the ten values as native floats, in table order. Every
// format saves it so that a preset moves between them.
constexpr std::size_t kChunkBytes = kNumParameters * sizeof(float);
using Chunk = std::array<unsigned char, kChunkBytes>;

// A state is the chunk, followed, only while bypassed, by a marker, so that an
// unbypassed state is the chunk byte for byte and the VST 2.4 plug-in, which
// reads the first ten values, loads either.
constexpr std::array<unsigned char, 8> kBypassMarker = {'M', 'B', '2', 'b', 'y', 'p', 'a', 's'};
constexpr std::size_t kMaxStateBytes = kChunkBytes + kBypassMarker.size();

struct SavedState {
  std::array<unsigned char, kMaxStateBytes> bytes{};
  std::size_t size = 0;
};

struct DecodedState {
  std::array<float, kNumParameters> values{};
  bool bypassed = false;
};

Chunk encodeChunk(const ParameterSet& params) noexcept;
// The VST 2.4 plug-in's lenient load: a short chunk restores the whole values it
// holds, each clamped into its range; nothing past `size` is read.
void restoreChunkPrefix(ParameterSet& params, const void* data, std::size_t size) noexcept;

// The strict load of a saved state: exactly a chunk, or a chunk and the bypass
// marker, with finite values (clamped into range as the VST 2.4 load does).
// Anything else is someone else's state or a damaged one.
std::optional<DecodedState> decodeState(const void* data, std::size_t size) noexcept;

class EffectProcessor {
 public:
  EffectProcessor();
  EffectProcessor(const EffectProcessor&) = delete;
  EffectProcessor& operator=(const EffectProcessor&) = delete;

  // Host side, while not processing. Sizes the buffer the bypassed engine writes
  // into (the constructor prepares a default size); a larger block still works,
  // in pieces.
  void prepare(double sampleRate, std::int32_t maxFrames);
  double sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }

  // Any thread. Ids outside the table and the bypass are ignored (read as 0).
  void setParameter(std::int32_t id, float value) noexcept;
  float parameter(std::int32_t id) const noexcept;
  bool bypassed() const noexcept { return bypassed_.load(std::memory_order_relaxed); }

  SavedState saveState() const noexcept;
  // False, and nothing changed, for a state decodeState refuses.
  bool restoreState(const void* data, std::size_t size) noexcept;
  void applyState(const DecodedState& state) noexcept;

  const ParameterSet& parameters() const noexcept { return engine_.params; }

  // Host side: draws the generator seeds that the next reset puts in, since
  // seeding calls the C library's rand, which may lock.
  void prepareReset() noexcept;
  // Audio thread: clears the signal state of both channels and puts in the seeds
  // prepareReset drew, so the effect starts over like a new instance; the values
  // and bypass stay. Without prepared seeds the generators run on.
  void reset() noexcept MB2_NONBLOCKING;

  // Audio thread. Renders `frames` frames, applying the changes `next` yields (in
  // ascending frame order) at their frames; a change at or past the end applies
  // after the block. `next` is called as bool(ParameterChange&) until it returns
  // false. While not bypassed, the changes of the table's parameters go to the
  // engine with the frames they cut (processFloatBlockWithChanges), which switches
  // coefficients without leaving its schedule; a bypass change, or more changes
  // than kChangesPerCall, ends one such call.
  template <typename Sample, typename NextChange>
  void process(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
               NextChange&& next) noexcept MB2_NONBLOCKING {
    const StereoFloatingPointMode mode;
    AutomationPoint points[kChangesPerCall];
    std::int32_t count = 0;
    std::int32_t from = 0;  // the first frame not rendered
    std::int32_t done = 0;
    const auto renderTo = [&](std::int32_t to) noexcept MB2_NONBLOCKING {
      if (count > 0 && to > from) {
        const Sample* in[2] = {inputs[0] + from, inputs[1] + from};
        Sample* out[2] = {outputs[0] + from, outputs[1] + from};
        if constexpr (sizeof(Sample) == sizeof(float))
          processFloatBlockWithChanges(engine_, sampleRate(), in, out, to - from, points, count);
        else
          processDoubleBlockWithChanges(engine_, sampleRate(), in, out, to - from, points, count);
      } else {
        // Nothing to render (a host's flush has no buffers): the changes only apply.
        for (std::int32_t i = 0; i < count; ++i) setParameter(points[i].parameter, points[i].value);
        if (to > from) render(inputs, outputs, from, to);
      }
      count = 0;
      from = to;
    };
    ParameterChange change;
    while (next(change)) {
      const std::int32_t at = change.frame < done     ? done
                              : change.frame > frames ? frames
                                                      : change.frame;
      done = at;
      if (change.id >= 0 && change.id < kNumParameters && !bypassed() && count < kChangesPerCall) {
        points[count++] = {at - from, change.id, change.value};
        continue;
      }
      renderTo(at);
      setParameter(change.id, change.value);
    }
    renderTo(frames);
  }
  // A change at every frame of a 512-frame block in one call: in runs of 64 it
  // measured 2.4 times the cost of no change, in one call 2.1 (bench/README.md).
  static constexpr std::int32_t kChangesPerCall = 512;

  // Audio thread: frames [from, to) with the current values, under the exact
  // floating-point mode the caller set.
  void render(const float* const* inputs, float* const* outputs, std::int32_t from,
              std::int32_t to) noexcept MB2_NONBLOCKING;
  void render(const double* const* inputs, double* const* outputs, std::int32_t from,
              std::int32_t to) noexcept MB2_NONBLOCKING;

 private:
  template <typename Sample>
  void renderSlice(const Sample* const* inputs, Sample* const* outputs, std::int32_t from,
                   std::int32_t to, std::vector<Sample>& scratch) noexcept MB2_NONBLOCKING;

  StereoEngine engine_;
  ChannelState resetLeft_;
  ChannelState resetRight_;
  bool resetPrepared_ = false;
  std::atomic<double> sampleRate_{kFallbackSampleRate};
  std::atomic<bool> bypassed_{false};
  // Two channels of the prepared block length each: where the engine's output
  // goes while the host hears the input.
  std::vector<float> floatScratch_;
  std::vector<double> doubleScratch_;
};

}  // namespace mb2
