// State and parameters through the bundle: the state is the VST 2.4 chunk, it
// round-trips through streams of any delivery, bad states are refused and change
// nothing, the controller follows, and every control's text is the VST 2.4
// display and parses back.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Vst3Fixture.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"

namespace mb2::test {
namespace {

std::vector<unsigned char> stateOf(IComponent& component) {
  host::vst3::MemoryStream stream;
  EXPECT_EQ(component.getState(&stream), kResultOk);
  return stream.bytes();
}

std::unique_ptr<host::Vst2Effect> openVst2() {
  auto plugin =
      std::make_unique<host::Vst2Effect>(std::make_shared<host::Vst2Library>(MB2_VST2_PLUGIN));
  plugin->open();
  return plugin;
}

const float kValues[kNumParameters] = {0.0f, 0.1f,  0.25f, 0.333f, 0.5f,
                                       0.6f, 0.75f, 0.9f,  0.999f, 1.0f};

TEST(Vst3State, IsTheVst2ChunkAndRoundTripsWithTheControllerFollowing) {
  auto vst2 = openVst2();
  auto plugin = openSeeded();
  for (int i = 0; i < kNumParameters; ++i) {
    vst2->setParameter(i, kValues[i]);
    plugin->setParameter(i, kValues[i]);
  }
  // Values set through the host class reach the processor with the next block.
  plugin->setMainsOn(true);
  float in[2][1] = {}, out[2][1] = {};
  float* inputs[2] = {in[0], in[1]};
  float* outputs[2] = {out[0], out[1]};
  plugin->processFloat(inputs, outputs, 1);
  const std::vector<unsigned char> saved = stateOf(plugin->component());
  EXPECT_EQ(saved, vst2->chunk());

  // Written after other data, at the stream's position; read back one byte per
  // call, into a fresh instance whose controller then shows the same values.
  host::vst3::MemoryStream stream(std::vector<unsigned char>{1, 2, 3});
  int64 end = 0;
  stream.seek(0, IBStream::kIBSeekEnd, &end);
  ASSERT_EQ(plugin->component().getState(&stream), kResultOk);
  EXPECT_EQ(std::vector<unsigned char>(stream.bytes().begin() + 3, stream.bytes().end()), saved);

  host::Vst3Effect fresh(MB2_VST3_BUNDLE);
  host::vst3::MemoryStream oneByOne(saved);
  oneByOne.limitReads(1);
  ASSERT_EQ(fresh.component().setState(&oneByOne), kResultOk);
  EXPECT_EQ(stateOf(fresh.component()), saved);
  oneByOne.rewind();
  ASSERT_EQ(fresh.controller().setComponentState(&oneByOne), kResultOk);
  for (int i = 0; i < kNumParameters; ++i)
    EXPECT_EQ(fresh.controller().getParamNormalized(i), static_cast<double>(kValues[i])) << i;
}

// What a preset saves while bypassed brings the bypass back, in the processor
// and in the controller.
TEST(Vst3State, KeepsTheBypass) {
  auto plugin = openSeeded();
  activate<float>(*plugin, 64);
  ASSERT_EQ(flushChange(*plugin, kBypassParameterId, 1.0), kResultOk);
  const std::vector<unsigned char> saved = stateOf(plugin->component());
  EXPECT_EQ(saved.size(), kMaxStateBytes);

  host::Vst3Effect fresh(MB2_VST3_BUNDLE);
  EXPECT_EQ(fresh.controller().getParamNormalized(kBypassParameterId), 0.0);
  host::vst3::MemoryStream stream(saved);
  ASSERT_EQ(fresh.component().setState(&stream), kResultOk);
  stream.rewind();
  ASSERT_EQ(fresh.controller().setComponentState(&stream), kResultOk);
  EXPECT_EQ(fresh.controller().getParamNormalized(kBypassParameterId), 1.0);
  EXPECT_EQ(stateOf(fresh.component()), saved);
}

TEST(Vst3State, RefusesShortForeignAndDamagedStatesChangingNothing) {
  auto plugin = openSeeded();
  for (int i = 0; i < kNumParameters; ++i) plugin->setParameter(i, kValues[i]);
  plugin->setMainsOn(true);
  float in[2][1] = {}, out[2][1] = {};
  float* inputs[2] = {in[0], in[1]};
  float* outputs[2] = {out[0], out[1]};
  plugin->processFloat(inputs, outputs, 1);
  plugin->setMainsOn(false);
  const std::vector<unsigned char> good = stateOf(plugin->component());
  ASSERT_EQ(good.size(), kChunkBytes);

  std::array<float, kNumParameters> values;
  std::copy(std::begin(kValues), std::end(kValues), values.begin());
  ASSERT_EQ(good, chunkOf(values));
  for (const BadState& c : badStates(values)) {
    SCOPED_TRACE(c.why);
    host::vst3::MemoryStream stream(c.bytes);
    EXPECT_EQ(plugin->component().setState(&stream), kResultFalse);
    EXPECT_EQ(stateOf(plugin->component()), good);
    stream.rewind();
    EXPECT_EQ(plugin->controller().setComponentState(&stream), kResultFalse);
    for (int i = 0; i < kNumParameters; ++i)
      EXPECT_EQ(plugin->controller().getParamNormalized(i), static_cast<double>(kValues[i]));
  }
}

std::string narrow(const char16* text) {
  std::string out;
  for (; *text != u'\0'; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

std::u16string widen(const std::string& text) { return {text.begin(), text.end()}; }

// Every control, at values across its range: the text is what the VST 2.4 plug-in
// displays for the same value, and typing that text back gives a value that
// displays the same. Titles, units and defaults come from the table.
TEST(Vst3Parameters, TextsAreTheVst2DisplayBothWays) {
  auto vst2 = openVst2();
  host::Vst3Effect plugin(MB2_VST3_BUNDLE);
  IEditController& controller = plugin.controller();
  ASSERT_EQ(controller.getParameterCount(), kNumParameters + 1);
  for (int i = 0; i < kNumParameters; ++i) {
    SCOPED_TRACE(kParameters[i].name);
    Vst::ParameterInfo info{};
    ASSERT_EQ(controller.getParameterInfo(i, info), kResultOk);
    EXPECT_EQ(info.id, static_cast<ParamID>(i));
    EXPECT_EQ(narrow(info.title), kParameters[i].name);
    EXPECT_EQ(narrow(info.units), kParameters[i].label);
    EXPECT_EQ(info.defaultNormalizedValue, kParameters[i].defaultValue);
    EXPECT_EQ(info.flags, Vst::ParameterInfo::kCanAutomate);
    for (float value : kValues) {
      vst2->setParameter(i, value);
      String128 text = {};
      ASSERT_EQ(controller.getParamStringByValue(i, value, text), kResultOk);
      EXPECT_EQ(narrow(text), vst2->parameterDisplay(i)) << value;
      std::u16string typed = widen(" " + narrow(text) + " ");
      ParamValue parsed = -1.0;
      ASSERT_EQ(controller.getParamValueByString(i, typed.data(), parsed), kResultOk);
      String128 again = {};
      controller.getParamStringByValue(i, parsed, again);
      EXPECT_EQ(narrow(again), narrow(text));
    }
  }
  Vst::ParameterInfo bypass{};
  ASSERT_EQ(controller.getParameterInfo(kNumParameters, bypass), kResultOk);
  EXPECT_EQ(bypass.id, static_cast<ParamID>(kBypassParameterId));
  EXPECT_EQ(bypass.flags, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass);
  EXPECT_EQ(bypass.stepCount, 1);

  // Text that is no value is refused; a number past the range is clamped into it.
  const struct {
    ParamID id;
    const char* text;
    tresult result;
    double value;
  } typed[] = {
      {kParamA, "", kResultFalse, 0},
      {kParamA, "loud", kResultFalse, 0},
      {kParamA, "0.5x", kResultFalse, 0},
      {kParamA, "nan", kResultFalse, 0},
      {kParamA, "7", kResultOk, 1.0},
      {kParamA, "-1", kResultOk, 0.0},
      {kBypassParameterId, "On", kResultOk, 1.0},
      {kBypassParameterId, "off", kResultOk, 0.0},
      {kBypassParameterId, "maybe", kResultFalse, 0},
  };
  for (const auto& t : typed) {
    SCOPED_TRACE(t.text);
    std::u16string text = widen(t.text);
    ParamValue value = -1.0;
    EXPECT_EQ(controller.getParamValueByString(t.id, text.data(), value), t.result);
    if (t.result == kResultOk) {
      EXPECT_EQ(value, t.value);
    }
  }
}

}  // namespace
}  // namespace mb2::test
