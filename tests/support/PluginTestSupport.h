// What the tests of the plug-in core and of every format share: a stereo buffer,
// the noise they feed, the plain engine run slice by slice as the independent
// oracle of a block with changes and bypass, and the saved states a format must
// refuse.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "EffectProcessor.h"
#include "Engine.h"

namespace mb2::test {

// Two channels of audio, with the pointer arrays process calls take.
template <typename Sample>
struct StereoBuffer {
  std::array<std::vector<Sample>, 2> channel;
  std::array<Sample*, 2> pointers{};

  explicit StereoBuffer(std::size_t frames, Sample fill = Sample(0)) {
    for (auto& c : channel) c.assign(frames, fill);
  }
  std::size_t frames() const { return channel[0].size(); }
  // Taken afresh each time, so a copied buffer points at its own channels.
  Sample* const* data() {
    pointers = {channel[0].data(), channel[1].data()};
    return pointers.data();
  }
  // Pointers for a slice starting at `offset`.
  std::array<Sample*, 2> at(std::size_t offset) {
    return {channel[0].data() + offset, channel[1].data() + offset};
  }
  bool sameBits(const StereoBuffer& other) const {
    for (int c = 0; c < 2; ++c)
      if (channel[c].size() != other.channel[c].size() ||
          std::memcmp(channel[c].data(), other.channel[c].data(),
                      channel[c].size() * sizeof(Sample)) != 0)
        return false;
    return true;
  }
};

// Noise in [-1.2, 1.2) from a fixed generator, so the clipper works; different per
// channel and seed.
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

// The engine's own block call on frames [from, to).
template <typename Sample>
void engineSlice(StereoEngine& engine, double rate, const Sample* const* in, Sample* const* out,
                 std::int32_t from, std::int32_t to) {
  const Sample* i[2] = {in[0] + from, in[1] + from};
  Sample* o[2] = {out[0] + from, out[1] + from};
  processBlock(engine, rate, i, o, to - from);
}

// The oracle of one host block: the plain engine run slice by slice between the
// changes (sorted by frame; one at or past the end applies after the block), each
// value stored as given. While bypassed the engine runs on the input into a
// buffer of its own and the output is the input. Out of place only.
template <typename Sample>
void renderSliced(StereoEngine& engine, bool& bypassed, double rate, const Sample* const* in,
                  Sample* const* out, std::int32_t frames,
                  const std::vector<ParameterChange>& changes) {
  std::vector<Sample> sinkLeft(static_cast<std::size_t>(frames)),
      sinkRight(static_cast<std::size_t>(frames));
  Sample* sink[2] = {sinkLeft.data(), sinkRight.data()};
  auto slice = [&](std::int32_t from, std::int32_t to) {
    if (to <= from) return;
    engineSlice(engine, rate, in, bypassed ? sink : out, from, to);
    if (bypassed)
      for (int c = 0; c < 2; ++c) std::copy(in[c] + from, in[c] + to, out[c] + from);
  };
  std::int32_t done = 0;
  for (const ParameterChange& change : changes) {
    const std::int32_t at = std::clamp(change.frame, done, frames);
    slice(done, at);
    done = at;
    if (change.id == kBypassParameterId)
      bypassed = change.value >= 0.5f;
    else
      engine.params.set(change.id, change.value);
  }
  slice(done, frames);
}

// Saved states every format must refuse, leaving everything as it was: built
// around a good chunk of ten values.
struct BadState {
  const char* why;
  std::vector<unsigned char> bytes;
};

inline std::vector<unsigned char> chunkOf(const std::array<float, kNumParameters>& values) {
  std::vector<unsigned char> bytes(kChunkBytes);
  std::memcpy(bytes.data(), values.data(), kChunkBytes);
  return bytes;
}

inline std::vector<BadState> badStates(const std::array<float, kNumParameters>& good) {
  auto with = [&](int index, float value) {
    std::array<float, kNumParameters> values = good;
    values[static_cast<std::size_t>(index)] = value;
    return chunkOf(values);
  };
  auto withTail = [&](const std::string& tail) {
    std::vector<unsigned char> bytes = chunkOf(good);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<unsigned char> shortChunk = chunkOf(good);
  shortChunk.pop_back();
  std::vector<unsigned char> huge(1 << 20);
  std::uint32_t s = 1;
  for (auto& b : huge) b = static_cast<unsigned char>((s = s * 1664525u + 1013904223u) >> 24);
  return {
      {"empty", {}},
      {"one byte short", shortChunk},
      {"one byte long", withTail(std::string(1, '\0'))},
      {"a wrong marker after the chunk", withTail("MB2bypaZ")},
      {"another plug-in's trailer", withTail("Otherone")},
      {"half a marker", withTail("MB2b")},
      {"NaN", with(3, std::numeric_limits<float>::quiet_NaN())},
      {"infinity", with(9, -std::numeric_limits<float>::infinity())},
      {"a megabyte of noise", huge},
  };
}

}  // namespace mb2::test
