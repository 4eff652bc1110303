// Block sizes and activation through each format's own entry points: a host that
// announces a huge block costs no more memory than the core's cap, a block longer
// than the cap still renders exactly, and switching a plug-in off and on again
// leaves its output as if it had run on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <new>
#include <string>
#include <vector>

#include "ClapPlugin.h"
#include "EffectProcessor.h"
#include "Plugin.h"
#include "Vst3HostObjects.h"
#include "Vst3Plugin.h"
#ifdef MB2_LV2_BINARY
#include "Lv2Plugin.h"
#endif

// Counts what this process allocates while a test asks it to; the plug-ins'
// allocations come here too, as their operator new is this one.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocated{0};

// Out of line, so the compiler pairs no malloc with a delete it can see.
[[gnu::noinline]] void* countedAllocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed))
    gAllocated.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void countedRelease(void* p) noexcept { std::free(p); }
}  // namespace

// Every plain form, so that whatever one form allocates another form frees.
void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { countedRelease(p); }
void operator delete[](void* p) noexcept { countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedRelease(p); }

namespace mb2::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr unsigned kSeed = 4242;
constexpr std::int32_t kHugeBlock = 1 << 23;
// Both scratch buffers at the cap, and room for the containers' own bookkeeping.
constexpr std::size_t kCapBytes =
    2 * static_cast<std::size_t>(kMaxPreparedFrames) * (sizeof(float) + sizeof(double)) + 4096;

template <typename Call>
std::size_t bytesAllocatedBy(Call&& call) {
  gAllocated = 0;
  gCounting = true;
  call();
  gCounting = false;
  return gAllocated;
}

std::vector<double> noise(std::size_t frames, std::uint32_t seed) {
  std::vector<double> out(frames);
  std::uint32_t s = seed | 1u;
  for (double& x : out) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    x = (static_cast<double>(s >> 8) / 8388608.0 - 1.0) * 1.2;
  }
  return out;
}

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

TEST(BlockSize, TheCoreCapsItsScratch) {
  EffectProcessor processor;
  const std::size_t bytes = bytesAllocatedBy([&] { processor.prepare(kRate, INT32_MAX); });
  EXPECT_EQ(processor.preparedFrames(), kMaxPreparedFrames);
  EXPECT_LE(bytes, kCapBytes);
}

// A Windows DLL allocates through its own C++ runtime, which this program's
// operator new does not see; there the core's own test above stands for it.
#if defined(_WIN32)
#define MB2_SKIP_UNLESS_PLUGIN_ALLOCATIONS_SEEN() \
  GTEST_SKIP() << "the DLL's allocations are not seen here"
#else
#define MB2_SKIP_UNLESS_PLUGIN_ALLOCATIONS_SEEN() (void)0
#endif

TEST(BlockSize, AHugeVst3BlockCostsNoMoreThanTheCap) {
  MB2_SKIP_UNLESS_PLUGIN_ALLOCATIONS_SEEN();
  host::Vst3Plugin plugin(MB2_VST3_BUNDLE);
  ProcessSetup setup{kRealtime, kSample64, kHugeBlock, kRate};
  const std::size_t bytes =
      bytesAllocatedBy([&] { ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk); });
  // The scratch at the cap, counted here: the plug-in's allocations are seen.
  EXPECT_GE(bytes, kCapBytes - 4096);
  EXPECT_LE(bytes, kCapBytes);
}

#ifdef MB2_CLAP_PATH
TEST(BlockSize, AHugeClapBlockCostsNoMoreThanTheCap) {
  MB2_SKIP_UNLESS_PLUGIN_ALLOCATIONS_SEEN();
  auto library = std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH);
  host::ClapInstance effect(library);
  const std::size_t bytes = bytesAllocatedBy([&] { effect.activate(kRate, 1, kHugeBlock); });
  EXPECT_GE(bytes, kCapBytes - 4096);
  EXPECT_LE(bytes, kCapBytes);
}
#endif

// A bypassed block three times the cap goes through the engine in pieces: the
// input comes out, and the engine's state after it is the one an engine that ran
// the whole block in one call has.
TEST(BlockSize, ABypassedBlockLongerThanTheCapRunsInPieces) {
  constexpr std::int32_t kLong = 3 * kMaxPreparedFrames + 17;
  const std::vector<double> in = noise(kLong, 7);
  std::vector<double> inRight = noise(kLong, 8);
  const double* input[2] = {in.data(), inRight.data()};

  std::srand(kSeed);
  EffectProcessor processor;
  processor.prepare(kRate, kHugeBlock);
  processor.setParameter(kBypassParameterId, 1.0);
  std::vector<double> outLeft(kLong), outRight(kLong);
  double* output[2] = {outLeft.data(), outRight.data()};
  processor.process(input, output, kLong, kNoChanges);
  EXPECT_EQ(std::memcmp(outLeft.data(), in.data(), kLong * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(outRight.data(), inRight.data(), kLong * sizeof(double)), 0);

  std::srand(kSeed);
  StereoEngine engine;
  std::vector<double> sinkLeft(kLong), sinkRight(kLong);
  double* sink[2] = {sinkLeft.data(), sinkRight.data()};
  processDoubleBlock(engine, kRate, input, sink, kLong);

  // Unbypassed, both go on from the same state.
  processor.setParameter(kBypassParameterId, 0.0);
  processor.process(input, output, 512, kNoChanges);
  processDoubleBlock(engine, kRate, input, sink, 512);
  EXPECT_EQ(std::memcmp(outLeft.data(), sinkLeft.data(), 512 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(outRight.data(), sinkRight.data(), 512 * sizeof(double)), 0);
}

// Activation -------------------------------------------------------------------

struct PluginFile {
  const char* name;
  const char* path;
};

const PluginFile kPluginFiles[] = {
    {"VST24", MB2_VST_PATH},
    {"VST3", MB2_VST3_BUNDLE},
#ifdef MB2_CLAP_PATH
    {"CLAP", MB2_CLAP_PATH},
#endif
};

void PrintTo(const PluginFile& c, std::ostream* os) { *os << c.name; }

class Activation : public ::testing::TestWithParam<PluginFile> {};

std::unique_ptr<host::Plugin> openSeeded(const char* path) {
  std::srand(kSeed);
  std::unique_ptr<host::Plugin> plugin = host::openPlugin(path);
  plugin->setSampleRate(static_cast<float>(kRate));
  plugin->setBlockSize(512);
  plugin->setMainsOn(true);
  return plugin;
}

template <typename Sample>
std::vector<Sample> render(host::Plugin& plugin, int blocks, int offset, bool toggleHalfway) {
  constexpr int kBlock = 512;
  const std::vector<double> source = noise(static_cast<std::size_t>(blocks) * kBlock * 2, 11);
  std::vector<Sample> out;
  for (int b = 0; b < blocks; ++b) {
    if (toggleHalfway && b == blocks / 2) {
      plugin.setMainsOn(false);
      plugin.setMainsOn(true);
    }
    std::vector<Sample> left(kBlock), right(kBlock);
    for (int n = 0; n < kBlock; ++n) {
      left[n] = static_cast<Sample>(source[2 * ((b + offset) * kBlock + n) % source.size()]);
      right[n] = static_cast<Sample>(source[(2 * ((b + offset) * kBlock + n) + 1) % source.size()]);
    }
    Sample* channels[2] = {left.data(), right.data()};
    if constexpr (sizeof(Sample) == sizeof(double))
      plugin.processDouble(channels, channels, kBlock);
    else
      plugin.processFloat(channels, channels, kBlock);
    out.insert(out.end(), left.begin(), left.end());
    out.insert(out.end(), right.begin(), right.end());
  }
  return out;
}

TEST_P(Activation, OffAndOnAgainKeepsTheOutputExact) {
  for (bool useDouble : {false, true}) {
    SCOPED_TRACE(useDouble ? "double" : "float");
    auto steady = openSeeded(GetParam().path);
    auto toggled = openSeeded(GetParam().path);
    if (useDouble)
      EXPECT_TRUE(
          sameBits(render<double>(*steady, 6, 0, false), render<double>(*toggled, 6, 0, true)));
    else
      EXPECT_TRUE(
          sameBits(render<float>(*steady, 6, 0, false), render<float>(*toggled, 6, 0, true)));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Activation, ::testing::ValuesIn(kPluginFiles),
                         [](const auto& test) { return std::string(test.param.name); });

#ifdef MB2_LV2_BINARY
TEST(Activation, Lv2DeactivateAndActivateKeepTheOutputExact) {
  Lv2Library library(MB2_LV2_BINARY);
  std::vector<std::vector<float>> outputs;
  for (bool toggle : {false, true}) {
    std::srand(kSeed);
    Lv2Instance instance(library, kRate, MB2_LV2_BUNDLE);
    const std::vector<double> source = noise(4096, 5);
    std::vector<float> inL(512), inR(512), outL(512), outR(512), all;
    float control = 0.5f;
    instance.connect(0, inL.data());
    instance.connect(1, inR.data());
    instance.connect(2, outL.data());
    instance.connect(3, outR.data());
    for (std::uint32_t port = 4; port < 14; ++port) instance.connect(port, &control);
    instance.activate();
    for (int b = 0; b < 6; ++b) {
      if (toggle && b == 3) {
        instance.deactivate();
        instance.activate();
      }
      for (int n = 0; n < 512; ++n) {
        inL[n] = static_cast<float>(source[(b * 512 + n) % 4096]);
        inR[n] = static_cast<float>(source[(b * 512 + n + 7) % 4096]);
      }
      instance.run(512);
      all.insert(all.end(), outL.begin(), outL.end());
      all.insert(all.end(), outR.begin(), outR.end());
    }
    instance.deactivate();
    outputs.push_back(all);
  }
  EXPECT_TRUE(sameBits(outputs[0], outputs[1]));
}
#endif

}  // namespace
}  // namespace mb2::test
