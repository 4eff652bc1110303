// The parameters as every plug-in format shows them: the ten of the table and the
// bypass after them, the two rules for a host's value, normalised values mapped
// onto the table's ranges, and the text shown and typed. A shell asks here
// instead of deciding any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Parameters.h"

namespace mb2 {

// The parameter ids a shell uses: 0-9 are the table's parameters, and the bypass
// comes after them.
constexpr std::int32_t kBypassParameterId = kNumParameters;
constexpr std::int32_t kPluginParameterCount = kNumParameters + 1;

// Ids count as unsigned, so a negative one is outside too.
constexpr bool isTableParameter(std::int64_t id) noexcept { return id >= 0 && id < kNumParameters; }
constexpr bool isPluginParameter(std::int64_t id) noexcept {
  return id >= 0 && id < kPluginParameterCount;
}

// The shells pass a host's normalised value straight through where the format
// has one (VST 2.4, LV2's ports, the Audio Unit's generic unit) and present the
// table's range to hosts that show plain values, so every range must be 0..1
// (Parameters.h checks that each default lies inside its range).
static_assert(
    [] {
      for (const ParameterInfo& p : kParameters)
        if (p.minimum != 0.0f || p.maximum != 1.0f) return false;
      return true;
    }(),
    "every parameter range must be 0..1");

// Bypass counts as on from the middle of its range up.
constexpr bool bypassIsOn(double value) noexcept { return value >= 0.5; }

// Two rules for a value a host gives, one per kind of format:
// - CLAP and VST 3 tell the host the range and take what it sends as a position in
//   it: acceptedValue clamps into the range, and a NaN is no value at all.
// - VST 2.4, LV2's control ports and the Audio Unit have always stored the value as
//   given, in the range or not, and saved projects and renders made with them
//   depend on it: storedValue keeps it, bypass aside.
// Both give nothing for an id we don't have.
constexpr std::optional<float> acceptedValue(std::int64_t id, double value) noexcept {
  if (!isPluginParameter(id) || value != value) return std::nullopt;
  if (id == kBypassParameterId) return bypassIsOn(value) ? 1.0f : 0.0f;
  const ParameterInfo& p = kParameters[static_cast<std::size_t>(id)];
  if (value < p.minimum) return p.minimum;
  if (value > p.maximum) return p.maximum;
  return static_cast<float>(value);
}

constexpr std::optional<float> storedValue(std::int64_t id, float value) noexcept {
  if (!isPluginParameter(id)) return std::nullopt;
  if (id == kBypassParameterId) return bypassIsOn(value) ? 1.0f : 0.0f;
  return value;
}

// Normalised (0..1, as VST 3 speaks) and plain (the table's range) values.
constexpr double normalisedToPlain(std::int64_t id, double normalised) noexcept {
  if (!isTableParameter(id)) return normalised;
  const ParameterInfo& p = kParameters[static_cast<std::size_t>(id)];
  return p.minimum + normalised * (static_cast<double>(p.maximum) - p.minimum);
}
constexpr double plainToNormalised(std::int64_t id, double plain) noexcept {
  if (!isTableParameter(id)) return plain < 0.0 ? 0.0 : plain > 1.0 ? 1.0 : plain;
  const ParameterInfo& p = kParameters[static_cast<std::size_t>(id)];
  const double normalised = (plain - p.minimum) / (static_cast<double>(p.maximum) - p.minimum);
  return normalised < 0.0 ? 0.0 : normalised > 1.0 ? 1.0 : normalised;
}

// A change a host places at or past the end of its block applies after the
// block: the first frame it can reach is the next block's first. A negative
// offset counts as frame 0.
constexpr std::int32_t changeFrame(std::int64_t offset, std::int32_t frames) noexcept {
  if (offset <= 0) return 0;
  return offset >= frames ? frames : static_cast<std::int32_t>(offset);
}

// The output never ends: on silent input the generators keep a noise floor near
// 5e-8 going, and the state must keep evolving for a render to stay bit-exact with
// one that processed the silence. So every format reports an endless tail (or its
// longest), and hosts keep calling process.
constexpr bool kTailIsEndless = true;

// Text ---------------------------------------------------------------------------

// The VST 2.4 limit: the longest text any format shows, without its terminator.
constexpr std::size_t kDisplayTextLength = 8;
using DisplayText = char[kDisplayTextLength + 1];

// The text of a value as given: the VST 2.4 plug-in's display, eight characters
// with the digits cut, not rounded ("0.500000"; "1.50e+06" from a million up,
// "nan", "-inf"); "Off"/"On" for the bypass. False, and the text empty, for an id
// we don't have.
bool displayText(std::int64_t id, double value, DisplayText& text) noexcept;

// The value a typed text gives, in the parameter's range (surrounding spaces and
// tabs ignored): a decimal number, taken as the float that shows that very text
// where one does, so that a shown text typed back shows the same; the bypass takes
// "on"/"off" in any case, or 1/0. Nothing for anything else.
std::optional<float> parseText(std::int64_t id, std::string_view text) noexcept;

}  // namespace mb2
