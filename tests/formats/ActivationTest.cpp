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

#include "ClapInstance.h"
#include "EffectProcessor.h"
#include "PluginTestSupport.h"
#include "Plugin.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"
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
  host::Vst3Effect plugin(MB2_VST3_BUNDLE);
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
  StereoBuffer<double> source = noiseBuffer<double>(kLong, 7);
  const std::vector<double>& in = source.channel[0];
  const std::vector<double>& inRight = source.channel[1];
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

// The same through the VST 3 and CLAP shells, announced a huge block: a block
// three times the cap, bypassed for most of it, equals the core's.
template <typename Process>
void checkLongBlock(Process&& process) {
  constexpr std::int32_t kLong = 3 * kMaxPreparedFrames + 17;
  StereoBuffer<double> input = noiseBuffer<double>(kLong, 9);
  StereoBuffer<double> out(kLong), expected(kLong);
  const std::vector<ParameterChange> changes = {{5, kBypassParameterId, 1.0f},
                                                {kLong - 100, kBypassParameterId, 0.0f}};
  process(input, out, changes);
  std::srand(kSeed);
  EffectProcessor core;
  core.prepare(kRate, kHugeBlock);
  std::size_t next = 0;
  core.process(input.data(), expected.data(), kLong, [&](ParameterChange& change) {
    if (next == changes.size()) return false;
    change = changes[next++];
    return true;
  });
  EXPECT_TRUE(out.sameBits(expected));
}

TEST(BlockSize, ABlockLongerThanTheCapThroughVst3EqualsTheCore) {
  checkLongBlock([](StereoBuffer<double>& in, StereoBuffer<double>& out,
                    const std::vector<ParameterChange>& changes) {
    std::srand(kSeed);
    host::Vst3Effect plugin(MB2_VST3_BUNDLE);
    ProcessSetup setup{kRealtime, kSample64, kHugeBlock, kRate};
    ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk);
    ASSERT_EQ(plugin.component().setActive(true), kResultOk);
    host::vst3::ParameterChanges queues;
    for (const ParameterChange& c : changes)
      queues.add(static_cast<ParamID>(c.id), c.frame, c.value);
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers64 = const_cast<double**>(in.data());
    outBus.channelBuffers64 = const_cast<double**>(out.data());
    ProcessData data{};
    data.symbolicSampleSize = kSample64;
    data.numSamples = static_cast<int32>(in.frames());
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &queues;
    EXPECT_EQ(plugin.processor().process(data), kResultOk);
  });
}

#ifdef MB2_CLAP_PATH
TEST(BlockSize, ABlockLongerThanTheCapThroughClapEqualsTheCore) {
  checkLongBlock([](StereoBuffer<double>& in, StereoBuffer<double>& out,
                    const std::vector<ParameterChange>& changes) {
    std::srand(kSeed);
    host::ClapInstance effect(std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH));
    effect.activate(kRate, 1, kHugeBlock);
    std::vector<host::ClapParameterEvent> events;
    for (const ParameterChange& c : changes)
      events.push_back({static_cast<std::uint32_t>(c.frame), static_cast<clap_id>(c.id), c.value});
    EXPECT_EQ(effect.processDouble(in.data(), out.data(), static_cast<std::uint32_t>(in.frames()),
                                   events),
              CLAP_PROCESS_CONTINUE);
  });
}
#endif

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
std::vector<Sample> render(host::Plugin& plugin, int blocks, bool toggleHalfway) {
  constexpr int kBlock = 512;
  std::vector<Sample> out;
  for (int b = 0; b < blocks; ++b) {
    if (toggleHalfway && b == blocks / 2) {
      plugin.setMainsOn(false);
      plugin.setMainsOn(true);
    }
    StereoBuffer<Sample> block = noiseBuffer<Sample>(kBlock, 11u + static_cast<unsigned>(b));
    if constexpr (sizeof(Sample) == sizeof(double))
      plugin.processDouble(block.data(), block.data(), kBlock);
    else
      plugin.processFloat(block.data(), block.data(), kBlock);
    for (const auto& channel : block.channel) out.insert(out.end(), channel.begin(), channel.end());
  }
  return out;
}

TEST_P(Activation, OffAndOnAgainKeepsTheOutputExact) {
  for (bool useDouble : {false, true}) {
    SCOPED_TRACE(useDouble ? "double" : "float");
    auto steady = openSeeded(GetParam().path);
    auto toggled = openSeeded(GetParam().path);
    if (useDouble)
      EXPECT_TRUE(sameBits(render<double>(*steady, 6, false), render<double>(*toggled, 6, true)));
    else
      EXPECT_TRUE(sameBits(render<float>(*steady, 6, false), render<float>(*toggled, 6, true)));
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
    StereoBuffer<float> in(512), out(512);
    std::vector<float> all;
    float control = 0.5f;
    for (std::uint32_t c = 0; c < 2; ++c) {
      instance.connect(c, in.channel[c].data());
      instance.connect(c + 2, out.channel[c].data());
    }
    for (std::uint32_t port = 4; port < 14; ++port) instance.connect(port, &control);
    instance.activate();
    for (int b = 0; b < 6; ++b) {
      if (toggle && b == 3) {
        instance.deactivate();
        instance.activate();
      }
      const StereoBuffer<float> block = noiseBuffer<float>(512, 5u + static_cast<unsigned>(b));
      in.channel = block.channel;  // the ports keep pointing at in's memory
      instance.run(512);
      for (const auto& channel : out.channel) all.insert(all.end(), channel.begin(), channel.end());
    }
    instance.deactivate();
    outputs.push_back(all);
  }
  EXPECT_TRUE(sameBits(outputs[0], outputs[1]));
}
#endif

}  // namespace
}  // namespace mb2::test
