/*
 * Holds the parameters, bypass flag and sample rate around a stereo engine and renders float or
 * double blocks through it. Values set singly or restored from a saved state land in the engine's
 * parameters and the bypass flag, which rendering then reads. Both render overloads end in one
 * template, which sends the engine's output to the host or, under bypass, to a scratch buffer. The
 * allocation for that buffer happens in prepare, ahead of rendering, and prepareReset likewise
 * builds the state that reset later copies in.
 */
#include "EffectProcessor.h"

#include <algorithm>
#include <cstring>

namespace mb2 {

// Rendering is marked nonblocking, and an atomic that fell back on a lock could block it.
static_assert(std::atomic<double>::is_always_lock_free);

namespace {
constexpr std::int32_t kDefaultPreparedFrames = 512;
}

// Preparing here gives the scratch buffers a size from the start; with none, the bypass loop in
// renderSlice would advance by 0 frames and never end.
EffectProcessor::EffectProcessor() { prepare(kFallbackSampleRate, kDefaultPreparedFrames); }

void EffectProcessor::prepare(double sampleRate, std::int32_t maxFrames) {
  sampleRate_.store(sampleRate, std::memory_order_relaxed);
  // Two channels share one buffer, so 512 frames take 1024 samples. The lower bound of 1 keeps the
  // bypass loop moving even when maxFrames is 0 or negative.
  const std::size_t samples =
      2 * static_cast<std::size_t>(std::clamp<std::int32_t>(maxFrames, 1, kMaxPreparedFrames));
  floatScratch_.assign(samples, 0.0f);
  doubleScratch_.assign(samples, 0.0);
}

void EffectProcessor::setParameter(std::int32_t id, double value) noexcept {
  if (const std::optional<float> accepted = acceptedValue(id, value)) storeParameter(id, *accepted);
}

void EffectProcessor::storeParameter(std::int32_t id, float value) noexcept {
  // A value refused here leaves the stored one as it was.
  const std::optional<float> stored = storedValue(id, value);
  if (!stored) return;
  if (id == kBypassParameterId)
    bypassed_.store(*stored != 0.0f, std::memory_order_relaxed);
  else
    engine_.params.set(id, *stored);
}

float EffectProcessor::parameter(std::int32_t id) const noexcept {
  if (isTableParameter(id)) return engine_.params.get(id);
  if (id == kBypassParameterId) return bypassed() ? 1.0f : 0.0f;
  return 0.0f;
}

SavedState EffectProcessor::saveState() const noexcept {
  return encodeState(engine_.params, bypassed());
}

bool EffectProcessor::restoreState(const void* data, std::size_t size) noexcept {
  // Decoding finishes before anything is stored, so a refused state changes neither parameters nor
  // bypass.
  const std::optional<DecodedState> state = decodeState(data, size);
  if (!state) return false;
  for (int i = 0; i < kNumParameters; ++i) engine_.params.set(i, state->values[i]);
  bypassed_.store(state->bypassed, std::memory_order_relaxed);
  return true;
}

void EffectProcessor::prepareReset() noexcept {
  const StereoEngine fresh;  // left seeded first, as in a new instance
  // Only the two channels are kept, so a reset leaves the parameters alone.
  resetLeft_ = fresh.left;
  resetRight_ = fresh.right;
  resetPrepared_ = true;
}

void EffectProcessor::reset() noexcept MB2_NONBLOCKING {
  // Without a prepared state only the filter state is cleared. The flag stays set after use, so
  // later resets start from the same copy.
  if (!resetPrepared_) {
    clearFilterState(engine_.left);
    clearFilterState(engine_.right);
    return;
  }
  engine_.left = resetLeft_;
  engine_.right = resetRight_;
}

template <typename Sample>
void EffectProcessor::renderSlice(const Sample* const* inputs, Sample* const* outputs,
                                  std::int32_t from, std::int32_t to,
                                  std::vector<Sample>& scratch) noexcept MB2_NONBLOCKING {
  if (to <= from) return;
  if (!bypassed()) {
    const Sample* in[2] = {inputs[0] + from, inputs[1] + from};
    Sample* out[2] = {outputs[0] + from, outputs[1] + from};
    processBlock(engine_, sampleRate(), in, out, to - from);
    return;
  }
  // The engine keeps running on the input, so that leaving bypass sounds as if
  // it had never been on; the host hears the input.
  const auto capacity = static_cast<std::int32_t>(scratch.size() / 2);
  // With a capacity of 512, a slice of 1200 frames runs as 512, 512 and 176. The left channel
  // fills the first half of the scratch buffer and the right the second.
  for (std::int32_t start = from; start < to;) {
    const std::int32_t count = std::min(capacity, to - start);
    const Sample* in[2] = {inputs[0] + start, inputs[1] + start};
    Sample* out[2] = {scratch.data(), scratch.data() + capacity};
    processBlock(engine_, sampleRate(), in, out, count);
    start += count;
  }
  // An in-place channel already holds its input, because the engine wrote only to scratch; memmove
  // allows for buffers that partly overlap.
  for (int c = 0; c < 2; ++c)
    if (outputs[c] != inputs[c])
      std::memmove(outputs[c] + from, inputs[c] + from,
                   static_cast<std::size_t>(to - from) * sizeof(Sample));
}

void EffectProcessor::render(const float* const* inputs, float* const* outputs, std::int32_t from,
                             std::int32_t to) noexcept MB2_NONBLOCKING {
  renderSlice(inputs, outputs, from, to, floatScratch_);
}

void EffectProcessor::render(const double* const* inputs, double* const* outputs, std::int32_t from,
                             std::int32_t to) noexcept MB2_NONBLOCKING {
  renderSlice(inputs, outputs, from, to, doubleScratch_);
}

}  // namespace mb2
