// Reads a whole text as a finite decimal number, exactly as std::from_chars does
// for a double (C locale; no leading '+', no spaces, no hexadecimal; correctly
// rounded). macOS's libc++ has the floating-point std::from_chars only from macOS
// 26, so a Mac build checks the same grammar itself and converts with strtod_l in
// the C locale (a null locale), which rounds correctly too.
#pragma once

#include <cmath>
#include <string_view>

#if defined(__APPLE__)
#include <cerrno>
#include <string>

#include <xlocale.h>
#else
#include <charconv>
#endif

namespace mb2 {

inline bool parseDecimal(std::string_view text, double& value) {
#if defined(__APPLE__)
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
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod_l(copy.c_str(), &end, nullptr);
  if (errno == ERANGE || end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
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
