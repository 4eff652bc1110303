// Parameter values, names, labels and display texts through the binary interface.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "VstTestSupport.h"

namespace mb2::test {
namespace {

// In parameter index order. The names are compared character by character, so the spelling here
// has to match the plug-in's exactly.
const char* const kNames[10] = {"Top",     "Fizz",   "Pick",   "Satan", "Danger",
                                "Crtical", "H Meat", "L Meat", "Swing", "Bottom"};

TEST(Parameters, StartAtOneHalfWithNamesAndEmptyLabels) {
  auto effect = newEffect();
  for (VstInt32 i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(effect->parameter(i), 0.5f);
    // New buffers for each index, so a text left from the previous parameter can't pass for an
    // answer.
    TextBuffer name, label, display;
    EXPECT_EQ(effect->dispatch(effGetParamName, i, 0, name.data()), 0);
    EXPECT_EQ(effect->dispatch(effGetParamLabel, i, 0, label.data()), 0);
    EXPECT_EQ(effect->dispatch(effGetParamDisplay, i, 0, display.data()), 0);
    EXPECT_EQ(name.text(), kNames[i]);
    EXPECT_EQ(label.text(), "");
    EXPECT_EQ(display.text(), "0.500000");
    // Eight characters and a terminator, never more.
    EXPECT_EQ(name.touched(), 9u);
    // An empty label still writes all nine bytes, as the rest of the field is filled with zeros.
    EXPECT_EQ(label.touched(), 9u);
    EXPECT_EQ(display.touched(), 9u);
  }
}

// Stores values below, inside and above 0..1, and each must come back as it was sent. Clamping
// would turn 1.5 into 1 and -3 into 0.
TEST(Parameters, StoreValuesUnclampedAndIndependently) {
  auto effect = newEffect();
  effect->setParameter(3, 0.25f);
  effect->setParameter(2, 1.5f);
  effect->setParameter(9, -3.0f);
  EXPECT_EQ(effect->parameter(3), 0.25f);
  EXPECT_EQ(effect->parameterDisplay(3), "0.250000");
  EXPECT_EQ(effect->parameter(2), 1.5f);
  EXPECT_EQ(effect->parameterDisplay(2), "1.500000");
  EXPECT_EQ(effect->parameter(9), -3.0f);
  // The indexes not set so far; parameter 4 is among them, so it gets its NaN only after this
  // loop.
  for (VstInt32 i : {0, 1, 4, 5, 6, 7, 8}) EXPECT_EQ(effect->parameter(i), 0.5f) << i;
  effect->setParameter(4, std::numeric_limits<float>::quiet_NaN());
  // NaN never equals itself, so EXPECT_EQ can't be used here.
  EXPECT_TRUE(std::isnan(effect->parameter(4)));
}

class OutOfRangeIndex : public ::testing::TestWithParam<VstInt32> {};

// An index outside 0..9 (compared unsigned) reads 0, stores nothing, and every
// text request leaves the host's buffer byte for byte as it was.
TEST_P(OutOfRangeIndex, ReadsZeroWritesNothing) {
  const VstInt32 index = GetParam();
  auto effect = newEffect();
  EXPECT_EQ(effect->parameter(index), 0.0f);
  effect->setParameter(index, 0.75f);
  // Looks at all ten parameters, since an index that was wrapped or clamped into range would have
  // stored 0.75 in one of them.
  for (VstInt32 i = 0; i < 10; ++i) EXPECT_EQ(effect->parameter(i), 0.5f);
  for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
    TextBuffer buffer;
    EXPECT_EQ(effect->dispatch(opcode, index, 0, buffer.data()), 0);
    EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode;
  }
}

// 10 is the first index past the end. Compared unsigned, -1 becomes 4294967295, so a single check
// against 10 also rejects negative indexes.
INSTANTIATE_TEST_SUITE_P(Indexes, OutOfRangeIndex, ::testing::Values(10, 11, -1, INT_MAX, INT_MIN));

// ---------------------------------------------------------------------------
// Display text of any stored value

struct DisplayCase {
  float value;
  const char* text;
};

class DisplayText : public ::testing::TestWithParam<DisplayCase> {};

// Sets the value through the parameter call and reads it back as text. Nine touched bytes are
// expected for short texts such as "nan" too.
TEST_P(DisplayText, ShowsTheValueInAtMostEightCharacters) {
  auto effect = newEffect();
  effect->setParameter(6, GetParam().value);
  TextBuffer buffer;
  effect->dispatch(effGetParamDisplay, 6, 0, buffer.data());
  EXPECT_EQ(buffer.text(), GetParam().text) << "value " << GetParam().value;
  EXPECT_EQ(buffer.touched(), 9u);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Digits that don't fit are cut off: 0.999999f is stored as about 0.99999899 and shows as
// 0.999998, and 1e-7 loses its only non-zero digit. Negative zero shows no sign.
INSTANTIATE_TEST_SUITE_P(
    UnitRange, DisplayText,
    ::testing::Values(DisplayCase{0.5f, "0.500000"}, DisplayCase{0.0f, "0.000000"},
                      DisplayCase{1.0f, "1.000000"}, DisplayCase{0.25f, "0.250000"},
                      DisplayCase{0.7f,
                                  "0.699999"},  // the float lies just below 0.7: cut, not rounded
                      DisplayCase{0.999999f, "0.999998"}, DisplayCase{1e-7f, "0.000000"},
                      DisplayCase{-0.0f, "0.000000"}));

// The minus sign takes one of the eight places, which leaves one decimal fewer. With six integer
// digits the text ends in the point: -123456.7 gives "-123456.". Unlike negative zero, -1e-30
// keeps its sign although all its visible digits are 0.
INSTANTIATE_TEST_SUITE_P(
    Negative, DisplayText,
    ::testing::Values(DisplayCase{-0.5f, "-0.50000"}, DisplayCase{-1.0f, "-1.00000"},
                      DisplayCase{-1e-30f, "-0.00000"}, DisplayCase{-12.375f, "-12.3750"},
                      DisplayCase{-123456.7f, "-123456."}, DisplayCase{-999999.9f, "-999999."}));

// Each further integer digit costs a decimal. 999999.94f is stored as 999999.9375 and is cut to
// "999999.9"; rounding to whole numbers would need a seventh integer digit.
INSTANTIATE_TEST_SUITE_P(Large, DisplayText,
                         ::testing::Values(DisplayCase{1.5f, "1.500000"},
                                           DisplayCase{12.375f, "12.37500"},
                                           DisplayCase{65536.5f, "65536.50"},
                                           DisplayCase{123456.7f, "123456.7"},
                                           DisplayCase{999999.94f, "999999.9"}));

// Seven integer digits and more: a short exponent form, rounded to the digits shown.
INSTANTIATE_TEST_SUITE_P(
    Huge, DisplayText,
    ::testing::Values(DisplayCase{1e6f, "1.00e+06"}, DisplayCase{1234567.0f, "1.23e+06"},
                      DisplayCase{-1234567.0f, "-1.2e+06"}, DisplayCase{9999999.0f, "1.00e+07"},
                      DisplayCase{-9999999.0f, "-1.0e+07"}, DisplayCase{1.23e9f, "1.23e+09"},
                      DisplayCase{-4.56e12f, "-4.6e+12"}, DisplayCase{1e20f, "1.00e+20"},
                      DisplayCase{kMax, "3.40e+38"}, DisplayCase{-kMax, "-3.4e+38"}));

// Infinity keeps its sign, while NaN reads "nan" with either sign.
INSTANTIATE_TEST_SUITE_P(
    NotFinite, DisplayText,
    ::testing::Values(DisplayCase{std::numeric_limits<float>::quiet_NaN(), "nan"},
                      DisplayCase{-std::numeric_limits<float>::quiet_NaN(), "nan"},
                      DisplayCase{kInf, "inf"}, DisplayCase{-kInf, "-inf"}));

}  // namespace
}  // namespace mb2::test
