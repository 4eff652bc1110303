// Reading and writing a saved state through a host's IBStream, which may move
// fewer bytes per call than asked.
#pragma once

#include <cstddef>

#include "pluginterfaces/base/ibstream.h"

namespace mb2::vst3 {

// Reads until `capacity` bytes, the end of the stream or an error; returns the
// count read, or -1 on an error.
std::ptrdiff_t readStream(Steinberg::IBStream& stream, unsigned char* buffer,
                          std::size_t capacity) noexcept;
// Writes all `size` bytes at the stream's position; false if it takes fewer.
bool writeStream(Steinberg::IBStream& stream, const unsigned char* data, std::size_t size) noexcept;

}  // namespace mb2::vst3
