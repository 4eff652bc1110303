// The plug-in file as a host first meets it: the exported entry, its factories and
// the descriptor, one instance's whole life, and the interface's struct layouts
// on this build's target.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "ClapTestSupport.h"

namespace mb2::test {
namespace {

// Offsets of the three layout families: every 64-bit target; Win32 (8-aligned
// doubles); Linux i386 (4-aligned doubles in structs).
struct Family {
  // Initializers go by position: pick({56, 48, 44}) asks for 56 bytes on 64-bit targets, 48 on
  // 32-bit targets with 8-aligned doubles and 44 on i386.
  std::size_t v64, v32, i386;
};
constexpr bool kIs64 = sizeof(void*) == 8;
// Pointer size can't tell the two 32-bit families apart, so the alignment of a struct that holds a
// double decides: 4 means i386. A 32-bit target where it is 8 falls through to v32.
constexpr bool kIsI386 = !kIs64 && alignof(clap_event_param_value_t) == 4;
constexpr std::size_t pick(Family f) { return kIs64 ? f.v64 : kIsI386 ? f.i386 : f.v32; }
// For layouts where both 32-bit families agree: the one 32-bit number fills both fields. Where a
// double's alignment moves a member or changes the size, the three-value form is needed.
constexpr std::size_t pick(std::size_t v64, std::size_t v32) { return pick({v64, v32, v32}); }

static_assert(sizeof(clap_version_t) == 12);
// The version takes 12 bytes. On 64-bit, 4 bytes of padding bring the first pointer to 16, and
// init and deinit put get_factory at 32; with 4-byte pointers there is no gap, so 12 + 8 = 20.
static_assert(offsetof(clap_plugin_entry_t, get_factory) == pick(32, 20));
static_assert(sizeof(clap_plugin_entry_t) == pick(40, 24));
static_assert(offsetof(clap_plugin_descriptor_t, id) == pick(16, 12));
static_assert(offsetof(clap_plugin_descriptor_t, features) == pick(80, 44));
static_assert(sizeof(clap_plugin_descriptor_t) == pick(88, 48));
static_assert(offsetof(clap_plugin_t, init) == pick(16, 8));
static_assert(offsetof(clap_plugin_t, on_main_thread) == pick(88, 44));
static_assert(sizeof(clap_plugin_t) == pick(96, 48));
static_assert(offsetof(clap_host_t, host_data) == pick(16, 12));
static_assert(offsetof(clap_host_t, request_callback) == pick(80, 44));
static_assert(sizeof(clap_host_t) == pick(88, 48));
static_assert(offsetof(clap_process_t, frames_count) == 8);
static_assert(offsetof(clap_process_t, transport) == pick(16, 12));
static_assert(offsetof(clap_process_t, in_events) == pick(48, 32));
static_assert(sizeof(clap_process_t) == pick({64, 40, 40}));
static_assert(offsetof(clap_audio_buffer_t, channel_count) == pick(16, 8));
static_assert(offsetof(clap_audio_buffer_t, constant_mask) == pick(24, 16));
static_assert(sizeof(clap_audio_buffer_t) == pick({32, 24, 24}));
static_assert(sizeof(clap_event_header_t) == 16);
static_assert(offsetof(clap_event_param_value_t, cookie) == pick(24, 20));
static_assert(offsetof(clap_event_param_value_t, key) == pick(40, 32));
// Here all three families differ. The 16-bit key ends at 42 on 64-bit and at 34 on 32-bit, and the
// double goes to the next multiple of its alignment: 42 to 48, 34 to 40 with 8-aligned doubles, 34
// to 36 on i386. Adding its 8 bytes gives the sizes below.
static_assert(offsetof(clap_event_param_value_t, value) == pick({48, 40, 36}));
static_assert(sizeof(clap_event_param_value_t) == pick({56, 48, 44}));
static_assert(sizeof(clap_event_param_mod_t) == sizeof(clap_event_param_value_t));
static_assert(sizeof(clap_event_param_gesture_t) == 20);
static_assert(sizeof(clap_input_events_t) == pick(24, 12));
static_assert(sizeof(clap_output_events_t) == pick(16, 8));
static_assert(offsetof(clap_audio_port_info_t, flags) == 260);
static_assert(offsetof(clap_audio_port_info_t, port_type) == pick(272, 268));
static_assert(sizeof(clap_audio_port_info_t) == pick(288, 276));
static_assert(offsetof(clap_param_info_t, name) == pick(16, 12));
static_assert(offsetof(clap_param_info_t, module) == pick(272, 268));
// The 1024-byte module text ends at 272 + 1024 = 1296 on 64-bit and at 268 + 1024 = 1292 on
// 32-bit. i386 puts the double right there; 8-aligned doubles need padding up to 1296.
static_assert(offsetof(clap_param_info_t, min_value) == pick({1296, 1296, 1292}));
static_assert(offsetof(clap_param_info_t, default_value) == pick({1312, 1312, 1308}));
static_assert(sizeof(clap_param_info_t) == pick({1320, 1320, 1316}));
static_assert(sizeof(clap_plugin_params_t) == pick(48, 24));
static_assert(sizeof(clap_plugin_audio_ports_t) == pick(16, 8));
static_assert(sizeof(clap_plugin_state_t) == pick(16, 8));
static_assert(sizeof(clap_istream_t) == pick(16, 8));
static_assert(sizeof(clap_ostream_t) == pick(16, 8));
static_assert(sizeof(clap_plugin_factory_t) == pick(24, 12));

const clap_plugin_entry_t& entry() { return clapLibrary()->entry(); }

TEST(ClapEntry, VersionAndCountedInit) {
  const clap_plugin_entry_t& e = entry();
  EXPECT_EQ(e.clap_version.major, 1u);
  EXPECT_TRUE(clap_version_is_compatible(e.clap_version));
  // The library already holds one init; a second host in the process adds its own.
  ASSERT_TRUE(e.init(MB2_CLAP_PATH));
  // Gives back just the init made above. If deinit tore everything down at the first call instead
  // of counting, the lookup below would fail and other tests sharing the library would lose it
  // too.
  e.deinit();
  EXPECT_NE(e.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
}

TEST(ClapEntry, OnlyWholeFactoryIdsAreAnswered) {
  const clap_plugin_entry_t& e = entry();
  // Some of these extend or shorten a real id, so a lookup that compares just a prefix is caught.
  for (const char* id :
       {"clap.plugin-factory/2", "clap.plugin", "", "clap.preset-discovery-factory/2",
        "clap.plugin-invalidation-factory/1", "clap.plugin-state-converter-factory/1x", "x7f3e"})
    EXPECT_EQ(e.get_factory(id), nullptr) << id;
  EXPECT_EQ(e.get_factory(nullptr), nullptr);
}

TEST(ClapEntry, DescriptorNamesOneStereoEffect) {
  const clap_plugin_factory_t& factory = clapLibrary()->factory();
  ASSERT_EQ(factory.get_plugin_count(&factory), 1u);
  EXPECT_EQ(factory.get_plugin_descriptor(&factory, 1), nullptr);
  const clap_plugin_descriptor_t& d = *factory.get_plugin_descriptor(&factory, 0);
  EXPECT_TRUE(clap_version_is_compatible(d.clap_version));
  EXPECT_STREQ(d.id, "com.fenwright.marrowbox2");
  EXPECT_STREQ(d.name, "Marrowbox2");
  EXPECT_STREQ(d.vendor, "fenwright");
  EXPECT_STREQ(d.version, "1.0.0");
  for (const char* text : {d.url, d.manual_url, d.support_url, d.description})
    EXPECT_NE(text, nullptr);
  // A multiset leaves the order free but still fails on a feature listed twice, which a set would
  // hide.
  std::multiset<std::string> features;
  for (const char* const* f = d.features; *f != nullptr; ++f) features.insert(*f);
  EXPECT_EQ(features, (std::multiset<std::string>{"audio-effect", "distortion", "stereo"}));
}

TEST(ClapEntry, CreateNeedsTheExactId) {
  const clap_plugin_factory_t& factory = clapLibrary()->factory();
  // All four host callbacks are null, so create_plugin and destroy must manage without calling
  // back into the host; a call through one of them would crash the test.
  const clap_host_t host{CLAP_VERSION_INIT, nullptr, "test",  "",     "", "1",
                         nullptr,           nullptr, nullptr, nullptr};
  for (const char* id :
       {"com.fenwright.marrowbox2x1", "com.fenwright.marrowbox", "", "COM.FENWRIGHT.MARROWBOX2"})
    EXPECT_EQ(factory.create_plugin(&factory, &host, id), nullptr) << id;
  EXPECT_EQ(factory.create_plugin(&factory, &host, nullptr), nullptr);
  // Created but never initialized, an instance may still be destroyed.
  const clap_plugin_t* plugin = factory.create_plugin(&factory, &host, "com.fenwright.marrowbox2");
  ASSERT_NE(plugin, nullptr);
  plugin->destroy(plugin);
}

// The whole life of an instance, every function present; the sanitizer build
// shows that nothing outlives destroy.
TEST(ClapEntry, LifeCycleFromCreateToDestroy) {
  host::ClapInstance effect(clapLibrary());
  const clap_plugin_t& p = effect.plugin();
  // Compares addresses, not contents: an equal copy of the descriptor would fail.
  EXPECT_EQ(p.desc, &clapLibrary()->descriptor());
  for (const void* f :
       {(const void*)p.init, (const void*)p.destroy, (const void*)p.activate,
        (const void*)p.deactivate, (const void*)p.start_processing, (const void*)p.stop_processing,
        (const void*)p.reset, (const void*)p.process, (const void*)p.get_extension,
        (const void*)p.on_main_thread})
    EXPECT_NE(f, nullptr);
  p.on_main_thread(&p);
  for (const char* id :
       {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY, CLAP_EXT_TAIL})
    EXPECT_NE(p.get_extension(&p, id), nullptr) << id;
  for (const char* id : {"clap.render", "clap.note-ports", "clap.gui", "clap.params/2"})
    EXPECT_EQ(p.get_extension(&p, id), nullptr) << id;

  // The second round activates the same instance again at another rate, which CLAP allows only
  // after deactivate, so the call at the end of the body has to stay.
  for (double rate : {22050.0, 192000.0}) {
    effect.activate(rate, 1, 128);
    EXPECT_EQ(effect.latency(), 0u);
    // CLAP reads a tail of INT32_MAX or more as infinite, hence a lower bound rather than one
    // exact value.
    EXPECT_GE(effect.tail(), static_cast<std::uint32_t>(INT32_MAX));  // for ever
    StereoBuffer<float> audio(128);
    EXPECT_EQ(effect.processFloat(audio.data(), audio.data(), 128), CLAP_PROCESS_CONTINUE);
    effect.deactivate();
  }
}

TEST(ClapEntry, OneStereoInPlacePairWith64BitSupport) {
  host::ClapInstance effect(clapLibrary());
  const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
      effect.plugin().get_extension(&effect.plugin(), CLAP_EXT_AUDIO_PORTS));
  for (bool input : {true, false}) {
    ASSERT_EQ(ports->count(&effect.plugin(), input), 1u);
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(&effect.plugin(), 0, input, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, input ? "Input" : "Output");
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN |
                                                     CLAP_AUDIO_PORT_SUPPORTS_64BITS));
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    // Holds the id of the port on the other side that may share this port's buffers. Both ids are
    // 0, so one check serves input and output; CLAP_INVALID_ID would mean no pair.
    EXPECT_EQ(info.in_place_pair, 0u);
    EXPECT_FALSE(ports->get(&effect.plugin(), 1, input, &info));
  }
}

}  // namespace
}  // namespace mb2::test
