// The ten parameters: index, name, unit label, range and default. Every shell and
// tool describes the parameters from this one table.
#pragma once

#include <array>

namespace mb2 {

enum ParameterIndex : int {
  kParamA = 0,  // "Top"
  kParamB,      // "Fizz"
  kParamC,      // "Pick"
  kParamD,      // "Satan"
  kParamE,      // "Danger"
  kParamF,      // "Crtical"
  kParamG,      // "H Meat"
  kParamH,      // "L Meat"
  kParamI,      // "Swing"
  kParamJ,      // "Bottom"
  kNumParameters
};

// What a host is told about a parameter; the value itself lives in the ParameterSet.
struct ParameterInfo {
  const char* name;   // display name, at most 8 characters (the VST text limit)
  const char* label;  // unit label
  float minimum;
  float maximum;
  float defaultValue;
};

// "Crtical" is the effect's own spelling and stays: hosts store automation and
// presets by parameter name, so correcting it would break saved projects.
inline constexpr std::array<ParameterInfo, kNumParameters> kParameters = {{
    {"Top", "", 0.0f, 1.0f, 0.5f},
    {"Fizz", "", 0.0f, 1.0f, 0.5f},
    {"Pick", "", 0.0f, 1.0f, 0.5f},
    {"Satan", "", 0.0f, 1.0f, 0.5f},
    {"Danger", "", 0.0f, 1.0f, 0.5f},
    {"Crtical", "", 0.0f, 1.0f, 0.5f},
    {"H Meat", "", 0.0f, 1.0f, 0.5f},
    {"L Meat", "", 0.0f, 1.0f, 0.5f},
    {"Swing", "", 0.0f, 1.0f, 0.5f},
    {"Bottom", "", 0.0f, 1.0f, 0.5f},
}};

constexpr bool fitsTheTable(const ParameterInfo& p) {
  int length = 0;
  while (p.name[length] != '\0') ++length;
  return length <= 8 && p.minimum <= p.defaultValue && p.defaultValue <= p.maximum;
}
static_assert(
    [] {
      for (const ParameterInfo& p : kParameters)
        if (!fitsTheTable(p)) return false;
      return true;
    }(),
    "a name longer than a VST host shows, or a default outside its range");

}  // namespace mb2
