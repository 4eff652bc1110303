// Who the VST 3 plug-in is: its class ids, names and strings, fixed for good
// because hosts store projects by them.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/funknown.h"

namespace mb2::vst3 {

// The VST 2.4 plug-in's unique id and effect name, from which the class ids follow.
inline constexpr std::uint32_t kVst2UniqueId = 0x6D727732;  // 'mrw2'
inline constexpr char kEffectName[] = "Marrowbox2";
inline constexpr char kVendor[] = "fenwright";
// The other formats publish no web address or e-mail, so neither does this one.
inline constexpr char kUrl[] = "";
inline constexpr char kEmail[] = "";
inline constexpr char kVersion[] = "1.0.0";
inline constexpr char kSdkVersion[] = "VST 3.7.14";
inline constexpr char kSubCategories[] = "Fx|Distortion";
inline constexpr char kControllerName[] = "Marrowbox2 Controller";

// Steinberg's rule for a VST 2 plug-in's VST 3 version: the three letters "VST"
// ("VSE" for the controller), the VST 2 unique id, then the first nine bytes of
// the lower-cased effect name (zeros past its end), read as four big-endian words.
constexpr Steinberg::Uid vst2CompatibleClassId(const char (&prefix)[4], std::uint32_t uniqueId,
                                               const char* name) noexcept {
  unsigned char b[16] = {};
  for (int i = 0; i < 3; ++i) b[i] = static_cast<unsigned char>(prefix[i]);
  for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<unsigned char>(uniqueId >> (24 - 8 * i));
  bool ended = false;
  for (int i = 0; i < 9; ++i) {
    ended = ended || name[i] == '\0';
    const char c = ended ? '\0' : name[i];
    b[7 + i] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::uint32_t w[4] = {};
  for (int i = 0; i < 16; ++i) w[i / 4] = (w[i / 4] << 8) | b[i];
  return Steinberg::Uid::fromWords(w[0], w[1], w[2], w[3]);
}

inline constexpr Steinberg::Uid kProcessorClassId =
    vst2CompatibleClassId("VST", kVst2UniqueId, kEffectName);
inline constexpr Steinberg::Uid kControllerClassId =
    vst2CompatibleClassId("VSE", kVst2UniqueId, kEffectName);

}  // namespace mb2::vst3
