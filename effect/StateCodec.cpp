/*
 * Turns parameters into saved bytes and back by copying floats in the machine's own byte order.
 * The prefix load writes into the live parameters as it reads, while the strict load fills a
 * separate result, so a refused state leaves them untouched.
 */
#include "StateCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PluginParameters.h"

namespace mb2 {

static_assert(sizeof(float) == 4);

namespace {

// Copies the bytes because a host's data need not be aligned for a float.
float readFloat(const unsigned char* bytes, int index) noexcept {
  float value;
  std::memcpy(&value, bytes + index * sizeof(float), sizeof value);
  return value;
}

}  // namespace

Chunk encodeChunk(const ParameterSet& params) noexcept {
  Chunk chunk;
  for (int i = 0; i < kNumParameters; ++i) {
    const float value = params.get(i);
    std::memcpy(chunk.data() + i * sizeof(float), &value, sizeof value);
  }
  return chunk;
}

SavedState encodeState(const ParameterSet& params, bool bypassed) noexcept {
  SavedState state;
  const Chunk chunk = encodeChunk(params);
  std::copy(chunk.begin(), chunk.end(), state.bytes.begin());
  // Only the size tells the two forms apart; without bypass the marker's bytes stay zero.
  state.size = kChunkBytes;
  if (bypassed) {
    std::copy(kBypassMarker.begin(), kBypassMarker.end(), state.bytes.begin() + kChunkBytes);
    state.size = kMaxStateBytes;
  }
  return state;
}

void restoreChunkPrefix(ParameterSet& params, const void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  // Ten bytes give two values; the minimum is taken before narrowing, so a huge size cannot
  // overflow the int.
  const int count = static_cast<int>(std::min<std::size_t>(size / sizeof(float), kNumParameters));
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < count; ++i) {
    // Clamped, but a NaN comes back as it went in, as the VST 2.4 plug-in always did.
    const float value = readFloat(bytes, i);
    // acceptedValue is empty for a NaN, so the test must come before the dereference.
    params.set(i, value != value ? value : *acceptedValue(i, value));
  }
}

std::optional<DecodedState> decodeState(const void* data, std::size_t size) noexcept {
  if (data == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(data);
  DecodedState state;
  if (size == kMaxStateBytes) {
    if (std::memcmp(bytes + kChunkBytes, kBypassMarker.data(), kBypassMarker.size()) != 0)
      return std::nullopt;
    state.bypassed = true;
  } else if (size != kChunkBytes) {
    return std::nullopt;
  }
  for (int i = 0; i < kNumParameters; ++i) {
    const float value = readFloat(bytes, i);
    // Infinities are refused here, whereas the prefix load clamps them.
    if (!std::isfinite(value)) return std::nullopt;
    state.values[i] = *acceptedValue(i, value);
  }
  return state;
}

}  // namespace mb2
