// The LV2 plug-in driven through its descriptor, as a host drives it: every run's
// output equals a StereoEngine's, seeded the same way and fed the same blocks with
// the same controls, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Lv2Plugin.h"
#include "TestSignal.h"
#include "Engine.h"

namespace mb2::test {
namespace {

constexpr std::uint32_t kFirstControl = 4;

const Lv2Library& library() {
  static const Lv2Library lib(MB2_LV2_BINARY);
  return lib;
}

// The stereo test signal as 32-bit samples, long enough for every scenario.
const std::array<std::vector<float>, 2>& signal() {
  static const auto s = [] {
    const StereoSignal d = makeTestSignal(20000);
    return std::array<std::vector<float>, 2>{std::vector<float>(d.left.begin(), d.left.end()),
                                             std::vector<float>(d.right.begin(), d.right.end())};
  }();
  return s;
}

// One run of a scenario, and what the host does just before it.
struct Step {
  std::uint32_t frames;
  bool inPlace = false;
  bool reactivate = false;  // deactivate, then activate again
  int control = -1;         // a control to change before the run
  float value = 0.0f;       // its new value
  bool disconnect = false;  // connect that control to NULL instead
};

struct Scenario {
  const char* name;
  double sampleRate;
  std::vector<Step> steps;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// A plug-in instance with its control values and audio buffers, beside the engine
// it must agree with.
class Rig {
 public:
  explicit Rig(double rate, unsigned seed) : rate_(rate) {
    std::srand(seed);
    plugin_ = std::make_unique<Lv2Instance>(library(), rate, MB2_LV2_BUNDLE);
    std::srand(seed);
    reference_ = std::make_unique<StereoEngine>();
    for (int i = 0; i < kNumParameters; ++i) {
      controls_[i] = kParameters[i].defaultValue;
      plugin_->connect(kFirstControl + i, &controls_[i]);
    }
    plugin_->activate();
  }

  void apply(const Step& step) {
    if (step.reactivate) {
      plugin_->deactivate();
      plugin_->activate();
    }
    if (step.control >= 0 && step.disconnect) {
      plugin_->connect(kFirstControl + step.control, nullptr);  // keeps its last value
    } else if (step.control >= 0) {
      controls_[step.control] = step.value;
      reference_->params.set(step.control, step.value);
    }
  }

  // Runs both on the next frames of the signal; returns whether they agree.
  ::testing::AssertionResult run(const Step& step) {
    const auto& in = signal();
    const std::uint32_t n = step.frames;
    std::vector<float> pl(in[0].begin() + at_, in[0].begin() + at_ + n);
    std::vector<float> pr(in[1].begin() + at_, in[1].begin() + at_ + n);
    std::vector<float> ol(n, -7.0f), or_(n, -7.0f), rl(n), rr(n);
    plugin_->connect(0, pl.data());
    plugin_->connect(1, pr.data());
    plugin_->connect(2, step.inPlace ? pl.data() : ol.data());
    plugin_->connect(3, step.inPlace ? pr.data() : or_.data());
    plugin_->run(n);

    const float* refIn[] = {in[0].data() + at_, in[1].data() + at_};
    float* refOut[] = {rl.data(), rr.data()};
    processFloatBlock(*reference_, rate_, refIn, refOut, static_cast<std::int32_t>(n));
    at_ += n;

    const float* gotL = step.inPlace ? pl.data() : ol.data();
    const float* gotR = step.inPlace ? pr.data() : or_.data();
    if (std::memcmp(gotL, rl.data(), n * sizeof(float)) != 0 ||
        std::memcmp(gotR, rr.data(), n * sizeof(float)) != 0)
      return ::testing::AssertionFailure()
             << "differs from the engine in the run ending at " << at_;
    return ::testing::AssertionSuccess();
  }

 private:
  double rate_;
  std::unique_ptr<Lv2Instance> plugin_;
  std::unique_ptr<StereoEngine> reference_;
  std::array<float, kNumParameters> controls_{};
  std::uint32_t at_ = 0;
};

class Lv2Scenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(Lv2Scenario, EveryRunEqualsTheEngine) {
  const Scenario& s = GetParam();
  Rig rig(s.sampleRate, 1);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    rig.apply(s.steps[i]);
    ASSERT_TRUE(rig.run(s.steps[i]));
  }
}

const Scenario kScenarios[] = {
    {"OddBlockSizes", 44100.0, {{1}, {7}, {4096}, {7}, {1}}},
    {"InPlace", 48000.0, {{7, true}, {4096, true}, {1, true}}},
    // The state carries over a deactivation, as a VST resume leaves it.
    {"DeactivateAndActivateKeepTheState",
     44100.0,
     {{4096}, {7, false, true}, {1, false, true}, {4096, false, true}}},
    // Each run reads the controls once; a change lands in the next run, whole.
    {"ControlChangedBetweenRuns",
     96000.0,
     {{7, false, false, kParamB, 0.9f},
      {4096, false, false, kParamA, 0.1f},
      {7, false, false, kParamJ, 1.0f},
      {1, false, false, kParamB, 0.0f}}},
    // Used as they come, as setParameter stores them.
    {"ControlsOutsideTheRange",
     44100.0,
     {{4096, false, false, kParamE, 1.5f}, {7, false, false, kParamH, -0.25f}}},
    // A control connected to NULL keeps the value it had: first its default, then 0.8.
    {"NullConnectedControl",
     44100.0,
     {{7, false, false, kParamC, 0.0f, true},
      {7, false, false, kParamG, 0.8f},
      {4096, false, false, kParamG, 0.0f, true},
      {7}}},
    // The instantiation rate goes through the engine's rate rule: below the stable
    // range, above it, and no rate at all.
    {"RateBelowTheStableRange", 8000.0, {{4096}, {7}}},
    {"RateAboveTheStableRange", 4000000.0, {{4096}, {7}}},
    {"RateZero", 0.0, {{4096}, {7}}},
};

INSTANTIATE_TEST_SUITE_P(Runs, Lv2Scenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& test) { return std::string(test.param.name); });

// Two instances share nothing: interleaved runs with different controls each
// follow their own engine.
TEST(Lv2Instances, TwoInstancesKeepSeparateState) {
  Rig first(44100.0, 11);
  Rig second(48000.0, 12);
  for (int round = 0; round < 3; ++round) {
    const float r = static_cast<float>(round);
    Step a{round == 1 ? 4096u : 7u, false, false, kParamD, 0.2f * r};
    Step b{round == 2 ? 4096u : 1u, round == 1, false, kParamI, 1.0f - 0.3f * r};
    first.apply(a);
    second.apply(b);
    ASSERT_TRUE(first.run(a));
    ASSERT_TRUE(second.run(b));
  }
}

TEST(Lv2Descriptor, OneDescriptorUnderTheStableUri) {
  const LV2_Descriptor* d = library().descriptor(0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->URI, "urn:fenwright:marrowbox2");
  EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
  EXPECT_EQ(library().descriptor(1), nullptr);
}

}  // namespace
}  // namespace mb2::test
