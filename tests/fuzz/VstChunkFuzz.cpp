// setChunk with any bytes and any byte count, fewer than 40 included. The bytes
// sit in a buffer of exactly that size, so ASan reports any read past it. After
// the restore every parameter is its old value, a value from the chunk clamped
// into 0..1, or a NaN from it; getChunk gives those values; texts and processing
// still behave.
#include <cstdint>
#include <cstring>
#include <vector>

#include "VstHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mb2::fuzz;
  if (size == 0) return 0;
  const bool isPreset = data[0] & 1;
  const std::vector<std::uint8_t> chunk(data + 1, data + size);  // exactly size - 1 bytes

  AEffect* e = newEffect();
  float before[10];
  for (int i = 0; i < 10; ++i) before[i] = e->getParameter(e, i);
  void* bytes = chunk.empty() ? nullptr : const_cast<std::uint8_t*>(chunk.data());
  if (e->dispatcher(e, effSetChunk, isPreset ? 1 : 0, static_cast<VstIntPtr>(chunk.size()), bytes,
                    0.0f) != 0)
    __builtin_trap();

  float after[10];
  for (int i = 0; i < 10; ++i) {
    after[i] = e->getParameter(e, i);
    float stored = before[i];
    bool fromChunk = false;
    if (chunk.size() >= static_cast<std::size_t>(4 * (i + 1))) {
      std::memcpy(&stored, chunk.data() + 4 * i, 4);
      fromChunk = true;
    }
    const float clamped = stored < 0.0f ? 0.0f : stored > 1.0f ? 1.0f : stored;
    const bool same = std::memcmp(&after[i], &clamped, 4) == 0;
    const bool unchanged = std::memcmp(&after[i], &before[i], 4) == 0;
    // A whole value present may be restored or (for a short chunk) ignored.
    if (!(same || (unchanged && (!fromChunk || chunk.size() < 40)))) __builtin_trap();
    if (fromChunk && chunk.size() >= 40 && !same) __builtin_trap();
  }
  void* saved = nullptr;
  if (e->dispatcher(e, effGetChunk, 0, 0, &saved, 0.0f) != 40 || !saved) __builtin_trap();
  if (std::memcmp(saved, after, 40) != 0) __builtin_trap();
  for (int i = 0; i < 10; ++i) checkText(e, effGetParamDisplay, i, kVstMaxParamStrLen);
  checkProcessing(e, 64);
  closeEffect(e);
  return 0;
}
