/*
 * Plays the host for an Audio Unit bundle. The property list names the component and its factory
 * function, the binary is loaded once for the process, and each instance then opens through one of
 * two doors: a factory-made interface with method lookup, or a Component Manager entry that takes
 * packed request records. Render and parameter scheduling go through wrappers marked as real-time
 * code, apart from the other requests. Signal sources feed the unit's input, host buffers receive
 * its output, and a running sample time links successive slices. An instance must be opened before
 * it is used, which its constructor does.
 */
#include "AuHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(MB2_AU_MACHO)
#include "AppleFrameworks.h"
#include "DarwinRuntime.h"
#include "MachOLoader.h"
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
// The test for __has_feature is nested because a compiler without it could not parse the call in
// the same #if. Where the macro stays undefined, the later #if reads it as 0.
#define MB2_REALTIME_CHECKS 1
#endif
#endif

namespace {

// A file that cannot be opened gives an empty string rather than an error; loadBundle then stops
// at the missing AudioComponents key.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the string or integer element that follows <key>key</key> in the plist.
std::string plistValue(const std::string& plist, const std::string& key) {
  const std::string tag = "<key>" + key + "</key>";
  const std::size_t at = plist.find(tag);
  if (at == std::string::npos) return {};
  // Only white space may stand between the key and its value element; anything else matches
  // neither type below and gives an empty result.
  std::size_t pos = plist.find_first_not_of(" \t\r\n", at + tag.size());
  if (pos == std::string::npos) return {};
  for (const std::string type : {"string", "integer"}) {
    const std::string open = "<" + type + ">";
    if (plist.compare(pos, open.size(), open) != 0) continue;
    const std::size_t begin = pos + open.size();
    const std::size_t end = plist.find('<', begin);
    // The first '<' after the text has to begin the matching end tag, so a value with nested
    // markup is rejected. The length is the type name plus the three characters of "</" and ">": 9
    // for "string".
    if (end == std::string::npos || plist.compare(end, type.size() + 3, "</" + type + ">") != 0)
      return {};
    return plist.substr(begin, end - begin);
  }
  return {};
}

// Throws when the property list, the binary or one of its two symbols is missing, so a returned
// bundle has both function pointers set.
AuBundle loadBundle() {
  AuBundle bundle;
  bundle.directory = MB2_AU_BUNDLE;
  bundle.binary = bundle.directory + "/Contents/MacOS/Marrowbox2";
  const std::string plist = readFile(bundle.directory + "/Contents/Info.plist");
  const auto components = plist.find("<key>AudioComponents</key>");
  if (components == std::string::npos) throw std::runtime_error("no AudioComponents in Info.plist");
  // Searching from the AudioComponents key onwards keeps general keys earlier in the property list
  // from being taken for the component's own. Each lookup takes the first match, hence the first
  // component registered.
  const std::string registration = plist.substr(components);
  bundle.description.componentType = FourCharCodeFromString(plistValue(registration, "type"));
  bundle.description.componentSubType = FourCharCodeFromString(plistValue(registration, "subtype"));
  bundle.description.componentManufacturer =
      FourCharCodeFromString(plistValue(registration, "manufacturer"));
  bundle.name = plistValue(registration, "name");
  // std::stol throws on empty text, so a missing version ends the load, while a missing type,
  // subtype or manufacturer only becomes code 0.
  bundle.version = std::stol(plistValue(registration, "version"));
  bundle.factoryFunction = plistValue(registration, "factoryFunction");
  const std::string sandboxKey = "<key>sandboxSafe</key>";
  const std::size_t sandbox = registration.find(sandboxKey);
  const std::size_t sandboxValue =
      sandbox == std::string::npos
          ? std::string::npos
          : registration.find_first_not_of(" \t\r\n", sandbox + sandboxKey.size());
  // Seven is the length of "<true/>". A missing key and any other value both read as false.
  bundle.sandboxSafe =
      sandboxValue != std::string::npos && registration.compare(sandboxValue, 7, "<true/>") == 0;

#if defined(MB2_AU_MACHO)
  // The macOS binary, loaded for the process's lifetime as a host keeps a component.
  mb2::test::macho::LoadOptions options;
  options.resolver = mb2::test::macho::cxxRuntimeSymbol;
  // Static because the bundle keeps raw addresses into the image, which have to outlive this
  // function.
  static const mb2::test::macho::MachOImage image(bundle.binary, mb2::test::macho::appleImports(),
                                                  options);
  const auto lookup = [](const std::string& name) { return image.symbol(name); };
#else
  // RTLD_NOW makes an unresolved function fail here with a message instead of in the middle of a
  // test. The handle is not closed, as the bundle keeps addresses from the library.
  void* handle = dlopen(bundle.binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  const auto lookup = [handle](const std::string& name) { return dlsym(handle, name.c_str()); };
#endif
  // A current Mac calls the function the plist names as a factory function.
  bundle.factory = reinterpret_cast<AudioComponentFactoryFunction>(lookup(bundle.factoryFunction));
  if (bundle.factory == nullptr) throw std::runtime_error("factory function not found");
  // A Component Manager host finds the entry through the bundle's resource instead.
  bundle.entry = reinterpret_cast<ComponentRoutineUPP>(lookup("Marrowbox2Entry"));
  if (bundle.entry == nullptr) throw std::runtime_error("entry not found");
  return bundle;
}

}  // namespace

#if defined(__clang__)
// The function sanitizer compares the callee's type with the pointer's type at an indirect call.
// The entry is a looked-up symbol cast to ComponentRoutineUPP, so that check is turned off for
// this one call.
__attribute__((no_sanitize("function")))
#endif
ComponentResult
CallEntry(ComponentRoutineUPP entry, ComponentParameters* params, Handle storage) {
  return entry(params, storage);
}

// Requests a host makes on its audio thread run as real-time code under the
// real-time sanitizer: any allocation, lock or blocking call inside fails the test.
#if MB2_REALTIME_CHECKS
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
#define MB2_AUDIO_THREAD [[clang::nonblocking]]
#else
#define MB2_AUDIO_THREAD
#endif
// The sanitizer watches from entry to this function until its return, so whatever the entry calls
// in turn is covered too. Packing the record happens before, in CallSlots, and is not checked.
static ComponentResult CallOnAudioThread(ComponentRoutineUPP entry, ComponentParameters* params,
                                         Handle storage) MB2_AUDIO_THREAD {
  return CallEntry(entry, params, storage);
}

// Packs four characters with the first in the highest byte: "aufx" becomes 0x61756678. Text of any
// other length gives 0. The cast to unsigned char stops a byte above 0x7F from sign-extending over
// the characters already packed.
OSType FourCharCodeFromString(const std::string& code) {
  if (code.size() != 4) return 0;
  OSType value = 0;
  for (char c : code) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Loads on the first call. If loading throws, the static stays uninitialised and the next call
// tries again.
const AuBundle& AuBundle::Get() {
  static const AuBundle bundle = loadBundle();
  return bundle;
}

const char* DoorName(Door door) { return door == Door::Factory ? "factory" : "entry"; }

// A failed open does not throw; the result is kept in openStatus_ for the test to inspect. The
// component's description, and its entry for that door, must be in the record first, because the
// opening call already uses them.
AuInstance::AuInstance(Door door) : door_(door) {
  const AuBundle& bundle = AuBundle::Get();
  record_.component.description = bundle.description;
  if (door_ == Door::Entry) {
    record_.component.entry = bundle.entry;
    openStatus_ = Call(kComponentOpenSelect, {});
    return;
  }
  // As the system does for every new instance: the factory makes an interface,
  // Open makes the unit behind it.
  record_.plugIn = bundle.factory(&record_.component.description);
  openStatus_ = record_.plugIn != nullptr ? record_.plugIn->Open(record_.plugIn, &record_)
                                          : OSStatus{kAudio_MemFullError};
}

// After an explicit Close both pointers are null, so nothing is closed twice. A factory interface
// whose Open failed is still closed here, since plugIn stays set.
AuInstance::~AuInstance() {
  if (record_.storage != nullptr || record_.plugIn != nullptr) Close();
}

// Through the factory, a second Close finds no interface and answers badComponentInstance without
// calling the plug-in. Through the entry, each Close is sent on as a request.
OSStatus AuInstance::Close() {
  if (door_ == Door::Factory) {
    if (record_.plugIn == nullptr) return badComponentInstance;
    const OSStatus result = record_.plugIn->Close(record_.plugIn);  // frees the interface too
    record_.plugIn = nullptr;
    return result;
  }
  const OSStatus result = Call(kComponentCloseSelect, {});
  record_.storage = nullptr;  // the Component Manager discards the storage
  return result;
}

// EXPECT_EQ records a failure but does not return, so the null check still matters when an entry
// instance gets here.
AudioComponentMethod AuInstance::Lookup(SInt16 selector) {
  EXPECT_EQ(door_, Door::Factory) << "Lookup is the factory's";
  return record_.plugIn != nullptr ? record_.plugIn->Lookup(selector) : nullptr;
}

// The array behind the initializer list lives until the call returns, so passing its bare pointer
// on is enough.
OSStatus AuInstance::Call(SInt16 what, std::initializer_list<long> arguments) {
  EXPECT_EQ(door_, Door::Entry) << "request records are the Component Manager's";
  return CallSlots(what, arguments.begin(), arguments.size(), false);
}

// Builds a request record in a local buffer: the header, the instance in the first slot, then the
// arguments in order. For Render that puts the flags in slots[1] and the buffer list in slots[5].
// More than nine arguments are refused before anything is written to the slots.
OSStatus AuInstance::CallSlots(SInt16 what, const long* arguments, std::size_t count,
                               bool audioThread) {
  constexpr std::size_t kMaxArguments = 9;
  long storage[2 + kMaxArguments + 1] = {};
  if (count > kMaxArguments) return kAudio_ParamError;
  auto* params = reinterpret_cast<ComponentParameters*>(storage);
  params->what = what;
  // Counts the arguments but not the instance slot: Render's five come to 40 bytes with 8-byte
  // longs. The maximum of nine gives 72, which still fits the one-byte field.
  params->paramSize = static_cast<UInt8>(count * sizeof(long));
  long* slots = &params->params[0];
  slots[0] = reinterpret_cast<long>(&record_);
  for (std::size_t i = 0; i < count; ++i) slots[i + 1] = arguments[i];
  if (audioThread) return CallOnAudioThread(record_.component.entry, params, record_.storage);
  return CallEntry(record_.component.entry, params, record_.storage);
}

namespace {
// Needs a long as wide as a pointer, as on 64-bit macOS and Linux.
long slot(const void* p) { return reinterpret_cast<long>(p); }

using RenderMethod = OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                  UInt32, AudioBufferList*);
using ScheduleMethod = OSStatus (*)(void*, const AudioUnitParameterEvent*, UInt32);

// The method pointer is looked up by the caller beforehand, so only the render itself counts as
// real-time code and Lookup remains free to block.
OSStatus RenderOnAudioThread(RenderMethod method, void* self, AudioUnitRenderActionFlags* flags,
                             const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                             AudioBufferList* data) MB2_AUDIO_THREAD {
  return method(self, flags, timeStamp, bus, frames, data);
}

OSStatus ScheduleOnAudioThread(ScheduleMethod method, void* self,
                               const AudioUnitParameterEvent* events,
                               UInt32 count) MB2_AUDIO_THREAD {
  return method(self, events, count);
}
}  // namespace
#if MB2_REALTIME_CHECKS
#pragma clang diagnostic pop
#endif

OSStatus AuInstance::CanDo(SInt16 selector) {
  // On 64-bit the instance comes first, then the selector asked about.
  return Call(kComponentCanDoSelect, {static_cast<long>(selector)});
}

OSStatus AuInstance::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, UInt32* size, Boolean* writable) {
  return Request(kAudioUnitGetPropertyInfoSelect, id, scope, element, size, writable);
}

// size works both ways: the caller sets it to the capacity of data, and the unit replaces it with
// the number of bytes written.
OSStatus AuInstance::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, void* data, UInt32* size) {
  return Request(kAudioUnitGetPropertySelect, id, scope, element, data, size);
}

OSStatus AuInstance::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, const void* data, UInt32 size) {
  return Request(kAudioUnitSetPropertySelect, id, scope, element, data, size);
}

OSStatus AuInstance::GetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                  AudioUnitElement element, Float32* value) {
  return Request(kAudioUnitGetParameterSelect, id, scope, element, value);
}

OSStatus AuInstance::SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                  AudioUnitElement element, Float32 value, UInt32 offset) {
  return Request(kAudioUnitSetParameterSelect, id, scope, element, value, offset);
}

// A failed read gives NaN, which compares unequal to everything, so an equality check on the
// result fails instead of passing on a default of 0.
Float32 AuInstance::Parameter(AudioUnitParameterID id) {
  Float32 value = 0;
  return GetParameter(id, kAudioUnitScope_Global, 0, &value) == noErr
             ? value
             : std::numeric_limits<Float32>::quiet_NaN();
}

OSStatus AuInstance::Reset(AudioUnitScope scope, AudioUnitElement element) {
  return Request(kAudioUnitResetSelect, scope, element);
}

// Chooses the door itself so that either path ends in a wrapper marked as audio-thread code.
OSStatus AuInstance::ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count) {
  if (door_ == Door::Factory) {
    const auto method =
        reinterpret_cast<ScheduleMethod>(Lookup(kAudioUnitScheduleParametersSelect));
    return ScheduleOnAudioThread(method, record_.plugIn, events, count);
  }
  const long slots[] = {slot(events), static_cast<long>(count)};
  return CallSlots(kAudioUnitScheduleParametersSelect, slots, 2, true);
}

OSStatus AuInstance::Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                            UInt32 bus, UInt32 frames, AudioBufferList* data) {
  if (door_ == Door::Factory) {
    const auto method = reinterpret_cast<RenderMethod>(Lookup(kAudioUnitRenderSelect));
    return RenderOnAudioThread(method, record_.plugIn, flags, timeStamp, bus, frames, data);
  }
  const long slots[] = {slot(flags), slot(timeStamp), static_cast<long>(bus),
                        static_cast<long>(frames), slot(data)};
  return CallSlots(kAudioUnitRenderSelect, slots, 5, true);
}

OSStatus AuInstance::AddRenderNotify(AURenderCallback proc, void* refCon) {
  return Request(kAudioUnitAddRenderNotifySelect, proc, refCon);
}

OSStatus AuInstance::RemoveRenderNotify(AURenderCallback proc, void* refCon) {
  return Request(kAudioUnitRemoveRenderNotifySelect, proc, refCon);
}

OSStatus AuInstance::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                         void* refCon) {
  return Request(kAudioUnitAddPropertyListenerSelect, id, proc, refCon);
}

// Uses the selector that matches the user data as well as the procedure, so the same procedure
// registered with another refCon stays in place.
OSStatus AuInstance::RemovePropertyListener(AudioUnitPropertyID id,
                                            AudioUnitPropertyListenerProc proc, void* refCon) {
  return Request(kAudioUnitRemovePropertyListenerWithUserDataSelect, id, proc, refCon);
}

// Sizes describe one buffer, not the whole stream: interleaved stereo has 8 bytes per frame,
// separate channels have 4 each whatever the channel count. A packet is one frame, so both byte
// fields are equal.
AudioStreamBasicDescription FloatFormat(UInt32 channels, Float64 rate, bool interleaved) {
  const UInt32 bytes = interleaved ? 4 * channels : 4;
  return AudioStreamBasicDescription{
      rate,
      kAudioFormatLinearPCM,
      interleaved ? kAudioFormatFlagsNativeFloatPacked : kAudioFormatFlagsAudioUnitCanonical,
      bytes,
      1,
      bytes,
      channels,
      32,
      0};
}

OSStatus AuInstance::SetFormat(AudioUnitScope scope, UInt32 channels, Float64 rate,
                               bool interleaved) {
  return Set(kAudioUnitProperty_StreamFormat, scope, 0, FloatFormat(channels, rate, interleaved));
}

// Input goes first; if it is refused, the output format is left as it was and the input's error is
// returned.
OSStatus AuInstance::SetFormats(UInt32 channels, Float64 rate, bool interleaved) {
  const OSStatus result = SetFormat(kAudioUnitScope_Input, channels, rate, interleaved);
  return result != noErr ? result : SetFormat(kAudioUnitScope_Output, channels, rate, interleaved);
}

OSStatus AuInstance::SetInputCallback(AURenderCallback proc, void* refCon) {
  const AURenderCallbackStruct callback{proc, refCon};
  return Set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback);
}

OSStatus AuInstance::SetMaxFrames(UInt32 frames) {
  return Set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, frames);
}

// Null stands for a failed request, so a test should check it before restoring from it.
CFPropertyListRef AuInstance::SaveState() {
  CFPropertyListRef state = nullptr;
  return Get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state) == noErr ? state
                                                                                      : nullptr;
}

OSStatus AuInstance::RestoreState(CFPropertyListRef state) {
  return Set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
}

// Needs refCon to be the SignalSource itself, with a vector in channels for every channel the
// buffer list holds. A vector may be shorter than the render.
OSStatus SignalSource::Callback(void* refCon, AudioUnitRenderActionFlags* flags,
                                const AudioTimeStamp*, UInt32, UInt32 frames,
                                AudioBufferList* data) {
  auto& source = *static_cast<SignalSource*>(refCon);
  ++source.pulls;
  const UInt32 buffers = data->mNumberBuffers;
  for (UInt32 b = 0; b < buffers; ++b) {
    AudioBuffer& buffer = data->mBuffers[b];
    auto* out = static_cast<float*>(buffer.mData);
    const UInt32 interleave = buffer.mNumberChannels;
    for (UInt32 c = 0; c < interleave; ++c) {
      // One formula serves both layouts: separate buffers have an interleave of 1, so the index is
      // b; a single interleaved buffer has b at 0, so it is c.
      const std::vector<float>& channel = source.channels[b * interleave + c];
      for (UInt32 n = 0; n < frames; ++n) {
        const std::size_t at = source.position + n;
        // Past the end of the signal the source delivers zeros, which lets a test keep rendering
        // to hear a tail.
        out[n * interleave + c] = at < channel.size() ? channel[at] : 0.0f;
      }
    }
  }
  // Advances once, after all buffers are filled, so every channel reads the same stretch of
  // signal.
  source.position += frames;
  // The samples are written all the same, so the flag can accompany data that is not zero.
  if (source.flagSilence) *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

// The list storage has one element for the buffer count, two per AudioBuffer and one extra: 6 for
// stereo. The additional float in memory_ keeps its data pointer non-null even with no channels or
// frames. Widening to size_t comes before the multiplication, so the product does not wrap at 32
// bits.
HostBuffers::HostBuffers(UInt32 channels, UInt32 frames, bool interleaved)
    : channels_(channels),
      frames_(frames),
      interleaved_(interleaved),
      storage_(1 + 2 * channels + 1, 0),
      memory_(std::size_t{channels} * frames + 1, 0.0f) {}

// Call before each render, since the unit may have changed the list's pointers or sizes. frames
// must not exceed the constructor's count. Separate channels start a full capacity apart, not a
// slice apart: with room for 512 and a slice of 100, channel 1 begins at float 512 and its size is
// 400 bytes.
void HostBuffers::Prepare(UInt32 frames) {
  AudioBufferList* l = list();
  if (interleaved_) {
    l->mNumberBuffers = 1;
    l->mBuffers[0] = AudioBuffer{channels_, 4 * channels_ * frames, memory_.data()};
  } else {
    l->mNumberBuffers = channels_;
    for (UInt32 c = 0; c < channels_; ++c)
      l->mBuffers[c] = AudioBuffer{1, 4 * frames, memory_.data() + std::size_t{c} * frames_};
  }
}

// Null data pointers ask the unit to supply buffers of its own; the byte sizes stay as Prepare set
// them.
void HostBuffers::PrepareNull(UInt32 frames) {
  Prepare(frames);
  for (UInt32 b = 0; b < list()->mNumberBuffers; ++b) list()->mBuffers[b].mData = nullptr;
}

// Reads through the list rather than memory_, so it also finds the output after the unit has put
// in its own pointers. In interleaved stereo, channel 1 of frame 3 is float 7.
float HostBuffers::Sample(UInt32 channel, UInt32 frame) const {
  const auto* l = reinterpret_cast<const AudioBufferList*>(storage_.data());
  if (interleaved_)
    return static_cast<const float*>(l->mBuffers[0].mData)[frame * channels_ + channel];
  return static_cast<const float*>(l->mBuffers[channel].mData)[frame];
}

// Stamps the start of the slice, then advances: three slices of 512 get 0, 512 and 1024. Only the
// sample time is flagged valid; the other fields are zero.
AudioTimeStamp AuInstance::NextTimeStamp(UInt32 frames) {
  AudioTimeStamp stamp{};
  stamp.mSampleTime = sampleTime;
  stamp.mFlags = kAudioTimeStampSampleTimeValid;
  sampleTime += frames;
  return stamp;
}

// Renders in slices with a shorter last one: 1000 frames at 512 become 512 and 488. slice must be
// above zero or the loop makes no progress. When a render fails, the test is marked failed and the
// frames not yet rendered stay zero.
std::vector<std::vector<float>> RenderThrough(AuInstance& unit, UInt32 channels, std::size_t frames,
                                              UInt32 slice, bool interleaved) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  HostBuffers buffers(channels, slice, interleaved);
  for (std::size_t done = 0; done < frames;) {
    const UInt32 n = static_cast<UInt32>(std::min<std::size_t>(slice, frames - done));
    buffers.Prepare(n);
    const AudioTimeStamp stamp = unit.NextTimeStamp(n);
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus result = unit.Render(&flags, &stamp, 0, n, buffers.list());
    EXPECT_EQ(result, noErr);
    if (result != noErr) return out;
    for (UInt32 c = 0; c < channels; ++c)
      for (UInt32 i = 0; i < n; ++i) out[c][done + i] = buffers.Sample(c, i);
    done += n;
  }
  return out;
}

// The same seed repeats the same signal with a given standard library, so a failing test can be
// reproduced.
std::vector<float> RandomSignal(std::size_t frames, unsigned seed, float amplitude) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> sample(-amplitude, amplitude);
  std::vector<float> signal(frames);
  for (float& s : signal) s = sample(generator);
  return signal;
}
