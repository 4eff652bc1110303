// The CLAP effect: one plug-in behind clap_entry, a thin shell over the engine.
// The parts the tests reach without going through the exported entry live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "clap/clap.h"
#include "engine/Parameters.h"

namespace mb2::clap {

inline constexpr const char* kPluginId = "com.fenwright.marrowbox2";
// The bypass parameter follows the ten of the table.
inline constexpr clap_id kBypassId = kNumParameters;
inline constexpr std::uint32_t kParameterCount = kNumParameters + 1;

// The VST 2.4 chunk: the ten values as native floats, in table order.
inline constexpr std::size_t kChunkBytes = kNumParameters * sizeof(float);
// A bypassed instance saves the chunk followed by this tag and a 1, since a VST
// 2.4 chunk has no place for bypass; an active one saves the plain chunk.
inline constexpr char kBypassTag[4] = {'M', 'B', '2', 'B'};
inline constexpr std::size_t kBypassedStateBytes = kChunkBytes + sizeof kBypassTag + 1;

struct SavedState {
  float values[kNumParameters];
  bool bypass;
};

// Reads a saved state or a VST 2.4 chunk; nothing when the bytes are not one
// (wrong length or tag, a value not finite or outside its range).
std::optional<SavedState> decodeState(const unsigned char* bytes, std::size_t size) noexcept;

// Moves every byte through streams that may take or give fewer than asked.
bool writeAll(const clap_ostream_t* stream, const void* data, std::size_t size) noexcept;
// Reads up to `capacity` bytes, to the stream's end; nothing on a read error or
// when the stream holds more than `capacity`.
std::optional<std::size_t> readAll(const clap_istream_t* stream, unsigned char* buffer,
                                   std::size_t capacity) noexcept;

// The factories clap_entry hands out.
const clap_plugin_factory_t& pluginFactory() noexcept;
const clap_plugin_state_converter_factory_t& stateConverterFactory() noexcept;

}  // namespace mb2::clap
