#include "PluginParameters.h"

#include "DecimalText.h"

#include <cmath>
#include <cstring>

namespace mb2 {

namespace {

constexpr std::string_view kBypassTexts[2] = {"Off", "On"};

// Writes the decimal digits of n (n < 10^18) at out; returns how many.
int writeDigits(char* out, std::uint64_t n) noexcept {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// "d.dde+XX" for positive and "-d.de+XX" for negative values: as many significant
// digits as fit into 8 characters, rounded to nearest. m is at least 1e6 and
// finite; a float never exceeds 3.5e38, so the exponent has two digits.
int writeExponentForm(char* out, double m, bool negative) noexcept {
  int exponent = 0;
  double scale = 1.0;
  while (scale * 10.0 <= m) {
    scale *= 10.0;
    ++exponent;
  }
  double mantissa = m / scale;  // 1 <= mantissa < 10, up to the rounding of scale
  if (mantissa >= 10.0) {
    mantissa /= 10.0;
    ++exponent;
  } else if (mantissa < 1.0) {
    mantissa *= 10.0;
    --exponent;
  }
  const int fractionDigits = negative ? 1 : 2;
  const double unit = negative ? 10.0 : 100.0;
  auto digits = static_cast<std::uint64_t>(std::floor(mantissa * unit + 0.5));
  if (digits >= static_cast<std::uint64_t>(unit * 10.0)) {  // rounded up to 10.0
    digits /= 10;
    ++exponent;
  }
  int n = 0;
  if (negative) out[n++] = '-';
  char mantissaDigits[4];
  writeDigits(mantissaDigits, digits);
  out[n++] = mantissaDigits[0];
  out[n++] = '.';
  for (int i = 1; i <= fractionDigits; ++i) out[n++] = mantissaDigits[i];
  out[n++] = 'e';
  out[n++] = '+';
  out[n++] = static_cast<char>('0' + exponent / 10);
  out[n++] = static_cast<char>('0' + exponent % 10);
  return n;
}

// The VST 2.4 display: the integer digits, the point, and as many fraction digits
// as fill eight characters, cut in doubles on the float's value; the exponent
// form from a million up.
void writeValue(float value, DisplayText& text) noexcept {
  std::memset(text, 0, sizeof text);
  constexpr int kChars = static_cast<int>(kDisplayTextLength);
  const double v = value;
  const bool negative = v < 0.0;
  const double m = std::fabs(v);
  int used = 0;
  if (std::isnan(v)) {
    std::memcpy(text, "nan", 3);
  } else if (std::isinf(v)) {
    std::memcpy(text, negative ? "-inf" : "inf", negative ? 4 : 3);
  } else if (m >= 1e6) {
    // Seven integer digits and more leave no room for the plain form.
    writeExponentForm(text, m, negative);
  } else {
    if (negative) text[used++] = '-';
    const double integerPart = std::floor(m);
    used += writeDigits(text + used, static_cast<std::uint64_t>(integerPart));
    text[used++] = '.';
    const int k = kChars - used;
    if (k > 0) {
      // 10^k by products, each exact for these few digits: a call of pow(10, k)
      // becomes the system's exp10 on some targets, whose last bit no standard fixes.
      double limit = 1.0;
      for (int i = 0; i < k; ++i) limit *= 10.0;
      double fraction = std::floor((m - integerPart) * limit);
      if (fraction >= limit) fraction = limit - 1.0;
      char digits[kDisplayTextLength];
      const int count = writeDigits(digits, static_cast<std::uint64_t>(fraction));
      for (int i = count; i < k; ++i) text[used++] = '0';
      std::memcpy(text + used, digits, static_cast<std::size_t>(count));
    }
  }
}

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The display cuts digits rather than rounding, so the float nearest a shown text
// may show one digit less. Of the floats around it, the lowest that shows the same
// text is taken: shown again, it gives back the text it came from.
float valueShowing(std::int64_t id, float nearest, std::string_view text) noexcept {
  const ParameterInfo& p = kParameters[static_cast<std::size_t>(id)];
  const float candidates[3] = {std::nextafter(nearest, -INFINITY), nearest,
                               std::nextafter(nearest, INFINITY)};
  for (const float candidate : candidates) {
    if (candidate < p.minimum || candidate > p.maximum) continue;
    DisplayText shown;
    writeValue(candidate, shown);
    if (text == shown) return candidate;
  }
  return nearest;
}

}  // namespace

bool displayText(std::int64_t id, double value, DisplayText& text) noexcept {
  std::memset(text, 0, sizeof text);
  if (!isPluginParameter(id)) return false;
  if (id == kBypassParameterId) {
    const std::string_view shown = kBypassTexts[bypassIsOn(value)];
    std::memcpy(text, shown.data(), shown.size());
    return true;
  }
  writeValue(static_cast<float>(value), text);
  return true;
}

std::optional<float> parseText(std::int64_t id, std::string_view typed) noexcept {
  if (!isPluginParameter(id)) return std::nullopt;
  const std::string_view text = trimmed(typed);
  if (id == kBypassParameterId) {
    if (equalsIgnoringCase(text, "on") || text == "1") return 1.0f;
    if (equalsIgnoringCase(text, "off") || text == "0") return 0.0f;
    return std::nullopt;
  }
  double parsed = 0.0;
  if (!parseDecimal(text, parsed)) return std::nullopt;
  return valueShowing(id, *acceptedValue(id, parsed), text);
}

}  // namespace mb2
