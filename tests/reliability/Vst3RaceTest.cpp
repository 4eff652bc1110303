// The VST 3 plug-in, loaded from its bundle: the audio thread processes blocks
// with parameter points and bypass while the host's UI thread saves and loads
// states into the processor and the controller, as hosts may at any time. Meant
// for the ThreadSanitizer build (label "race").
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "StressSupport.h"
#include "EffectProcessor.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"

namespace mb2::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Two threads share one plug-in instance: the audio lambda calls process while the ui lambda calls
// setState, setComponentState and getState. Either one reports failure through the atomic flag,
// which is checked after both have been joined.
TEST(Vst3Race, TheUiThreadAgainstTheAudioThread) {
  host::Vst3Effect plugin(MB2_VST3_BUNDLE);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  // The VST 3 call order matters: the setup is given while the component is inactive, then it is
  // activated, then processing starts.
  ASSERT_EQ(plugin.processor().setupProcessing(setup), kResultOk);
  ASSERT_EQ(plugin.component().setActive(true), kResultOk);
  ASSERT_EQ(plugin.processor().setProcessing(true), kResultOk);
  std::atomic<bool> ok{true};

  std::vector<float> l(256), r(256);
  // Filled before the threads start and reused by every third block. Bypass goes on at frame 100
  // and off at 200, so both switches fall inside one 256-frame block.
  host::vst3::ParameterChanges changes;
  changes.add(kParamB, 17, 0.3);
  changes.add(kBypassParameterId, 100, 1.0);
  changes.add(kBypassParameterId, 200, 0.0);
  auto audio = [&](long i) {
    // Refilled for each block because processing is in place and overwrites the input. The phase
    // runs on across blocks: block 1 starts at sample 256.
    for (int n = 0; n < 256; ++n)
      l[n] = r[n] = static_cast<float>(0.6 * std::sin(0.02 * static_cast<double>(i * 256 + n)));
    float* io[2] = {l.data(), r.data()};
    AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = io;
    ProcessData data{};
    data.numSamples = 256;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = i % 3 == 0 ? &changes : nullptr;
    bool fine = plugin.processor().process(data) == kResultOk;
    for (int n = 0; n < 256; ++n) fine = fine && std::isfinite(l[n]) && std::isfinite(r[n]);
    if (!fine) ok = false;
  };

  // Used by the ui thread alone, so it needs no lock.
  std::mt19937 rng(1);
  auto ui = [&](long i) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<unsigned char> state(kChunkBytes);
    for (int p = 0; p < kNumParameters; ++p) {
      const float v = value(rng);
      // Each value takes four bytes, so parameter 3 starts at byte 12.
      std::memcpy(state.data() + 4 * p, &v, 4);
    }
    // Odd iterations append the bypass marker and even ones send the bare chunk, so both lengths
    // must be accepted.
    if (i % 2 == 1) state.insert(state.end(), kBypassMarker.begin(), kBypassMarker.end());
    host::vst3::MemoryStream stream(state);
    if (plugin.component().setState(&stream) != kResultOk) ok = false;
    // The processor has read from the stream, so it goes back to the start for the controller to
    // get the same bytes.
    stream.rewind();
    if (plugin.controller().setComponentState(&stream) != kResultOk) ok = false;
    host::vst3::MemoryStream saved;
    // A minimum rather than an exact size, since a marker may follow the chunk.
    if (plugin.component().getState(&saved) != kResultOk || saved.bytes().size() < kChunkBytes)
      ok = false;
  };

  const long blocks = runStress(audio, {ui});
  EXPECT_GT(blocks, 0);
  EXPECT_TRUE(ok.load());
  // Shut down in the reverse of the starting order, once runStress has joined both threads.
  plugin.processor().setProcessing(false);
  plugin.component().setActive(false);
}

}  // namespace
}  // namespace mb2::test
