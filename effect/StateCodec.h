// The saved state every format writes and reads, so that a preset moves between
// them: the VST 2.4 chunk, and the bypass marker after it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "Engine.h"

namespace mb2 {

// The VST 2.4 chunk: the ten values as native floats, in table order.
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
SavedState encodeState(const ParameterSet& params, bool bypassed) noexcept;

// The VST 2.4 plug-in's lenient load: a short chunk restores the whole values it
// holds, each clamped into its range (a NaN is restored as a NaN); nothing past
// `size` is read.
void restoreChunkPrefix(ParameterSet& params, const void* data, std::size_t size) noexcept;

// The strict load of a saved state: exactly a chunk, or a chunk and the bypass
// marker, with finite values (clamped into range as the VST 2.4 load does).
// Anything else is someone else's state or a damaged one.
std::optional<DecodedState> decodeState(const void* data, std::size_t size) noexcept;

}  // namespace mb2
