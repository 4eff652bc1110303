// Parameters through the plug-in file: what hosts are told, texts both ways, and
// values arriving by flush and by process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ClapTestSupport.h"
#include "Parameters.h"

namespace mb2::test {
namespace {

using host::ClapInstance;
using host::ClapParameterEvent;

TEST(ClapParameters, TheTableThenBypass) {
  ClapInstance effect(clapLibrary());
  ASSERT_EQ(effect.parameterCount(), kNumParameters + 1u);
  for (std::uint32_t i = 0; i < kNumParameters; ++i) {
    const clap_param_info_t info = effect.parameterInfo(i);
    // Ids equal table indexes, which lets the other tests use one number for both. Hosts store
    // automation by id, so renumbering would break saved projects.
    EXPECT_EQ(info.id, i);
    EXPECT_STREQ(info.name, kParameters[i].name);
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(CLAP_PARAM_IS_AUTOMATABLE));
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 1.0);
    EXPECT_EQ(info.default_value, 0.5);
    EXPECT_EQ(effect.parameter(i), info.default_value);
  }
  // The loop above passes an index, and here the bypass id serves as one: bypass comes right after
  // the table, so its id and index are the same.
  const clap_param_info_t bypass = effect.parameterInfo(kBypassId);
  EXPECT_EQ(bypass.id, kBypassId);
  EXPECT_EQ(bypass.flags, static_cast<std::uint32_t>(CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED |
                                                     CLAP_PARAM_IS_AUTOMATABLE));
  EXPECT_EQ(bypass.min_value, 0.0);
  EXPECT_EQ(bypass.max_value, 1.0);
  EXPECT_EQ(bypass.default_value, 0.0);
  EXPECT_EQ(effect.parameter(kBypassId), 0.0);
  EXPECT_EQ(effect.bypassIndex(), kBypassId);
  EXPECT_THROW(effect.parameterInfo(kNumParameters + 1), host::PluginError);
  EXPECT_THROW(effect.parameter(0xFFFFFFFFu), host::PluginError);
}

struct TextCase {
  double value;
  const char* text;
};

// The VST 2.4 display: eight characters, digits cut rather than rounded.
constexpr TextCase kTexts[] = {
    {0.5, "0.500000"},          {0.0, "0.000000"},       {1.0, "1.000000"},
    {0.1234567, "0.123456"},    {0.9999999, "0.999999"}, {1e-7, "0.000000"},
    {0.3333333333, "0.333333"}, {0.7, "0.699999"},       {0.015625, "0.015625"},
    {2.0, "1.000000"},  // clamped to the range
    {-1.0, "0.000000"},
};

TEST(ClapParameters, EveryControlShowsAndReadsItsVst24Text) {
  ClapInstance effect(clapLibrary());
  for (clap_id id = 0; id < kNumParameters; ++id)
    for (const TextCase& c : kTexts) {
      SCOPED_TRACE(std::to_string(id) + ": " + c.text);
      // No binary value is exactly 0.7; the nearest lies just below, so cutting after six decimals
      // shows 0.699999 where rounding would show 0.700000.
      ASSERT_EQ(effect.valueToText(id, c.value), c.text);
      // Read back, the text gives a value that shows the same text again, every time.
      const std::optional<double> value = effect.textToValue(id, c.text);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(effect.valueToText(id, *value), c.text);
      EXPECT_EQ(effect.textToValue(id, *effect.valueToText(id, *value)), value);
    }
}

TEST(ClapParameters, TextsThatAreNoValueAreRefused) {
  ClapInstance effect(clapLibrary());
  // Common C parsers accept "nan" and "inf" and stop quietly at the x or the comma, so a
  // successful parse alone is not enough to take a text.
  for (const char* text : {"", "abc", "0.5x", "nan", "inf", "0,5"})
    EXPECT_EQ(effect.textToValue(2, text), std::nullopt) << text;
  EXPECT_EQ(effect.textToValue(2, " 0.25 "), 0.25);
  EXPECT_EQ(effect.valueToText(kBypassId, 0.0), "Off");
  EXPECT_EQ(effect.valueToText(kBypassId, 1.0), "On");
  EXPECT_EQ(effect.textToValue(kBypassId, "On"), 1.0);
  EXPECT_EQ(effect.textToValue(kBypassId, "Off"), 0.0);
  EXPECT_EQ(effect.textToValue(kBypassId, "maybe"), std::nullopt);
  EXPECT_EQ(effect.valueToText(11, 0.5), std::nullopt);
}

// A buffer too small for the text gets nothing rather than a cut text.
TEST(ClapParameters, TextRespectsTheBufferCapacity) {
  ClapInstance effect(clapLibrary());
  const auto* params = static_cast<const clap_plugin_params_t*>(
      effect.plugin().get_extension(&effect.plugin(), CLAP_EXT_PARAMS));
  char text[12];
  std::memset(text, 'x', sizeof text);
  // The text has eight characters and needs a ninth byte for its terminator, so 8 is one short and
  // 9 just fits. The x at text[8], the first byte past the stated capacity, shows whether anything
  // was written there.
  EXPECT_FALSE(params->value_to_text(&effect.plugin(), 0, 0.5, text, 8));
  EXPECT_EQ(text[8], 'x');
  EXPECT_TRUE(params->value_to_text(&effect.plugin(), 0, 0.5, text, 9));
  EXPECT_STREQ(text, "0.500000");
}

// flush and process take the same events the same way: clamped, NaN ignored,
// other event spaces and unknown ids ignored, and get_value shows the result.
TEST(ClapParameters, FlushAndProcessApplyEventsAlike) {
  const ClapParameterEvent events[] = {{0, 0, 0.25},         {0, 1, 1.5},        {0, 2, -3.0},
                                       {0, 3, std::nan("")}, {0, 44, 0.1},       {0, 4, 0.0},
                                       {0, 4, 0.75},         {0, kBypassId, 1.0}};
  ClapInstance flushed(clapLibrary());
  flushed.flush(events);
  ClapInstance processed(clapLibrary());
  processed.activate(48000.0, 1, 16);
  StereoBuffer<float> audio(16);
  processed.processFloat(audio.data(), audio.data(), 16, events);
  // Indexed by id: 1.5 is clamped to 1.0 and -3.0 to 0.0, NaN leaves id 3 at its default 0.5, and
  // of the two events for id 4 the later one, 0.75, wins. Ids 5 to 9 get no event and keep 0.5.
  const double expected[] = {0.25, 1.0, 0.0, 0.5, 0.75, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0};
  for (clap_id id = 0; id <= kBypassId; ++id) {
    EXPECT_EQ(flushed.parameter(id), expected[id]) << id;
    EXPECT_EQ(processed.parameter(id), expected[id]) << id;
  }
}

TEST(ClapParameters, EventsOutsideTheCoreSpaceChangeNothing) {
  ClapInstance effect(clapLibrary());
  const auto* params = static_cast<const clap_plugin_params_t*>(
      effect.plugin().get_extension(&effect.plugin(), CLAP_EXT_PARAMS));
  clap_event_param_value_t foreign{};
  // Type, size and parameter id are all those of a real value event, so the space id is the one
  // reason to ignore it.
  foreign.header = {sizeof foreign, 0, 0xB33F, CLAP_EVENT_PARAM_VALUE, 0};
  foreign.param_id = 0;
  foreign.value = 0.9;
  clap_event_param_value_t shortEvent = foreign;
  // This one is in the core space, but its size covers just the header; taking its value would
  // mean reading past the size it declares.
  shortEvent.header = {sizeof(clap_event_header_t), 0, 0, CLAP_EVENT_PARAM_VALUE, 0};
  const clap_event_header_t* list[] = {&foreign.header, &shortEvent.header};
  // Lambdas without captures convert to the C function pointers CLAP expects, so the list travels
  // through ctx. The fixed 2 must match the length of list.
  clap_input_events_t in{list, [](const clap_input_events_t*) { return 2u; },
                         [](const clap_input_events_t* l, std::uint32_t i) {
                           return static_cast<const clap_event_header_t* const*>(l->ctx)[i];
                         }};
  params->flush(&effect.plugin(), &in, nullptr);
  EXPECT_EQ(effect.parameter(0), 0.5);
}

}  // namespace
}  // namespace mb2::test
