// Value texts, one table for every format that shows or parses them. Each text the
// display can show ("0.000000" to "1.000000") is typed into a format and the value
// it gives shown again: the text must come back, and must be the core's text of
// that value, which is the VST 2.4 plug-in's display. The core walks every text
// of every control (natively); each format walks every text once, the controls
// taking turns, so the whole range passes through every format's own entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "AudioEffect.h"
#include "ClapInstance.h"
#include "Plugin.h"
#include "PluginParameters.h"
#include "Vst3Effect.h"
#if MB2_HAVE_AU
#include "AuHost.h"
#endif

namespace mb2::test {
namespace {

constexpr int kTexts = 1000001;  // 0.000000 .. 1.000000 in steps of 0.000001

std::string textAt(int k) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%06d", k / 1000000, k % 1000000);
  return text;
}

std::string coreText(std::int32_t id, double value) {
  DisplayText text;
  return displayText(id, value, text) ? std::string(text) : std::string("(none)");
}

// One format's way in: the text it shows for a value, and the value a typed text
// gives (absent where the format only shows).
struct TextFormat {
  std::function<std::string(std::int32_t id, double value)> show;
  std::function<std::optional<double>(std::int32_t id, const std::string& text)> parse;
};

struct FormatCase {
  const char* name;
  std::function<TextFormat()> open;
  bool hasBypass;  // a bypass parameter; the Audio Unit's is a property, VST 2.4 has none
};

std::u16string wide(const std::string& text) { return {text.begin(), text.end()}; }

std::string narrow(const Steinberg::Vst::String128 text) {
  std::string out;
  for (int i = 0; i < 128 && text[i] != 0; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

TextFormat vst24() {
  std::shared_ptr<host::Plugin> plugin = host::openPlugin(MB2_VST_PATH);
  return {[plugin](std::int32_t id, double value) {
            plugin->setParameter(id, static_cast<float>(value));
            return plugin->parameterDisplay(id);
          },
          nullptr};
}

TextFormat vst3() {
  auto plugin = std::make_shared<host::Vst3Effect>(MB2_VST3_BUNDLE);
  return {[plugin](std::int32_t id, double value) {
            Steinberg::Vst::String128 text{};
            Steinberg::Vst::IEditController& c = plugin->controller();
            const auto normalised =
                c.plainParamToNormalized(static_cast<Steinberg::Vst::ParamID>(id), value);
            if (c.getParamStringByValue(static_cast<Steinberg::Vst::ParamID>(id), normalised,
                                        text) != Steinberg::kResultOk)
              return std::string("(refused)");
            return narrow(text);
          },
          [plugin](std::int32_t id, const std::string& text) -> std::optional<double> {
            std::u16string typed = wide(text);
            Steinberg::Vst::ParamValue normalised = -1.0;
            Steinberg::Vst::IEditController& c = plugin->controller();
            if (c.getParamValueByString(static_cast<Steinberg::Vst::ParamID>(id),
                                        reinterpret_cast<Steinberg::char16*>(typed.data()),
                                        normalised) != Steinberg::kResultOk)
              return std::nullopt;
            return c.normalizedParamToPlain(static_cast<Steinberg::Vst::ParamID>(id), normalised);
          }};
}

#ifdef MB2_CLAP_PATH
TextFormat clap() {
  auto library = std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH);
  auto effect = std::make_shared<host::ClapInstance>(library);
  return {[effect](std::int32_t id, double value) {
            return effect->valueToText(static_cast<clap_id>(id), value).value_or("(refused)");
          },
          [effect](std::int32_t id, const std::string& text) {
            return effect->textToValue(static_cast<clap_id>(id), text);
          }};
}
#endif

#if MB2_HAVE_AU
TextFormat audioUnit() {
  auto unit = std::make_shared<AuInstance>(Door::Factory);
  return {[unit](std::int32_t id, double value) {
            const auto v = static_cast<AudioUnitParameterValue>(value);
            AudioUnitParameterStringFromValue request{static_cast<AudioUnitParameterID>(id), &v,
                                                      nullptr};
            if (unit->Get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0,
                          request) != noErr)
              return std::string("(refused)");
            char text[64] = {};
            CFStringGetCString(request.outString, text, sizeof text, kCFStringEncodingUTF8);
            CFRelease(request.outString);
            return std::string(text);
          },
          [unit](std::int32_t id, const std::string& text) -> std::optional<double> {
            CFStringRef typed =
                CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
            AudioUnitParameterValueFromString request{static_cast<AudioUnitParameterID>(id), typed,
                                                      -1.0f};
            const OSStatus status = unit->Get(kAudioUnitProperty_ParameterValueFromString,
                                              kAudioUnitScope_Global, 0, request);
            CFRelease(typed);
            if (status != noErr) return std::nullopt;
            return request.outValue;
          }};
}
#endif

TextFormat core() {
  return {coreText, [](std::int32_t id, const std::string& text) -> std::optional<double> {
            const std::optional<float> value = parseText(id, text);
            if (!value) return std::nullopt;
            return *value;
          }};
}

const FormatCase kFormats[] = {
    {"VST24", vst24, false},
    {"VST3", vst3, true},
#ifdef MB2_CLAP_PATH
    {"CLAP", clap, true},
#endif
#if MB2_HAVE_AU
    {"AudioUnit", audioUnit, false},
#endif
};

// Walks texts k = first, first + step, ... through the format; reports the first
// few that fail.
void checkTexts(const TextFormat& format, std::int32_t id, int first, int step) {
  int failures = 0;
  for (int k = first; k < kTexts && failures < 5; k += step) {
    const std::string text = textAt(k);
    double value = 0.0;
    if (format.parse) {
      const std::optional<double> parsed = format.parse(id, text);
      if (!parsed) {
        ADD_FAILURE() << "control " << id << ": \"" << text << "\" refused";
        ++failures;
        continue;
      }
      value = *parsed;
    } else {
      // A format that only shows: the core's value for the text.
      value = *parseText(id, text);
    }
    const std::string shown = format.show(id, value);
    const std::string expected = coreText(id, value);
    if (shown != text || expected != text) {
      ADD_FAILURE() << "control " << id << ": \"" << text << "\" gives " << value
                    << ", which shows \"" << shown << "\" (the core: \"" << expected << "\")";
      ++failures;
    }
  }
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatText, EveryShownTextTypedBackShowsTheSameText) {
  const TextFormat format = GetParam().open();
  for (std::int32_t id = 0; id < kNumParameters; ++id) checkTexts(format, id, id, kNumParameters);
}

// The bypass shows Off and On, and reads them back, in every format that has it.
TEST_P(FormatText, TheBypassReadsBackWhatItShows) {
  if (!GetParam().hasBypass) GTEST_SKIP() << "no bypass parameter";
  const TextFormat format = GetParam().open();
  for (const double value : {0.0, 1.0}) {
    const std::string shown = format.show(kBypassParameterId, value);
    EXPECT_EQ(shown, coreText(kBypassParameterId, value));
    EXPECT_EQ(format.parse(kBypassParameterId, shown), value) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatText, ::testing::ValuesIn(kFormats),
                         [](const auto& test) { return std::string(test.param.name); });

// Under an emulator every seventh text of each control (40 s otherwise under qemu);
// natively all of them, about 2.5 s.
#if defined(MB2_SLOW_EMULATOR)
constexpr int kCoreStep = 7;
#else
constexpr int kCoreStep = 1;
#endif

TEST(CoreText, EveryShownTextOfEveryControlTypedBackShowsTheSameText) {
  const TextFormat format = core();
  for (std::int32_t id = 0; id < kNumParameters; ++id)
    checkTexts(format, id, id % kCoreStep, kCoreStep);
}

// The core's text is the VST 2.4 plug-in's display, so hosts see no change:
// compared with the VST 2.4 library's own over floats of every kind a host may
// store (out of range, negative, huge, not finite).
TEST(CoreText, IsTheVst24DisplayForAnyFloat) {
  std::vector<float> values = {0.0f,   -0.0f,     1.0f,      0.01f, 0.5f,    1.5f,
                               -0.25f, 999999.9f, 1e6f,      -1e6f, 3.4e38f, -3.4e38f,
                               1e-30f, INFINITY,  -INFINITY, NAN};
  std::uint32_t bits = 0x3F800000u;  // walks the float bit patterns in wide strides
  for (int i = 0; i < 200000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  int failures = 0;
  for (const float value : values) {
    char vst[kVstMaxParamStrLen + 1] = {};
    AudioEffect::float2string(value, vst, kVstMaxParamStrLen);
    if (coreText(kParamA, value) != vst && ++failures <= 5)
      ADD_FAILURE() << value << ": the core shows \"" << coreText(kParamA, value)
                    << "\", VST 2.4 \"" << vst << "\"";
  }
}

// What no format takes: the core refuses it once for all of them.
TEST(CoreText, RefusesWhatIsNoValue) {
  for (const char* text : {"", " ", "abc", "0.5x", "nan", "inf", "1e999", "--1"})
    EXPECT_FALSE(parseText(kParamA, text).has_value()) << text;
  EXPECT_FALSE(parseText(kPluginParameterCount, "0.5").has_value());
  EXPECT_FALSE(parseText(kBypassParameterId, "maybe").has_value());
  // Typed values outside the range are clamped into it; surrounding blanks are ignored.
  EXPECT_EQ(parseText(kParamA, "7"), 1.0f);
  EXPECT_EQ(parseText(kParamA, "-3"), 0.0f);
  EXPECT_EQ(parseText(kParamA, " \t0.25 "), 0.25f);
  EXPECT_EQ(parseText(kBypassParameterId, "ON"), 1.0f);
  EXPECT_EQ(parseText(kBypassParameterId, "0"), 0.0f);
}

}  // namespace
}  // namespace mb2::test
