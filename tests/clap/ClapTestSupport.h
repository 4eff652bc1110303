// What the CLAP tests share: the plug-in loaded once per program through its file,
// and the engine driven directly as the reference.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Engine.h"
#include "ClapInstance.h"

namespace mb2::test {

inline std::shared_ptr<const host::ClapLibrary> clapLibrary() {
  static const auto library = std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH);
  return library;
}

inline constexpr clap_id kBypassId = 10;

// Two channels of audio, with the pointer arrays process calls take.
template <typename Sample>
struct StereoBuffer {
  std::array<std::vector<Sample>, 2> channel;
  std::array<Sample*, 2> pointers{};

  explicit StereoBuffer(std::size_t frames, Sample fill = Sample(0)) {
    for (auto& c : channel) c.assign(frames, fill);
  }
  // Taken afresh each time, so a copied buffer points at its own channels.
  Sample* const* data() {
    pointers = {channel[0].data(), channel[1].data()};
    return pointers.data();
  }
  // Offsets for a slice starting at `offset`.
  std::array<Sample*, 2> at(std::size_t offset) {
    return {channel[0].data() + offset, channel[1].data() + offset};
  }
};

// Noise in [-1.2, 1.2) from a fixed generator, different per channel and seed.
template <typename Sample>
StereoBuffer<Sample> noiseBuffer(std::size_t frames, std::uint32_t seed) {
  StereoBuffer<Sample> buffer(frames);
  std::uint32_t state = seed | 1u;
  for (auto& ch : buffer.channel)
    for (Sample& x : ch) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      x = static_cast<Sample>((static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 1.2);
    }
  return buffer;
}

// The engine's own block call, as the VST 2.4 effect makes it.
inline void engineBlock(StereoEngine& engine, double rate, float* const* in, float* const* out,
                        std::uint32_t frames) {
  processFloatBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}
inline void engineBlock(StereoEngine& engine, double rate, double* const* in, double* const* out,
                        std::uint32_t frames) {
  processDoubleBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}

}  // namespace mb2::test
