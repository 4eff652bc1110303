// A 64-bit FNV-1a digest over the exact bits of samples and engine state, fed
// byte by byte in little-endian order so that it does not depend on struct layout,
// padding or the compiler: every build of the same sources must arrive at the same
// number.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <span>

#include "Engine.h"

namespace mb2::test {

class BitDigest {
 public:
  void add(std::uint64_t bits, int bytes = 8) noexcept {
    for (int i = 0; i < bytes; ++i) {
      value_ ^= (bits >> (8 * i)) & 0xFFu;
      value_ *= 0x100000001B3ull;
    }
  }
  void add(double v) noexcept { add(std::bit_cast<std::uint64_t>(v)); }
  void add(float v) noexcept { add(std::bit_cast<std::uint32_t>(v), 4); }
  void add(std::uint32_t v) noexcept { add(std::uint64_t{v}, 4); }
  void add(bool v) noexcept { add(std::uint64_t{v ? 1u : 0u}, 1); }
  template <typename T>
  void add(std::span<const T> values) noexcept {
    for (T v : values) add(v);
  }

  void add(const SlopeHistory& h) noexcept {
    for (double v : {h.excess, h.diff1, h.diff2, h.diff3}) add(v);
  }
  void add(const ChannelState& ch) noexcept {
    for (const PassState& pass : ch.passes) {
      add(pass.slope);
      add(std::span<const double>(pass.stageLevel));
      add(std::span<const double>(pass.stageDelta));
    }
    add(ch.clip.clipLast);
    add(ch.clip.wasHigh);
    add(ch.clip.wasLow);
    add(std::span<const double>(ch.clip.clipHistory));
    add(ch.clip.outSlope);
    add(ch.noiseState);
  }

  std::uint64_t value() const noexcept { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

// A digest as the tests print and store it.
inline std::string hex(std::uint64_t v) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace mb2::test
