// The CLAP plug-in's audio-thread calls (process with events, reset, flush,
// start and stop), made through its file as a host makes them, make no heap or
// mutex call (RealtimeProbe), and in the RealtimeSanitizer build run inside their
// nonblocking mark.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "RealtimeProbe.h"
#include "ClapPlugin.h"

namespace mb2::test {
namespace {

// Events made before the probe is armed; the list hands them out without allocating.
struct FixedEvents {
  std::vector<clap_event_param_value_t> events;
  clap_input_events_t list{
      this,
      [](const clap_input_events_t* l) {
        return static_cast<std::uint32_t>(static_cast<const FixedEvents*>(l->ctx)->events.size());
      },
      [](const clap_input_events_t* l, std::uint32_t i) {
        return &static_cast<const FixedEvents*>(l->ctx)->events[i].header;
      }};
  void add(std::uint32_t time, clap_id id, double value) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    events.push_back(e);
  }
};

TEST(ClapRealtime, AudioThreadCallsMakeNoHeapOrMutexCall) {
  auto library = std::make_shared<host::ClapLibrary>(MB2_CLAP_PATH);
  host::ClapInstance effect(library);
  const clap_plugin_t& p = effect.plugin();
  const auto* params =
      static_cast<const clap_plugin_params_t*>(p.get_extension(&p, CLAP_EXT_PARAMS));
  const clap_output_events_t out{
      nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
  FixedEvents events;
  events.add(0, 2, 0.9);
  events.add(5, 10, 1.0);  // bypass on: the engine runs into scratch
  events.add(3000, 10, 0.0);
  events.add(4000, 7, 0.1);

  std::vector<float> fl(4096, 0.25f), fr(4096, -0.5f);
  std::vector<double> dl(4096, 1e-30), dr(4096, std::nan(""));
  float* f[2] = {fl.data(), fr.data()};
  double* d[2] = {dl.data(), dr.data()};
  clap_audio_buffer_t floatBuffer{f, nullptr, 2, 0, 0};
  clap_audio_buffer_t doubleBuffer{nullptr, d, 2, 0, 0};

  for (double rate : {44100.0, 8000.0, 768000.0}) {
    effect.activate(rate, 1, 4096);
    RealtimeProbe probe;
    ASSERT_TRUE(p.start_processing(&p));
    for (std::uint32_t frames : {1u, 17u, 4096u, 0u}) {
      for (clap_audio_buffer_t* buffer : {&floatBuffer, &doubleBuffer}) {
        clap_process_t call{-1, frames, nullptr, buffer, buffer, 1, 1, &events.list, &out};
        EXPECT_EQ(p.process(&p, &call), CLAP_PROCESS_CONTINUE);
      }
    }
    p.reset(&p);
    p.stop_processing(&p);
    params->flush(&p, &events.list, &out);
    const ProbeCounts c = probe.stop();
    if (RealtimeProbe::available()) {
      EXPECT_EQ(c.allocations, 0);
      EXPECT_EQ(c.frees, 0);
      EXPECT_EQ(c.locks, 0);
    }
    effect.deactivate();
  }
}

}  // namespace
}  // namespace mb2::test
