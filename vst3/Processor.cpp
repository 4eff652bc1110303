/*
 * Runs the effect inside a VST 3 host, with one stereo bus in and one out, in 32-bit or 64-bit
 * samples. The host sets the rate and block size through setupProcessing while the processor is
 * inactive, then activates it and calls process for each block. There the host's parameter queues
 * are merged into one time-ordered sequence, which goes to the EffectProcessor together with the
 * audio buffers. Saved state passes through the same effect object, and the controller decodes the
 * same bytes.
 */
#include "Processor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "Identity.h"
#include "StateStream.h"
#include "Strings.h"

namespace mb2::vst3 {

// The records a host hands over, as every target lays them out: 64-bit, Windows
// x86 (doubles aligned to 8) and Linux i386 (aligned to 4).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);
// Five 32-bit fields take 20 bytes, padded to 24; seven 8-byte pointers follow, so the last starts
// at 72 and the record ends at 80.
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, samplesToNextClock) == 104);
#elif defined(_WIN32)
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
// The 64-bit flags start at 8, so the pointer sits at 16 as on 64-bit targets. It ends at 20, and
// the alignment of 8 pads the record to 24.
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);
// Five 32-bit fields and seven 4-byte pointers fit without padding: 20 + 28 = 48, with the last
// pointer at 44.
static_assert(sizeof(ProcessData) == 48 && offsetof(ProcessData, processContext) == 44);
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, samplesToNextClock) == 104);
#else
static_assert(sizeof(ProcessSetup) == 20 && offsetof(ProcessSetup, sampleRate) == 12);
// With an alignment of 4 there is no gap after the channel count: the flags start at 4, the
// pointer at 12, and the record ends at 16.
static_assert(sizeof(AudioBusBuffers) == 16 && offsetof(AudioBusBuffers, channelBuffers32) == 12);
static_assert(sizeof(ProcessData) == 48 && offsetof(ProcessData, processContext) == 44);
static_assert(sizeof(ProcessContext) == 104 && offsetof(ProcessContext, samplesToNextClock) == 100);
#endif
// A 4-byte id, three texts of 256 bytes and a 4-byte step count make 776. That is a multiple of 8,
// so one check holds for all the targets.
static_assert(offsetof(Vst::ParameterInfo, defaultNormalizedValue) == 776);

namespace {

// The host's queues, one per parameter, merged into one sequence of changes in
// ascending frame order (ties in queue order). Points of ids we don't have are
// skipped; reading happens on the audio thread, so nothing is allocated.
class ChangeMerger {
 public:
  // Reads the first usable point of each queue ahead, so that operator() can compare queues by
  // frame. Without a change list the merger is simply empty.
  explicit ChangeMerger(IParameterChanges* changes) noexcept MB2_NONBLOCKING {
    if (changes == nullptr) return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count && used_ < kMaxQueues; ++i) {
      IParamValueQueue* queue = changes->getParameterData(i);
      if (queue == nullptr) continue;
      const ParamID id = queue->getParameterId();
      if (!isPluginParameter(id)) continue;
      Cursor& c = cursors_[used_];
      c = {queue, static_cast<int32>(id), 0, queue->getPointCount(), 0, 0.0f};
      // A queue without a usable point does not keep its slot; the next queue overwrites it.
      if (advance(c)) ++used_;
    }
  }

  // Hands out the earliest pending change, or returns false once all queues are done. With points
  // at 0 and 64 in the first queue and 32 and 64 in the second, the order is 0, 32, 64 from the
  // first, 64 from the second: the strict comparison keeps the earlier queue on a tie. It relies
  // on each queue being in ascending order, as VST 3 requires.
  bool operator()(ParameterChange& change) noexcept MB2_NONBLOCKING {
    int best = -1;
    for (int i = 0; i < used_; ++i)
      if (cursors_[i].next >= 0 && (best < 0 || cursors_[i].offset < cursors_[best].offset))
        best = i;
    if (best < 0) return false;
    Cursor& c = cursors_[best];
    // Copied out first, because advance overwrites the cursor with the following point.
    change = {c.offset, c.id, c.value};
    // A spent queue leaves next at count, which is not negative, so it has to be marked as done
    // here.
    if (!advance(c)) c.next = -1;
    return true;
  }

 private:
  // A reading position in one queue, together with its pending change, whose value is already
  // plain.
  struct Cursor {
    IParamValueQueue* queue;
    int32 id;
    int32 next;  // the next point to read; -1 once done
    int32 count;
    int32 offset;  // the point read last, not yet handed out
    float value;
  };

  // Reads the next usable point into the cursor; false when there is none.
  static bool advance(Cursor& c) noexcept MB2_NONBLOCKING {
    while (c.next >= 0 && c.next < c.count) {
      int32 offset = 0;
      ParamValue value = 0.0;
      // The position moves on even if the point turns out unusable, so a refused point is passed
      // over and the loop ends.
      const tresult read = c.queue->getPoint(c.next++, offset, value);
      // VST 3 speaks normalised values; a point the core refuses (NaN) is no value.
      const std::optional<float> accepted =
          read == kResultOk ? acceptedValue(c.id, normalisedToPlain(c.id, value)) : std::nullopt;
      if (accepted) {
        c.offset = offset;
        c.value = *accepted;
        return true;
      }
    }
    return false;
  }

  // Fixed, so the merger needs no heap. It leaves room for a host that sends several queues for
  // one id; queues past the limit are not read.
  static constexpr int kMaxQueues = 4 * kPluginParameterCount;
  Cursor cursors_[kMaxQueues];
  int used_ = 0;
};

// The two channel pointers share storage in a union, so the sample type must select the member
// that the host filled in.
template <typename Sample>
Sample** channelsOf(AudioBusBuffers& bus) noexcept;
template <>
float** channelsOf<float>(AudioBusBuffers& bus) noexcept {
  return bus.channelBuffers32;
}
template <>
double** channelsOf<double>(AudioBusBuffers& bus) noexcept {
  return bus.channelBuffers64;
}

// Tests from the outside in, so no pointer is followed before it is known to be non-null. Channels
// beyond the second are ignored.
template <typename Sample>
bool hasStereo(AudioBusBuffers* bus, int32 count) noexcept {
  if (bus == nullptr || count < 1 || bus->numChannels < 2) return false;
  Sample** channels = channelsOf<Sample>(*bus);
  return channels != nullptr && channels[0] != nullptr && channels[1] != nullptr;
}

template <typename Sample>
void renderBlock(EffectProcessor& effect, ProcessData& data,
                 ChangeMerger& changes) noexcept MB2_NONBLOCKING {
  // A block without a usable stereo output takes this path too, so its parameter changes still
  // reach the effect.
  if (data.numSamples <= 0 || !hasStereo<Sample>(data.outputs, data.numOutputs)) {
    // A flush: only parameter changes, no audio.
    effect.process<Sample>(nullptr, nullptr, 0, changes);
    return;
  }
  Sample** out = channelsOf<Sample>(data.outputs[0]);
  // Starts out pointing at the output, so that without an input the effect reads the zeros written
  // there below and renders in place.
  const Sample* in[2] = {out[0], out[1]};
  if (hasStereo<Sample>(data.inputs, data.numInputs)) {
    in[0] = channelsOf<Sample>(data.inputs[0])[0];
    in[1] = channelsOf<Sample>(data.inputs[0])[1];
  } else {
    // No input buffers: the input is silence.
    for (int c = 0; c < 2; ++c) std::fill(out[c], out[c] + data.numSamples, static_cast<Sample>(0));
  }
  effect.process<Sample>(in, out, data.numSamples, changes);
}

}  // namespace

Processor::~Processor() = default;

tresult PLUGIN_API Processor::queryInterface(const TUID queried, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  // Goes through IComponent each time, so repeated FUnknown queries give one and the same pointer.
  if (FUnknown::iid.matches(queried) || IPluginBase::iid.matches(queried)) {
    *obj = static_cast<IComponent*>(this);
    addRef();
    return kResultOk;
  }
  if (answerAs<IComponent>(queried, this, obj) || answerAs<IAudioProcessor>(queried, this, obj) ||
      answerAs<IConnectionPoint>(queried, this, obj) ||
      answerAs<IProcessContextRequirements>(queried, this, obj))
    return kResultOk;
  return noInterface(obj);
}

uint32 PLUGIN_API Processor::release() {
  const uint32 count = refs_.drop();
  if (count == 0) delete this;
  return count;
}

tresult PLUGIN_API Processor::initialize(FUnknown*) {
  if (initialized_) return kResultFalse;
  initialized_ = true;
  return kResultOk;
}

tresult PLUGIN_API Processor::terminate() {
  // Given back here and not just in the destructor: two connected objects hold each other, and
  // neither count could reach zero otherwise.
  peer_.drop();
  initialized_ = false;
  active_ = false;
  return kResultOk;
}

tresult PLUGIN_API Processor::getControllerClassId(TUID classId) {
  if (classId == nullptr) return kInvalidArgument;
  // The host creates the controller from this id, so it must be the one the factory lists.
  kControllerClassId.copyTo(classId);
  return kResultTrue;
}

tresult PLUGIN_API Processor::setIoMode(IoMode) { return kResultOk; }

int32 PLUGIN_API Processor::getBusCount(MediaType type, BusDirection dir) {
  // Other media types, such as events, get no bus.
  return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

namespace {
// Must agree with getBusCount, which promises one audio bus each way, so 0 is the only index.
bool isOurBus(MediaType type, BusDirection dir, int32 index) {
  return type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
}
}  // namespace

tresult PLUGIN_API Processor::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                         BusInfo& bus) {
  if (!isOurBus(type, dir, index)) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);  // padding included: hosts compare the bytes
  bus.mediaType = kAudio;
  bus.direction = dir;
  bus.channelCount = 2;
  copyText(bus.name, dir == kInput ? "Stereo In" : "Stereo Out");
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  return kResultOk;
}

tresult PLUGIN_API Processor::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool) {
  // The activation is not recorded; process goes by the buffers it is given in each block.
  return isOurBus(type, dir, index) ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
  // While this is set, setupProcessing refuses a new setup.
  active_ = state != 0;
  return kResultOk;
}

tresult PLUGIN_API Processor::setState(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  // One byte more than the longest state, so that a longer one is seen as such.
  unsigned char bytes[kMaxStateBytes + 1];
  const std::ptrdiff_t size = readStream(*state, bytes, sizeof bytes);
  // A failed read must be caught before the cast to an unsigned size.
  if (size < 0) return kResultFalse;
  return effect_.restoreState(bytes, static_cast<std::size_t>(size)) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::getState(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  const SavedState saved = effect_.saveState();
  // saved.size sets how much of the buffer is written, so bytes beyond the state do not reach the
  // stream.
  return writeStream(*state, saved.bytes.data(), saved.size) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) {
  // Stereo in, stereo out, or nothing: the arrangement stays stereo either way.
  const bool stereo = numIns == 1 && numOuts == 1 && inputs != nullptr && outputs != nullptr &&
                      inputs[0] == SpeakerArr::kStereo && outputs[0] == SpeakerArr::kStereo;
  // After a refusal the host can ask getBusArrangement for the layout that stays in force.
  return stereo ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Processor::getBusArrangement(BusDirection dir, int32 index,
                                                SpeakerArrangement& arr) {
  if (!isOurBus(kAudio, dir, index)) return kInvalidArgument;
  arr = SpeakerArr::kStereo;
  return kResultOk;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue
                                                                            : kResultFalse;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
  // process may be running while the processor is active, and prepare changes the effect it uses.
  if (active_) return kResultFalse;
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
  // The negated comparison also catches NaN, for which every comparison is false. Infinity passes
  // it and needs the second test.
  if (!(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate)) return kInvalidArgument;
  try {
    effect_.prepare(setup.sampleRate, setup.maxSamplesPerBlock);
  } catch (...) {
    // An exception must not cross into the host, so a failed prepare is reported as a result code.
    return kOutOfMemory;
  }
  return kResultOk;
}

tresult PLUGIN_API Processor::process(ProcessData& data) MB2_NONBLOCKING {
  // Lives for this one call, since the host's queues are valid only during it.
  ChangeMerger changes(data.inputParameterChanges);
  // The engine adds its own noise, so an output is never flagged silent, and an
  // input's flags change nothing: the engine's state evolves on silence too.
  if (data.numOutputs > 0 && data.outputs != nullptr) data.outputs[0].silenceFlags = 0;
  // The block's own sample size decides which channel pointers are read; anything but kSample64 is
  // taken as 32-bit.
  if (data.symbolicSampleSize == kSample64)
    renderBlock<double>(effect_, data, changes);
  else
    renderBlock<float>(effect_, data, changes);
  return kResultOk;
}

// An infinite tail asks the host to keep calling process after its input has ended; no tail lets
// it stop there.
uint32 PLUGIN_API Processor::getTailSamples() { return kTailIsEndless ? kInfiniteTail : kNoTail; }

}  // namespace mb2::vst3
