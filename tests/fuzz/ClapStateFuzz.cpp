// clap.state load with any bytes, through streams that hand them out in pieces
// of any size. A refused state changes nothing; an accepted one is a chunk of
// finite values (with the bypass marker or not), saves back as itself with the
// values clamped, and the effect still processes to finite output.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ClapInstance.h"

namespace {

constexpr std::size_t kChunk = 40;
constexpr char kMarker[] = "MB2bypas";

bool acceptable(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != kChunk && bytes.size() != kChunk + 8) return false;
  if (bytes.size() > kChunk && std::memcmp(bytes.data() + kChunk, kMarker, 8) != 0) return false;
  for (std::size_t i = 0; i < kChunk; i += 4) {
    float v;
    std::memcpy(&v, bytes.data() + i, 4);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::vector<std::uint8_t> clamped(std::vector<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < kChunk; i += 4) {
    float v;
    std::memcpy(&v, bytes.data() + i, 4);
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    std::memcpy(bytes.data() + i, &v, 4);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto library = std::make_shared<mb2::host::ClapLibrary>(MB2_CLAP_PATH);
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::vector<std::uint8_t> bytes(data + 1, data + size);

  mb2::host::ClapInstance effect(library);
  const std::vector<unsigned char> before = effect.saveState();
  const bool loaded = effect.loadState(bytes, piece);
  if (loaded != acceptable(bytes)) __builtin_trap();
  const std::vector<unsigned char> after = effect.saveState(piece);
  if (!loaded && after != before) __builtin_trap();
  if (loaded && after != clamped(bytes)) __builtin_trap();

  effect.activate(48000.0, 1, 64);
  std::vector<float> left(64, 0.5f), right(64, -0.25f);
  float* io[2] = {left.data(), right.data()};
  if (effect.processFloat(io, io, 64) != CLAP_PROCESS_CONTINUE) __builtin_trap();
  for (std::size_t i = 0; i < 64; ++i)
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) __builtin_trap();
  return 0;
}
