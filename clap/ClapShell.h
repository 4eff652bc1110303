// The CLAP effect: one plug-in behind clap_entry, a thin shell over the plug-in core.
// The parts the tests reach without going through the exported entry live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "clap/clap.h"
#include "EffectProcessor.h"

namespace mb2::clap {

inline constexpr const char* kPluginId = "com.fenwright.marrowbox2";
// The bypass parameter follows the ten of the table (PluginParameters.h).
inline constexpr clap_id kBypassId = kBypassParameterId;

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
