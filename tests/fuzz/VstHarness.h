// The built VST plug-in, loaded once per fuzzing process; each input gets a new
// effect from its entry.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "Vst2Library.h"
#include "AEffect.h"

namespace mb2::fuzz {

inline VstIntPtr VSTCALLBACK fuzzHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*,
                                      float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

inline AEffect* newEffect() {
  static host::Vst2Library library(MB2_PLUGIN_PATH);
  AEffect* e = library.entry()(fuzzHost);
  if (!e || e->magic != kEffectMagic) __builtin_trap();
  e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
  return e;
}

inline void closeEffect(AEffect* e) {
  if (e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f) != 1) __builtin_trap();
}

// A text request: terminated within limit + 1 bytes, nothing written after them.
inline void checkText(AEffect* e, VstInt32 opcode, VstInt32 index, std::size_t limit) {
  unsigned char buffer[256];
  std::memset(buffer, 0x5A, sizeof buffer);
  e->dispatcher(e, opcode, index, 0, buffer, 0.0f);
  if (!std::memchr(buffer, 0, limit + 1)) __builtin_trap();
  for (std::size_t i = limit + 1; i < sizeof buffer; ++i)
    if (buffer[i] != 0x5A) __builtin_trap();
}

// A short block on both paths; every output sample finite.
inline void checkProcessing(AEffect* e, VstInt32 frames) {
  std::vector<float> fl(static_cast<std::size_t>(frames), 0.3f), fr(fl);
  std::vector<double> dl(static_cast<std::size_t>(frames), -0.3), dr(dl);
  float* fio[2] = {fl.data(), fr.data()};
  double* dio[2] = {dl.data(), dr.data()};
  e->processReplacing(e, fio, fio, frames);
  e->processDoubleReplacing(e, dio, dio, frames);
  for (std::size_t i = 0; i < fl.size(); ++i)
    if (!std::isfinite(fl[i]) || !std::isfinite(fr[i]) || !std::isfinite(dl[i]) ||
        !std::isfinite(dr[i]))
      __builtin_trap();
}

}  // namespace mb2::fuzz
