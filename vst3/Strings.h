// Text for the VST 3 records: 8-bit strings and UTF-16 ones (String128 and the
// factory's wide fields), always terminated inside their array.
#pragma once

#include <cstddef>
#include <string>

#include "pluginterfaces/base/ftypes.h"

namespace mb2::vst3 {

template <std::size_t N>
void copyText(Steinberg::char8 (&destination)[N], const char* source) noexcept {
  std::size_t i = 0;
  for (; i + 1 < N && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// ASCII and Latin-1 text as UTF-16 code units; our texts are ASCII.
template <std::size_t N>
void copyText(Steinberg::char16 (&destination)[N], const char* source) noexcept {
  std::size_t i = 0;
  for (; i + 1 < N && source[i] != '\0'; ++i)
    destination[i] = static_cast<Steinberg::char16>(static_cast<unsigned char>(source[i]));
  destination[i] = u'\0';
}

// UTF-16 text a host typed, as 8-bit text; code units beyond ASCII become '?', which
// no number contains.
inline std::string narrowText(const Steinberg::char16* text, std::size_t limit = 128) {
  std::string out;
  for (std::size_t i = 0; text != nullptr && i < limit && text[i] != u'\0'; ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

}  // namespace mb2::vst3
