// The plug-in, loaded as a host loads it: one thread processes blocks while
// others set parameters, save and restore chunks, rename the program and read
// display texts. Meant for the ThreadSanitizer build (label "race").
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"

namespace mb2::test {
namespace {

TEST(VstRace, HostThreadsAgainstTheAudioThread) {
  auto library = std::make_shared<host::Vst2Library>(MB2_PLUGIN_PATH);
  host::Vst2Effect effect(library);
  effect.open();
  effect.setBlockSize(256);
  effect.setMainsOn(true);
  AEffect* e = effect.effect();
  std::atomic<bool> finite{true};
  std::atomic<bool> textsTerminated{true};

  std::vector<float> fl(256), fr(256);
  std::vector<double> dl(256), dr(256);
  auto audio = [&](long i) {
    bool ok = true;
    for (int n = 0; n < 256; ++n) {
      const double x = 0.6 * std::sin(0.02 * static_cast<double>(i * 256 + n));
      fl[n] = fr[n] = static_cast<float>(x);
      dl[n] = dr[n] = x;
    }
    if (i % 2 == 0) {
      float* io[2] = {fl.data(), fr.data()};
      e->processReplacing(e, io, io, 256);
      for (int n = 0; n < 256; ++n) ok = ok && std::isfinite(fl[n]) && std::isfinite(fr[n]);
    } else {
      double* io[2] = {dl.data(), dr.data()};
      e->processDoubleReplacing(e, io, io, 256);
      for (int n = 0; n < 256; ++n) ok = ok && std::isfinite(dl[n]) && std::isfinite(dr[n]);
    }
    if (!ok) finite = false;
  };

  float lastSet[10] = {};
  float lastRestored[10] = {};
  std::mt19937 rngParams(1), rngChunks(2), rngNames(3), rngTexts(4);
  std::vector<std::function<void(long)>> writers = {
      [&](long) {  // automation
        std::uniform_int_distribution<int> index(0, 9);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const int i = index(rngParams);
        const float v = value(rngParams);
        e->setParameter(e, i, v);
        lastSet[i] = v;
      },
      [&](long) {  // save, then restore a new in-range state
        void* data = nullptr;
        const auto size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
        if (size != 40 || !data) finite = false;
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        float chunk[10];
        for (float& v : chunk) v = value(rngChunks);
        e->dispatcher(e, effSetChunk, 0, 40, chunk, 0.0f);
        std::memcpy(lastRestored, chunk, sizeof chunk);
      },
      [&](long i) {  // rename, read back
        std::string name(static_cast<std::size_t>(rngNames() % 31),
                         static_cast<char>('a' + i % 26));
        e->dispatcher(e, effSetProgramName, 0, 0, name.data(), 0.0f);
        char back[64];
        std::memset(back, 0x5A, sizeof back);
        e->dispatcher(e, effGetProgramName, 0, 0, back, 0.0f);
        if (!std::memchr(back, '\0', kVstMaxProgNameLen + 1)) textsTerminated = false;
      },
      [&](long) {  // display texts
        char text[64];
        std::memset(text, 0x5A, sizeof text);
        e->dispatcher(e, effGetParamDisplay, static_cast<VstInt32>(rngTexts() % 10), 0, text, 0.0f);
        if (!std::memchr(text, '\0', kVstMaxParamStrLen + 1)) textsTerminated = false;
      },
  };

  EXPECT_GT(runStress(audio, writers), 0);
  EXPECT_TRUE(finite.load());
  EXPECT_TRUE(textsTerminated.load());
  // Each parameter holds the last value one of the two writers left in it, and a
  // saved chunk holds exactly those values.
  float now[10];
  for (int i = 0; i < 10; ++i) {
    now[i] = effect.parameter(i);
    EXPECT_TRUE(now[i] == lastSet[i] || now[i] == lastRestored[i]) << i;
  }
  const auto saved = effect.chunk();
  ASSERT_EQ(saved.size(), 40u);
  EXPECT_EQ(std::memcmp(saved.data(), now, 40), 0);
}

}  // namespace
}  // namespace mb2::test
