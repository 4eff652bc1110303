// Saved state through the plug-in file: the VST 2.4 chunk byte for byte, streams
// that move one byte at a time, bad states refused without a change, and the
// converter a host uses when it swaps the VST 2.4 effect for this one.
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ClapTestSupport.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"

namespace mb2::test {
namespace {

using host::ClapInstance;
using host::ClapParameterEvent;

// The index is the parameter id. 0.0 and 1.0 are the ends of the range, and values such as 0.7 and
// 0.3333333 have no exact float form, so a difference in rounding between the two plug-ins shows
// up in the saved bytes.
constexpr double kSettings[kNumParameters] = {0.0, 1.0, 0.125, 0.7, 0.3333333,
                                              0.5, 0.9, 0.01,  0.6, 0.25};

// Covers the ten controls only. Bypass is not among them, so a test that wants it on appends its
// own kBypassId event.
std::vector<ClapParameterEvent> settingsEvents() {
  std::vector<ClapParameterEvent> events;
  for (clap_id id = 0; id < kNumParameters; ++id) events.push_back({0, id, kSettings[id]});
  return events;
}

std::shared_ptr<const host::Vst2Library> vst24Library() {
  static const auto library = std::make_shared<const host::Vst2Library>(MB2_VST_PATH);
  return library;
}

// The VST 2.4 effect with the same settings, as a host drives it.
std::unique_ptr<host::Vst2Effect> vst24Effect() {
  auto effect = std::make_unique<host::Vst2Effect>(vst24Library());
  effect->open();
  for (int i = 0; i < kNumParameters; ++i)
    effect->setParameter(i, static_cast<float>(kSettings[i]));
  return effect;
}

// The array comes in by reference so that sizeof gives all ten floats, 40 bytes; a pointer
// parameter would give only the size of a pointer. The floats keep the machine's own byte order.
std::vector<unsigned char> bytesOf(const float (&values)[kNumParameters]) {
  std::vector<unsigned char> bytes(sizeof values);
  std::memcpy(bytes.data(), values, sizeof values);
  return bytes;
}

TEST(ClapState, SavesTheVst24ChunkAndRestoresEveryValue) {
  ClapInstance effect(clapLibrary());
  effect.flush(settingsEvents());
  // 23 is no multiple of four, so a 40-byte state moved at most 23 bytes at a time is cut inside
  // the sixth float. The load below uses 17, which cuts inside the fifth, so neither side may
  // count on whole values per call.
  const std::vector<unsigned char> saved = effect.saveState(23);
  EXPECT_EQ(saved, vst24Effect()->chunk());
  EXPECT_EQ(effect.saveState(), saved);  // the same bytes every time

  ClapInstance restored(clapLibrary());
  ASSERT_TRUE(restored.loadState(saved, 17));
  // A successful load must tell the host exactly once to read the values again.
  EXPECT_EQ(restored.valueRescans(), 1);
  for (clap_id id = 0; id <= kBypassId; ++id)
    EXPECT_EQ(restored.parameter(id), effect.parameter(id)) << id;
}

// Streams that move one byte per call, and bypass, which a VST 2.4 chunk cannot
// hold, in a tagged state of its own.
TEST(ClapState, OneByteStreamsCarryBypass) {
  ClapInstance effect(clapLibrary());
  auto events = settingsEvents();
  events.push_back({0, kBypassId, 1.0});
  effect.flush(events);
  const std::vector<unsigned char> saved = effect.saveState(1);
  // Ten floats take 40 bytes and the tag that carries bypass takes 8, so 48 in all.
  ASSERT_EQ(saved.size(), sizeof(float) * kNumParameters + 8);

  ClapInstance restored(clapLibrary());
  ASSERT_TRUE(restored.loadState(saved, 1));
  for (clap_id id = 0; id <= kBypassId; ++id)
    EXPECT_EQ(restored.parameter(id), effect.parameter(id)) << id;

  // A plain chunk turns bypass off again.
  ASSERT_TRUE(restored.loadState(vst24Effect()->chunk(), 1));
  // The load before left bypass at 1.0, so a loader that merely skipped the missing tag would fail
  // here.
  EXPECT_EQ(restored.parameter(kBypassId), 0.0);
}

TEST(ClapState, BadStatesAreRefusedAndChangeNothing) {
  ClapInstance effect(clapLibrary());
  auto events = settingsEvents();
  events.push_back({0, kBypassId, 1.0});
  effect.flush(events);
  const std::vector<unsigned char> before = effect.saveState();
  std::array<float, kNumParameters> good;
  good.fill(0.5f);
  for (const BadState& bad : badStates(good)) {
    EXPECT_FALSE(effect.loadState(bad.bytes, 7)) << bad.why;
    EXPECT_EQ(effect.saveState(), before) << bad.why;
  }
  EXPECT_EQ(effect.valueRescans(), 0);
}

// A finite value outside the range is clamped, as the VST 2.4 effect does.
TEST(ClapState, ValuesOutsideTheRangeAreClamped) {
  ClapInstance effect(clapLibrary());
  float values[kNumParameters] = {1.5f, -2.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  ASSERT_TRUE(effect.loadState(bytesOf(values)));
  EXPECT_EQ(effect.parameter(0), 1.0);
  EXPECT_EQ(effect.parameter(1), 0.0);
}

// A stream that fails part way: nothing is applied.
TEST(ClapState, AReadErrorChangesNothing) {
  ClapInstance effect(clapLibrary());
  const auto* state = static_cast<const clap_plugin_state_t*>(
      effect.plugin().get_extension(&effect.plugin(), CLAP_EXT_STATE));
  int calls = 0;
  // The lambda captures nothing, so it converts to the C function pointer, and the call count
  // travels through ctx. The first call delivers one whole float and each later one reports an
  // error.
  clap_istream_t failing{&calls, [](const clap_istream_t* s, void* data, std::uint64_t) {
                           int& n = *static_cast<int*>(s->ctx);
                           if (n++ > 0) return std::int64_t{-1};
                           std::memset(data, 0, 4);  // a first value of 0.0
                           return std::int64_t{4};
                         }};
  EXPECT_FALSE(state->load(&effect.plugin(), &failing));
  // The stream did deliver 0.0 for this parameter, so a loader that applied values as they arrived
  // would show 0.0 instead of the initial 0.5.
  EXPECT_EQ(effect.parameter(0), 0.5);
  // Accepts no bytes at all. The save has to give up and report failure, not retry for ever.
  clap_ostream_t refusing{
      nullptr, [](const clap_ostream_t*, const void*, std::uint64_t) { return std::int64_t{0}; }};
  EXPECT_FALSE(state->save(&effect.plugin(), &refusing));
}

// The display is the VST 2.4 effect's own, for every control.
TEST(ClapState, TextsMatchTheVst24Display) {
  ClapInstance effect(clapLibrary());
  auto vst = vst24Effect();
  for (int id = 0; id < kNumParameters; ++id)
    EXPECT_EQ(effect.valueToText(static_cast<clap_id>(id), kSettings[id]),
              vst->parameterDisplay(id))
        << id;
}

// The converter factory: found through the entry, it takes the VST 2.4 effect's
// chunk over unchanged and refuses anything else.
TEST(ClapState, ConverterCarriesVst24StateOver) {
  const clap_plugin_entry_t& entry = clapLibrary()->entry();
  const auto* factory = static_cast<const clap_plugin_state_converter_factory_t*>(
      entry.get_factory(CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID));
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->count(factory), 1u);
  EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
  const clap_plugin_state_converter_descriptor_t* d = factory->get_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->src_plugin_id.abi, "vst2");
  auto vst = vst24Effect();
  EXPECT_EQ(std::stoll(d->src_plugin_id.id), vst->uniqueId());
  EXPECT_STREQ(d->dst_plugin_id.abi, "clap");
  EXPECT_STREQ(d->dst_plugin_id.id, clapLibrary()->descriptor().id);
  EXPECT_EQ(factory->create(factory, "com.fenwright.other"), nullptr);

  clap_plugin_state_converter_t* converter = factory->create(factory, d->id);
  ASSERT_NE(converter, nullptr);
  auto convert = [&](const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    struct Io {
      const std::vector<unsigned char>* in;
      std::size_t at;
      std::vector<unsigned char>* out;
    } io{&in, 0, &out};
    clap_istream_t src{&io, [](const clap_istream_t* s, void* data, std::uint64_t) {
                         auto& p = *static_cast<Io*>(s->ctx);
                         if (p.at == p.in->size()) return std::int64_t{0};
                         std::memcpy(data, p.in->data() + p.at++, 1);  // a byte at a time
                         return std::int64_t{1};
                       }};
    clap_ostream_t dst{&io, [](const clap_ostream_t* s, const void* data, std::uint64_t size) {
                         auto& p = *static_cast<Io*>(s->ctx);
                         const auto* b = static_cast<const unsigned char*>(data);
                         p.out->insert(p.out->end(), b, b + std::min<std::uint64_t>(size, 3));
                         return static_cast<std::int64_t>(std::min<std::uint64_t>(size, 3));
                       }};
    char error[64] = {};
    const bool ok = converter->convert_state(converter, &src, &dst, error, sizeof error);
    EXPECT_EQ(ok, error[0] == '\0') << error;
    return ok;
  };
  const std::vector<unsigned char> chunk = vst->chunk();
  std::vector<unsigned char> converted;
  ASSERT_TRUE(convert(chunk, converted));
  EXPECT_EQ(converted, chunk);
  ClapInstance effect(clapLibrary());
  ASSERT_TRUE(effect.loadState(converted));
  for (int id = 0; id < kNumParameters; ++id)
    EXPECT_EQ(effect.parameter(static_cast<clap_id>(id)), static_cast<double>(vst->parameter(id)));

  std::array<float, kNumParameters> good;
  good.fill(0.5f);
  for (const BadState& bad : badStates(good)) {
    std::vector<unsigned char> out;
    EXPECT_FALSE(convert(bad.bytes, out)) << bad.why;
  }

  clap_id id = 0;
  double value = 0.0;
  EXPECT_TRUE(converter->convert_normalized_value(converter, 7, 0.3, &id, &value));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(value, 0.3);
  EXPECT_TRUE(converter->convert_plain_value(converter, 9, 1.0, &id, &value));
  EXPECT_EQ(id, 9u);
  EXPECT_FALSE(converter->convert_plain_value(converter, 10, 1.0, &id, &value));
  converter->destroy(converter);
}

}  // namespace
}  // namespace mb2::test
