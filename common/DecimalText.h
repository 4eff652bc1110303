// Reads a whole text as a finite decimal number, exactly as std::from_chars does
// for a double (C locale; no leading '+', no spaces, no hexadecimal; correctly
// rounded). macOS's libc++ has the floating-point std::from_chars only from macOS
// 26, and emscripten's older libc++ has none, so those builds check the same grammar
// themselves and convert with the C library, which rounds correctly too: strtod_l in
// the C locale (a null locale) on a Mac; strtod in WebAssembly, whose module never
// leaves the C locale.
#pragma once

#include <cmath>
#include <string_view>

#if defined(__APPLE__) || defined(__EMSCRIPTEN__)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#else
#include <charconv>
#endif

namespace mb2 {

// Texts of kMaxDecimalText characters or more are refused on every target alike.
inline constexpr std::size_t kMaxDecimalText = 64;

inline bool parseDecimal(std::string_view text, double& value) {
  if (text.size() >= kMaxDecimalText) return false;
#if defined(__APPLE__) || defined(__EMSCRIPTEN__)
  // -? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
  std::size_t i = 0;
  const auto digits = [&]() {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const std::size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) i = mark;  // from_chars stops before a bare "e"
  }
  if (i != text.size()) return false;
  // A copy ended by NUL for the C library, on the stack: no allocation, and no
  // C++ library function a system would have to provide.
  char copy[kMaxDecimalText];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  char* end = nullptr;
  errno = 0;
#if defined(__APPLE__)
  const double parsed = strtod_l(copy, &end, nullptr);
#else
  const double parsed = std::strtod(copy, &end);
#endif
  if (errno == ERANGE || end != copy + text.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
#else
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed))
    return false;
  value = parsed;
  return true;
#endif
}

}  // namespace mb2
