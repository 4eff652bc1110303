// What every plug-in format shares beyond the engine: the bypass, a host block
// cut at its parameter changes, the saved state and the reset. A shell translates
// its host's calls into these and stays thin; two shells built on this class
// behave the same for the same input, changes and state.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Engine.h"
#include "FloatingPointMode.h"
#include "Nonblocking.h"
#include "PluginParameters.h"
#include "StateCodec.h"

namespace mb2 {

// One change inside a host block: from `frame` on, parameter `id` has `value`,
// already taken by the format's rule (acceptedValue or storedValue).
struct ParameterChange {
  std::int32_t frame = 0;
  std::int32_t id = 0;
  float value = 0.0f;
};

// Hosts may announce any block length up to INT32_MAX; the bypass scratch holds
// no more than this many frames, since a longer block runs in pieces anyway.
constexpr std::int32_t kMaxPreparedFrames = 8192;

// The changes of a block that has none.
inline constexpr auto kNoChanges = [](ParameterChange&) noexcept { return false; };

class EffectProcessor {
 public:
  EffectProcessor();
  EffectProcessor(const EffectProcessor&) = delete;
  EffectProcessor& operator=(const EffectProcessor&) = delete;

  // Host side, while not processing. Sizes the buffer the bypassed engine writes
  // into (the constructor prepares a default size), at most kMaxPreparedFrames;
  // a larger block still works, in pieces.
  void prepare(double sampleRate, std::int32_t maxFrames);
  // Host side: a new rate without touching the buffers, for formats that give the
  // rate alone (VST 2.4).
  void setSampleRate(double sampleRate) noexcept {
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
  }
  double sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
  std::int32_t preparedFrames() const noexcept {
    return static_cast<std::int32_t>(floatScratch_.size() / 2);
  }

  // Any thread. setParameter takes the value as acceptedValue does (CLAP, VST 3),
  // storeParameter as storedValue does (VST 2.4, LV2); an id outside the table and
  // the bypass, or a value refused, changes nothing.
  void setParameter(std::int32_t id, double value) noexcept;
  void storeParameter(std::int32_t id, float value) noexcept;
  float parameter(std::int32_t id) const noexcept;
  bool bypassed() const noexcept { return bypassed_.load(std::memory_order_relaxed); }

  SavedState saveState() const noexcept;
  // False, and nothing changed, for a state decodeState refuses.
  bool restoreState(const void* data, std::size_t size) noexcept;
  // The VST 2.4 chunk and its lenient load (StateCodec.h).
  Chunk saveChunk() const noexcept { return encodeChunk(engine_.params); }
  void restoreChunk(const void* data, std::size_t size) noexcept {
    restoreChunkPrefix(engine_.params, data, size);
  }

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
  // after the block (changeFrame). `next` is called as bool(ParameterChange&) until
  // it returns false; with no frames it only applies the changes, and no buffer is
  // touched. While not bypassed, the changes of the table's parameters go to the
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
        processBlockWithChanges(engine_, sampleRate(), in, out, to - from, points, count);
      } else {
        // Nothing to render (a host's flush has no buffers): the changes only apply.
        for (std::int32_t i = 0; i < count; ++i)
          storeParameter(points[i].parameter, points[i].value);
        if (to > from) render(inputs, outputs, from, to);
      }
      count = 0;
      from = to;
    };
    ParameterChange change;
    while (next(change)) {
      const std::int32_t at = std::max(done, changeFrame(change.frame, frames));
      done = at;
      if (isTableParameter(change.id) && !bypassed() && count < kChangesPerCall) {
        if (const std::optional<float> stored = storedValue(change.id, change.value))
          points[count++] = {at - from, change.id, *stored};
        continue;
      }
      renderTo(at);
      storeParameter(change.id, change.value);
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
