// One sequence through every format's own entry points, each output bit-identical
// to the plug-in core's: changes at frame 0, inside a block, at its last frame and
// past its end; bypass switched on and off inside a block; a state saved, the
// values changed and the state loaded again; and a reset. A format without
// sample-accurate changes (VST 2.4's setParameter, LV2's control ports) gets its
// block cut at each change, as its hosts do; what a format lacks (bypass, state,
// reset) is left out of its sequence and of the core's alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "ClapInstance.h"
#include "EffectProcessor.h"
#include "Plugin.h"
#include "PluginTestSupport.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"
#ifdef MB2_LV2_BINARY
#include "Lv2Plugin.h"
#endif
#if MB2_HAVE_AU
#include "AuHost.h"
#include "KernelReference.h"
#endif

namespace mb2::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
// kSequence's literal frames 255 and 300 are written for this length: 255 is the last frame of a
// block and 300 lies past its end. A different length needs those numbers changed with it.
constexpr std::int32_t kBlock = 256;
constexpr unsigned kSeed = 777;

// One step of the sequence: a block with its changes, or, between blocks, a
// state saved, a state loaded again, or a reset.
struct Step {
  // Only kBlockStep renders audio and reads the changes; the other kinds leave that list empty and
  // act between two blocks.
  enum Kind { kBlockStep, kSave, kLoad, kReset } kind = kBlockStep;
  std::vector<ParameterChange> changes;
};

// Changes within a step stand in ascending frame order, which cutAtChanges and the slicing of the
// Audio Unit rely on. A change at or past the end shows only in the next block: kParamC at 300 is
// first heard in the second block, and kParamH at frame 256 in the last one, which is why that one
// has no changes of its own. Likewise kParamA goes from 0.9 to 0.3 after the save, so the empty
// block after the load tells whether 0.9 came back.
const std::vector<Step> kSequence = {
    {Step::kBlockStep,
     {{0, kParamA, 0.9f},
      {100, kParamD, 0.2f},
      {100, kParamJ, 0.05f},
      {255, kParamB, 0.7f},
      {300, kParamC, 0.1f}}},
    {Step::kBlockStep,
     {{64, kBypassParameterId, 1.0f}, {128, kParamE, 0.8f}, {192, kBypassParameterId, 0.0f}}},
    {Step::kSave, {}},
    {Step::kBlockStep, {{0, kParamF, 0.95f}, {17, kParamA, 0.3f}}},
    {Step::kLoad, {}},
    {Step::kBlockStep, {}},
    {Step::kReset, {}},
    {Step::kBlockStep, {{255, kParamG, 0.3f}}},
    {Step::kBlockStep, {{kBlock, kParamH, 0.6f}}},
    {Step::kBlockStep, {}},
};

// A format driven through its own entry points.
class Format {
 public:
  virtual ~Format() = default;
  // The three queries let runSequence drop a step or a bypass change for the format and the core
  // together; dropping it on one side alone would make the outputs differ for a reason that is no
  // error.
  virtual bool hasBypass() const { return true; }
  virtual bool hasState() const { return true; }
  virtual bool hasReset() const { return false; }
  virtual void processFloat(StereoBuffer<float>& in, StereoBuffer<float>& out,
                            const std::vector<ParameterChange>& changes) = 0;
  virtual void processDouble(StereoBuffer<double>& in, StereoBuffer<double>& out,
                             const std::vector<ParameterChange>& changes) = 0;
  // These defaults do nothing and are not reached through runSequence, which asks hasState or
  // hasReset first. A format that answers true there has to override the matching methods.
  virtual std::vector<unsigned char> save() { return {}; }
  virtual void load(const std::vector<unsigned char>&) {}
  virtual void reset() {}
};

// Cuts a block at its changes for a format that takes values only between calls;
// a change at or past the end is given after the block.
template <typename Sample, typename Set, typename Run>
void cutAtChanges(StereoBuffer<Sample>& in, StereoBuffer<Sample>& out,
                  const std::vector<ParameterChange>& changes, Set set, Run run) {
  // Frames before done are already rendered. The first block's changes at 0, 100, 100, 255 and 300
  // give runs of 100, 155 and 1 frames: the change at 0 and the second one at 100 find nothing to
  // render, and 300 is clamped to 256, so its value is set after the last run and the closing run
  // is skipped.
  std::int32_t done = 0;
  for (const ParameterChange& change : changes) {
    const std::int32_t at = std::min(change.frame, kBlock);
    if (at > done) run(in.at(done).data(), out.at(done).data(), at - done);
    // Taking the larger value keeps done from moving back, so no frame is rendered twice even if a
    // change came out of order; such a change would simply take effect at done.
    done = std::max(done, at);
    set(change);
  }
  if (kBlock > done) run(in.at(done).data(), out.at(done).data(), kBlock - done);
}

// Takes values only between calls, so its blocks go through cutAtChanges. Rate and block size are
// set before the mains go on, and the constructor leaves the plug-in ready to process.
class Vst24 final : public Format {
 public:
  Vst24() : plugin_(host::openPlugin(MB2_VST_PATH)) {
    plugin_->setSampleRate(static_cast<float>(kRate));
    plugin_->setBlockSize(kBlock);
    plugin_->setMainsOn(true);
  }
  bool hasBypass() const override { return false; }
  void processFloat(StereoBuffer<float>& in, StereoBuffer<float>& out,
                    const std::vector<ParameterChange>& changes) override {
    cutAtChanges(in, out, changes, setter(),
                 [&](float* const* i, float* const* o, int n) { plugin_->processFloat(i, o, n); });
  }
  void processDouble(StereoBuffer<double>& in, StereoBuffer<double>& out,
                     const std::vector<ParameterChange>& changes) override {
    cutAtChanges(in, out, changes, setter(), [&](double* const* i, double* const* o, int n) {
      plugin_->processDouble(i, o, n);
    });
  }
  std::vector<unsigned char> save() override { return plugin_->chunk(); }
  void load(const std::vector<unsigned char>& bytes) override { plugin_->setChunk(bytes); }

 private:
  // The returned function holds this object's pointer, so it must not outlive the object; here it
  // lives only for one cutAtChanges call.
  std::function<void(const ParameterChange&)> setter() {
    return [this](const ParameterChange& c) { plugin_->setParameter(c.id, c.value); };
  }
  std::unique_ptr<host::Plugin> plugin_;
};

// Passes a block whole, with its changes as queued points at their frames, so the plug-in itself
// has to split the block where values change. Frames at or past the end are passed on unclamped.
class Vst3 final : public Format {
 public:
  Vst3() : plugin_(MB2_VST3_BUNDLE) {
    plugin_.setSampleRate(static_cast<float>(kRate));
    plugin_.setBlockSize(kBlock);
    plugin_.setMainsOn(true);
  }
  void processFloat(StereoBuffer<float>& in, StereoBuffer<float>& out,
                    const std::vector<ParameterChange>& changes) override {
    process(in, out, changes);
  }
  void processDouble(StereoBuffer<double>& in, StereoBuffer<double>& out,
                     const std::vector<ParameterChange>& changes) override {
    process(in, out, changes);
  }
  std::vector<unsigned char> save() override {
    host::vst3::MemoryStream stream;
    EXPECT_EQ(plugin_.component().getState(&stream), kResultOk);
    return stream.bytes();
  }
  void load(const std::vector<unsigned char>& bytes) override {
    host::vst3::MemoryStream stream(bytes);
    EXPECT_EQ(plugin_.component().setState(&stream), kResultOk);
  }

 private:
  // One body for both sample types. The `if constexpr` is needed because the 32-bit and 64-bit
  // channel pointers have different types: the branch not taken would not compile for the other
  // Sample.
  template <typename Sample>
  void process(StereoBuffer<Sample>& in, StereoBuffer<Sample>& out,
               const std::vector<ParameterChange>& changes) {
    host::vst3::ParameterChanges queues;
    // VST 3 carries parameter values normalised to 0 to 1, so the sequence's plain values are
    // converted here; the other formats are handed them as they stand.
    for (const ParameterChange& c : changes)
      queues.add(static_cast<ParamID>(c.id), c.frame, plainToNormalised(c.id, c.value));
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    ProcessData data{};
    if constexpr (sizeof(Sample) == sizeof(double)) {
      inBus.channelBuffers64 = const_cast<Sample**>(in.data());
      outBus.channelBuffers64 = const_cast<Sample**>(out.data());
      data.symbolicSampleSize = kSample64;
    } else {
      inBus.channelBuffers32 = const_cast<Sample**>(in.data());
      outBus.channelBuffers32 = const_cast<Sample**>(out.data());
      data.symbolicSampleSize = kSample32;
    }
    // Buses, queues and channel pointers are borrowed by the process call below, so they all have
    // to stay alive until it returns.
    data.numSamples = kBlock;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &queues;
    EXPECT_EQ(plugin_.processor().process(data), kResultOk);
  }
  host::Vst3Effect plugin_;
};

#ifdef MB2_CLAP_PATH
// The one format here with a reset. Activation for 1 to kBlock frames happens in the constructor,
// so whatever it draws from rand() comes right after runSequence seeds it.
class Clap final : public Format {
 public:
  Clap() : effect_(std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH)) {
    effect_.activate(kRate, 1, kBlock);
  }
  bool hasReset() const override { return true; }
  void processFloat(StereoBuffer<float>& in, StereoBuffer<float>& out,
                    const std::vector<ParameterChange>& changes) override {
    const auto events = eventsOf(changes);
    EXPECT_EQ(effect_.processFloat(in.data(), out.data(), kBlock, events), CLAP_PROCESS_CONTINUE);
  }
  void processDouble(StereoBuffer<double>& in, StereoBuffer<double>& out,
                     const std::vector<ParameterChange>& changes) override {
    const auto events = eventsOf(changes);
    EXPECT_EQ(effect_.processDouble(in.data(), out.data(), kBlock, events), CLAP_PROCESS_CONTINUE);
  }
  std::vector<unsigned char> save() override { return effect_.saveState(); }
  void load(const std::vector<unsigned char>& bytes) override {
    EXPECT_TRUE(effect_.loadState(bytes));
  }
  void reset() override { effect_.reset(); }

 private:
  // Keeps the order of the changes, as CLAP wants its events sorted by time. Two changes at frame
  // 100 stay two events in their given order, and times at or past the block's end go through
  // unclamped.
  static std::vector<host::ClapParameterEvent> eventsOf(const std::vector<ParameterChange>& c) {
    std::vector<host::ClapParameterEvent> events;
    for (const ParameterChange& change : c)
      events.push_back({static_cast<std::uint32_t>(change.frame), static_cast<clap_id>(change.id),
                        change.value});
    return events;
  }
  host::ClapInstance effect_;
};
#endif

#ifdef MB2_LV2_BINARY
// Control values reach the plug-in through memory, not calls: each control port is connected once
// to a slot of controls_, and setting a parameter is a plain write that the next run reads. The
// object must therefore stay at one address while the instance lives, which make_unique gives it.
class Lv2 final : public Format {
 public:
  Lv2() : library_(MB2_LV2_BINARY), instance_(library_, kRate, MB2_LV2_BUNDLE) {
    // The slots are filled with the defaults and connected before activation, so the first run
    // already finds valid values. Ports 0 and 1 are the audio inputs, 2 and 3 the outputs, and the
    // controls follow from 4.
    for (int i = 0; i < kNumParameters; ++i) {
      controls_[i] = kParameters[i].defaultValue;
      instance_.connect(static_cast<std::uint32_t>(4 + i), &controls_[i]);
    }
    instance_.activate();
  }
  ~Lv2() override { instance_.deactivate(); }
  bool hasBypass() const override { return false; }
  bool hasState() const override { return false; }
  void processFloat(StereoBuffer<float>& in, StereoBuffer<float>& out,
                    const std::vector<ParameterChange>& changes) override {
    // The id indexes controls_ directly. The bypass id does not get this far, since hasBypass is
    // false and runSequence filters it out.
    cutAtChanges(
        in, out, changes, [this](const ParameterChange& c) { controls_[c.id] = c.value; },
        [this](float* const* i, float* const* o, int n) {
          // The audio ports are connected again for each run because a slice starts at its own
          // offset in the block, for example at frame 100 after a change there.
          for (std::uint32_t port = 0; port < 2; ++port) {
            instance_.connect(port, i[port]);
            instance_.connect(port + 2, o[port]);
          }
          instance_.run(static_cast<std::uint32_t>(n));
        });
  }
  // Left empty because the format's hasDouble is false, so the 64-bit test skips before it opens
  // the plug-in.
  void processDouble(StereoBuffer<double>&, StereoBuffer<double>&,
                     const std::vector<ParameterChange>&) override {}

 private:
  // Declared before instance_, so the library is loaded first and, as members are destroyed in
  // reverse, is still there when the instance goes.
  Lv2Library library_;
  Lv2Instance instance_;
  float controls_[kNumParameters] = {};
};
#endif

struct FormatCase {
  const char* name;
  // A factory rather than a ready object, so the plug-in is created inside runSequence, after
  // rand() has been seeded for it.
  std::function<std::unique_ptr<Format>()> open;
  bool hasDouble;
};

const FormatCase kFormats[] = {
    {"VST24", [] { return std::make_unique<Vst24>(); }, true},
    {"VST3", [] { return std::make_unique<Vst3>(); }, true},
#ifdef MB2_CLAP_PATH
    {"CLAP", [] { return std::make_unique<Clap>(); }, true},
#endif
#ifdef MB2_LV2_BINARY
    {"LV2", [] { return std::make_unique<Lv2>(); }, false},
#endif
};

// Walks kSequence once, doing each step to the format and to a core of its own, and compares the
// two outputs after each block. Both keep their state from block to block, so an error in one step
// can also show in later blocks.
template <typename Sample>
void runSequence(const FormatCase& c) {
  // rand() has one sequence for the whole process: the format must be completely opened before the
  // second seeding below, or its draws would shift those of the core.
  std::srand(kSeed);
  std::unique_ptr<Format> format = c.open();
  // The core as a shell would hold it, seeded at the same point of rand()'s
  // sequence; the reset's seeds are drawn where the format draws them (CLAP: at
  // activation).
  std::srand(kSeed);
  EffectProcessor core;
  core.prepare(kRate, kBlock);
  if (format->hasReset()) core.prepareReset();

  std::vector<unsigned char> formatState;
  SavedState coreState;
  // Counts rendered blocks, not steps, so the noise seeds run from 100 to 106 whichever steps a
  // format leaves out.
  int block = 0;
  for (const Step& step : kSequence) {
    switch (step.kind) {
      case Step::kSave:
        if (!format->hasState()) break;
        // Format and core each save, and later reload, their own bytes; the two states are never
        // exchanged or compared, only the sound that follows.
        formatState = format->save();
        coreState = core.saveState();
        break;
      case Step::kLoad:
        if (!format->hasState()) break;
        format->load(formatState);
        ASSERT_TRUE(core.restoreState(coreState.bytes.data(), coreState.size));
        break;
      case Step::kReset:
        if (!format->hasReset()) break;
        format->reset();
        core.reset();
        break;
      case Step::kBlockStep: {
        std::vector<ParameterChange> changes;
        // The filtered list feeds both sides. Without bypass, the second block keeps only kParamE
        // at frame 128, and the core then runs it unbypassed as well.
        for (const ParameterChange& change : step.changes)
          if (change.id != kBypassParameterId || format->hasBypass()) changes.push_back(change);
        StereoBuffer<Sample> in = noiseBuffer<Sample>(kBlock, 100u + static_cast<unsigned>(block));
        StereoBuffer<Sample> out(kBlock), expected(kBlock);
        if constexpr (sizeof(Sample) == sizeof(double))
          format->processDouble(in, out, changes);
        else
          format->processFloat(in, out, changes);
        std::size_t next = 0;
        // The core pulls its changes one at a time until the callback returns false; next
        // remembers how far the list has been read.
        core.process(in.data(), expected.data(), kBlock, [&](ParameterChange& change) {
          if (next == changes.size()) return false;
          change = changes[next++];
          return true;
        });
        EXPECT_TRUE(out.sameBits(expected)) << "block " << block;
        ++block;
        break;
      }
    }
  }
}

// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatEquivalence : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatEquivalence, EveryOutputIsTheCoresBitForBit) {
  SCOPED_TRACE("float");
  runSequence<float>(GetParam());
}

TEST_P(FormatEquivalence, EveryDoubleOutputIsTheCoresBitForBit) {
  if (!GetParam().hasDouble) GTEST_SKIP() << "no 64-bit processing";
  runSequence<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatEquivalence, ::testing::ValuesIn(kFormats),
                         [](const auto& test) { return std::string(test.param.name); });

// The core itself against the plain engine run slice by slice (the independent
// oracle) over the same blocks, bypass included.
TEST(CoreEquivalence, TheSequenceEqualsTheEngineSliceBySlice) {
  std::srand(kSeed);
  EffectProcessor core;
  core.prepare(kRate, 64);  // bypassed stretches longer than this run in pieces
  std::srand(kSeed);
  StereoEngine engine;
  bool bypassed = false;
  int block = 0;
  for (const Step& step : kSequence) {
    // Saves, loads and resets are passed over, so values set before a load simply stay in force
    // here. The changes are used unfiltered, bypass included.
    if (step.kind != Step::kBlockStep) continue;
    StereoBuffer<float> in = noiseBuffer<float>(kBlock, 100u + static_cast<unsigned>(block));
    StereoBuffer<float> out(kBlock), expected(kBlock);
    std::size_t next = 0;
    core.process(in.data(), out.data(), kBlock, [&](ParameterChange& change) {
      if (next == step.changes.size()) return false;
      change = step.changes[next++];
      return true;
    });
    renderSliced(engine, bypassed, kRate, in.data(), expected.data(), kBlock, step.changes);
    EXPECT_TRUE(out.sameBits(expected)) << "block " << block++;
  }
}

#if MB2_HAVE_AU
// The Audio Unit through its doors: its output is its per-channel kernels'
// (extended precision), so the oracle is the plain reference of those kernels,
// fed the core's values. Values change between renders, as a host sets them, so a
// block is rendered in slices cut at its changes; the unit has no bypass
// parameter (the base's bypass stops the kernels). Its state goes through the
// base's saved dictionary and its reset through the base's Reset.
void runAudioUnitSequence(Door door) {
  SCOPED_TRACE(DoorName(door));
  AuInstance unit(door);
  ASSERT_EQ(unit.openStatus(), noErr);
  SignalSource source;
  // One block's worth per step, 2560 frames in all, is more than the seven block steps use (1792),
  // so the source does not run dry.
  for (int c = 0; c < 2; ++c)
    source.channels.push_back(RandomSignal(kSequence.size() * kBlock, 40u + c, 1.2f));
  // Formats and the maximum slice length have to be set before Initialize, which prepares the unit
  // for them.
  ASSERT_EQ(unit.SetFormats(2, kRate), noErr);
  ASSERT_EQ(unit.SetMaxFrames(kBlock), noErr);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  std::srand(kSeed);
  ASSERT_EQ(unit.Initialize(), noErr);  // resets the kernels: each draws its seed
  ReferenceKernels reference(2, kSeed, kRate);

  CFPropertyListRef saved = nullptr;
  mb2::ParameterSet savedValues;
  std::size_t position = 0;
  for (const Step& step : kSequence) {
    switch (step.kind) {
      case Step::kSave:
        saved = unit.SaveState();
        ASSERT_NE(saved, nullptr);
        savedValues = reference.parameters;
        break;
      case Step::kLoad:
        ASSERT_EQ(unit.RestoreState(saved), noErr);
        // Only the parameter values go back. The reference kernels' running audio state carries on
        // across the load, so the unit's must do so too.
        reference.parameters = savedValues;
        break;
      case Step::kReset:
        // Each kernel seeds itself from rand() as it resets.
        std::srand(kSeed + 1);
        // Seeding again before the reference's turn gives its channels, reset in order, the same
        // draws as the unit's kernels.
        ASSERT_EQ(unit.Reset(), noErr);
        std::srand(kSeed + 1);
        for (auto& channel : reference.channels) mb2::reference::resetChannel(channel);
        break;
      case Step::kBlockStep: {
        std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
        std::vector<std::vector<float>> expected(2, std::vector<float>(kBlock));
        std::vector<std::vector<float>> in(2);
        // The reference reads the same stretch of the signal that the callback feeds the unit, so
        // position has to advance by exactly the frames rendered.
        for (int c = 0; c < 2; ++c)
          in[c].assign(source.channels[c].begin() + static_cast<std::ptrdiff_t>(position),
                       source.channels[c].begin() + static_cast<std::ptrdiff_t>(position + kBlock));
        std::int32_t done = 0;
        // Renders from done up to the given frame on both sides, into the same place of out and
        // expected. An empty stretch returns early, so two changes at frame 100 cause one render,
        // and the final call does nothing when a late change has already finished the block.
        auto slice = [&](std::int32_t to) {
          if (to <= done) return;
          const auto rendered = RenderThrough(unit, 2, static_cast<std::size_t>(to - done),
                                              static_cast<UInt32>(to - done));
          for (int c = 0; c < 2; ++c)
            std::copy(rendered[c].begin(), rendered[c].end(), out[c].begin() + done);
          reference.Process(in, expected, static_cast<std::size_t>(done),
                            static_cast<std::size_t>(to - done));
          done = to;
        };
        for (const ParameterChange& change : step.changes) {
          if (change.id == kBypassParameterId) continue;
          // The frames before the change must be rendered before the value is set. A change at 300
          // renders to 256 first and so counts from the next block.
          slice(std::min(change.frame, kBlock));
          ASSERT_EQ(unit.SetGlobal(static_cast<AudioUnitParameterID>(change.id), change.value),
                    noErr);
          // The result of storedValue is dereferenced unchecked, so each id in the sequence,
          // bypass aside, must be one it yields a value for.
          reference.parameters.set(change.id, *storedValue(change.id, change.value));
        }
        slice(kBlock);
        SCOPED_TRACE(testing::Message() << "block at " << position);
        for (int c = 0; c < 2; ++c) EXPECT_SAME_SAMPLES(out[c], expected[c]);
        position += kBlock;
        break;
      }
    }
  }
  // CFRelease must not be given null, which saved still is if the sequence holds no save. With the
  // single save there is one dictionary to release.
  if (saved != nullptr) CFRelease(saved);
}

// Each call builds its own unit and reference. A failed ASSERT leaves only the helper, so the
// second door is still tried.
TEST(AudioUnitEquivalence, EveryOutputIsItsKernelsBitForBitThroughBothDoors) {
  runAudioUnitSequence(Door::Factory);
  runAudioUnitSequence(Door::Entry);
}
#endif

}  // namespace
}  // namespace mb2::test
