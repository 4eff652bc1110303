// The CLAP plug-in, loaded as a host loads it: one thread processes blocks with
// parameter events while the main thread's calls that CLAP allows at the same
// time run on others: saving and loading state, reading values and their texts.
// Meant for the ThreadSanitizer build (label "race").
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StressSupport.h"
#include "ClapInstance.h"

namespace mb2::test {
namespace {

TEST(ClapRace, MainThreadCallsAgainstTheAudioThread) {
  auto library = std::make_shared<host::ClapLibrary>(MB2_CLAP_PATH);
  host::ClapInstance effect(library);
  effect.activate(48000.0, 1, 256);
  std::atomic<bool> ok{true};

  std::vector<float> fl(256), fr(256);
  std::vector<double> dl(256), dr(256);
  std::mt19937 rngEvents(1), rngStates(2), rngReads(3);
  auto audio = [&](long i) {
    std::uniform_real_distribution<double> value(0.0, 1.0);
    const host::ClapParameterEvent events[] = {
        {0, static_cast<clap_id>(i % 10), value(rngEvents)},
        {100, 10, i % 3 == 0 ? 1.0 : 0.0},
        {200, static_cast<clap_id>((i + 5) % 10), value(rngEvents)}};
    for (int n = 0; n < 256; ++n) {
      const double x = 0.6 * std::sin(0.02 * static_cast<double>(i * 256 + n));
      fl[n] = fr[n] = static_cast<float>(x);
      dl[n] = dr[n] = x;
    }
    bool finite = true;
    if (i % 2 == 0) {
      float* io[2] = {fl.data(), fr.data()};
      effect.processFloat(io, io, 256, events);
      for (int n = 0; n < 256; ++n) finite = finite && std::isfinite(fl[n]) && std::isfinite(fr[n]);
    } else {
      double* io[2] = {dl.data(), dr.data()};
      effect.processDouble(io, io, 256, events);
      for (int n = 0; n < 256; ++n) finite = finite && std::isfinite(dl[n]) && std::isfinite(dr[n]);
    }
    if (!finite) ok = false;
  };

  std::vector<std::function<void(long)>> writers = {
      [&](long i) {  // save, then load a new state, bypassed every other time
        const std::vector<unsigned char> saved = effect.saveState(7);
        if (saved.size() != 40 && saved.size() != 48) ok = false;
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::vector<unsigned char> state(40);
        for (std::size_t k = 0; k < 40; k += 4) {
          const float v = value(rngStates);
          std::memcpy(state.data() + k, &v, 4);
        }
        if (i % 2 == 1) state.insert(state.end(), {'M', 'B', '2', 'b', 'y', 'p', 'a', 's'});
        if (!effect.loadState(state, 5)) ok = false;
      },
      [&](long) {  // values and their texts
        const auto id = static_cast<clap_id>(rngReads() % 11);
        const double v = effect.parameter(id);
        if (!(v >= 0.0 && v <= 1.0) || !effect.valueToText(id, v)) ok = false;
      },
  };

  EXPECT_GT(runStress(audio, writers), 0);
  EXPECT_TRUE(ok.load());
}

}  // namespace
}  // namespace mb2::test
