// What Apple's base classes answer, through both doors of the unit: the factory's
// looked-up methods and the Component Manager entry. Each case records what a host
// sees (statuses and values) and must see Apple's answers through either door;
// fast dispatch is the one request the doors answer differently.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AuHost.h"

namespace {

using Observations = std::vector<long>;

// Typed as long, the element type of Observations, so that the status can stand in an expected
// list beside sizes, flags and comparison results.
constexpr long kNoErr = noErr;

// With null for both outputs the request has nothing to give but its status, which makes one entry
// of an Observations list.
long info(AuInstance& u, AudioUnitPropertyID id, AudioUnitScope scope,
          AudioUnitElement element = 0) {
  return u.GetPropertyInfo(id, scope, element, nullptr, nullptr);
}

// Size and writable flag, or the status when the request fails.
Observations infoOf(AuInstance& u, AudioUnitPropertyID id, AudioUnitScope scope,
                    AudioUnitElement element = 0) {
  UInt32 size = 0;
  // Neither 0 nor 1, so an answer that leaves the flag unwritten shows up as 9 in the comparison.
  Boolean writable = 9;
  const OSStatus status = u.GetPropertyInfo(id, scope, element, &size, &writable);
  // A refused request leaves one entry in place of three, so the list comes out shorter than the
  // expected one as well as different.
  if (status != noErr) return {status};
  return {status, static_cast<long>(size), writable};
}

std::string text(CFStringRef s) {
  char buffer[64] = {};
  if (s == nullptr || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8))
    return "<none>";
  return buffer;
}

// Only the rate, the channel count and the flags go into the text, so two formats that differ in
// another field compare as equal. Mono at 96000 begins "96000.000000/1/", since to_string writes a
// double with six decimals.
std::string streamFormatText(const AudioStreamBasicDescription& f) {
  return std::to_string(f.mSampleRate) + "/" + std::to_string(f.mChannelsPerFrame) + "/" +
         std::to_string(f.mFormatFlags);
}

// The log's address is given as user data at registration and comes back as refCon, so the log has
// to be alive whenever the unit calls the listener. Scope and element are dropped, as the case
// that uses it only counts the calls.
struct PropertyLog {
  std::vector<AudioUnitPropertyID> ids;
  static void Callback(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope,
                       AudioUnitElement) {
    static_cast<PropertyLog*>(refCon)->ids.push_back(id);
  }
};

// A behaviour written as a script: observe drives a newly opened unit and appends what it saw, and
// expected holds those entries in the same order. A push_back added to a case therefore needs its
// value at the same position in expected.
struct Case {
  const char* behaviour;
  std::function<Observations(AuInstance&)> observe;
  Observations expected;
};

// Built on the first call and kept for the rest of the run. The lambdas capture nothing, so what a
// case sees depends on the unit it is given and not on an earlier case or the other door.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ContextName: global, writable, retained and handed back",
       [](AuInstance& u) {
         // The three entries of infoOf lead the list: status, size and writable flag, here noErr,
         // the size of a CFStringRef and 1. The input scope asked next has to be refused.
         Observations o = infoOf(u, kAudioUnitProperty_ContextName, kAudioUnitScope_Global);
         o.push_back(info(u, kAudioUnitProperty_ContextName, kAudioUnitScope_Input));
         CFStringRef name = CFStringCreateWithCString(nullptr, "Bus 3", kCFStringEncodingUTF8);
         o.push_back(u.Set(kAudioUnitProperty_ContextName, kAudioUnitScope_Global, 0, name));
         // The test drops its own reference before the value is read back, so the read relies on a
         // reference that the unit took for itself.
         CFRelease(name);
         CFStringRef back = nullptr;
         o.push_back(u.Get(kAudioUnitProperty_ContextName, kAudioUnitScope_Global, 0, back));
         o.push_back(text(back) == "Bus 3");
         // The read hands the caller a reference, which is released here. CFRelease does not
         // accept null, so a read that returned nothing skips it.
         if (back != nullptr) CFRelease(back);
         // Four bytes where a string reference is expected, which is too short on 64-bit.
         const UInt32 shortValue = 0;
         o.push_back(u.Set(kAudioUnitProperty_ContextName, kAudioUnitScope_Global, 0, shortValue));
         return o;
       },
       {kNoErr, sizeof(CFStringRef), 1, kAudioUnitErr_InvalidScope, kNoErr, kNoErr, 1,
        kAudioUnitErr_InvalidPropertyValue}},
      {"HostCallbacks: global, writable, a short value fills the front",
       [](AuInstance& u) {
         Observations o = infoOf(u, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global);
         int marker = 0;
         // Two pointers cover the front of the struct, hostUserData and beatAndTempoProc, 16 bytes
         // on 64-bit. The address of marker only serves as a value to recognise; nothing here
         // calls it.
         const void* front[2] = {&marker, &marker};
         o.push_back(u.SetProperty(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                                   front, sizeof front));
         HostCallbackInfo back{};
         // All bytes are set first, so the two null pointers checked below must have been written
         // by the read and cannot be left over from the initialization.
         std::memset(&back, 0xFF, sizeof back);
         o.push_back(u.Get(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, back));
         o.push_back(back.hostUserData == &marker && back.beatAndTempoProc == &marker &&
                     back.musicalTimeLocationProc == nullptr && back.transportStateProc == nullptr);
         return o;
       },
       {kNoErr, sizeof(HostCallbackInfo), 1, kNoErr, kNoErr, 1}},
      {"ElementName: any existing element; none set reads as an invalid value; saved and restored",
       [](AuInstance& u) {
         Observations o = infoOf(u, kAudioUnitProperty_ElementName, kAudioUnitScope_Input);
         // The input scope has one element, number 0, so element 1 is already past the end.
         o.push_back(info(u, kAudioUnitProperty_ElementName, kAudioUnitScope_Input, 1));
         CFStringRef back = nullptr;
         o.push_back(u.Get(kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, back));
         CFStringRef name = CFStringCreateWithCString(nullptr, "Side", kCFStringEncodingUTF8);
         o.push_back(u.Set(kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, name));
         CFRelease(name);
         o.push_back(u.Get(kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, back));
         o.push_back(text(back) == "Side");
         if (back != nullptr) CFRelease(back);
         // The class data carries the names, scope and element numbers as decimal keys.
         CFPropertyListRef state = u.SaveState();
         // What is read out of state is borrowed: nothing here is released, and it is used before
         // state itself goes. Key "2" is the output scope and "0" its first element. A missing
         // level yields null, and the checks keep that null from being used as a dictionary.
         const auto* names = static_cast<CFDictionaryRef>(
             CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("element-name")));
         const auto* output =
             names != nullptr
                 ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(names, CFSTR("2")))
                 : nullptr;
         o.push_back(output != nullptr && text(static_cast<CFStringRef>(
                                              CFDictionaryGetValue(output, CFSTR("0")))) == "Side");
         // A second unit, opened through the same door, starts without a name, so finding "Side"
         // there shows that the restored state carried it.
         AuInstance other(u.door());
         o.push_back(other.RestoreState(state));
         CFRelease(state);
         // The string was released above. Clearing the pointer keeps a failed read from leaving
         // the old address behind, which would then be read and released a second time.
         back = nullptr;
         o.push_back(other.Get(kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, back));
         o.push_back(text(back) == "Side");
         if (back != nullptr) CFRelease(back);
         return o;
       },
       {kNoErr, sizeof(CFStringRef), 1, kAudioUnitErr_InvalidElement,
        kAudioUnitErr_InvalidPropertyValue, kNoErr, kNoErr, 1, 1, kNoErr, kNoErr, 1}},
      {"ParameterClumpName: answered; clump 0 is reserved, others unnamed",
       [](AuInstance& u) {
         Observations o = infoOf(u, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global);
         // The clump number travels inside the struct as inID, while the element stays 0; -1 as
         // the desired length asks for the full name. Going from inID 0 to 1 is all that turns the
         // invalid value into an invalid property below.
         AudioUnitParameterNameInfo name{0, -1, nullptr};
         o.push_back(u.Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, name));
         name.inID = 1;
         o.push_back(u.Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, name));
         return o;
       },
       {kNoErr, sizeof(AudioUnitParameterNameInfo), 0, kAudioUnitErr_InvalidPropertyValue,
        kAudioUnitErr_InvalidProperty}},
      {"ShouldAllocateBuffer: input and output elements, fixed once initialized",
       [](AuInstance& u) {
         Observations o = infoOf(u, kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Input);
         o.push_back(info(u, kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Global));
         // A start value the flag cannot have, so the 1 recorded next comes from the unit. By the
         // second read the variable holds 1, so the 0 expected then proves a write as well.
         UInt32 value = 7;
         o.push_back(
             u.Get(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 0, value));
         o.push_back(value);
         const UInt32 no = 0;
         o.push_back(u.Set(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 0, no));
         o.push_back(
             u.Get(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 0, value));
         o.push_back(value);
         o.push_back(u.Initialize());
         // Writing 0 went through on the output element before Initialize; afterwards a write is
         // refused with kAudioUnitErr_Initialized.
         o.push_back(u.Set(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Input, 0, no));
         return o;
       },
       {kNoErr, 4, 1, kAudioUnitErr_InvalidScope, kNoErr, 1, kNoErr, kNoErr, 0, kNoErr,
        kAudioUnitErr_Initialized}},
      {"Global scope: the stream format and rate of output element 0",
       [](AuInstance& u) {
         Observations o = infoOf(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global);
         // Mono at 96000 differs from the default in channel count and in rate, so the comparisons
         // below can tell the element that changed from the one left alone.
         o.push_back(u.Set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0,
                           FloatFormat(1, 96000.0, false)));
         AudioStreamBasicDescription global{}, output{}, input{};
         o.push_back(u.Get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, global));
         // The statuses of these two reads are not recorded. A failed read would leave a zeroed
         // format, whose text matches neither of the expected ones, so it still shows as a 0 in
         // the list.
         u.Get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, output);
         u.Get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, input);
         o.push_back(streamFormatText(global) == streamFormatText(FloatFormat(1, 96000.0, false)));
         o.push_back(streamFormatText(output) == streamFormatText(global));
         o.push_back(streamFormatText(input) == streamFormatText(FloatFormat(2, 44100.0, false)));
         // The rate takes the same way as the format: written at the global scope, read back from
         // the output.
         const Float64 rate = 22050.0;
         o.push_back(u.Set(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, rate));
         Float64 outputRate = 0;
         u.Get(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, outputRate);
         o.push_back(outputRate == rate);
         o.push_back(info(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 1));
         return o;
       },
       {kNoErr, 40, 1, kNoErr, kNoErr, 1, 1, 1, kNoErr, 1, kAudioUnitErr_InvalidElement}},
      {"StreamFormat is writable only while uninitialized",
       [](AuInstance& u) {
         Observations o;
         // The first pass meets an uninitialized unit and records 1, 1, 1; its Initialize locks
         // the formats, so the second pass records 0, 0, 0. The second Initialize finds the unit
         // already initialized and still has to answer noErr.
         for (int pass = 0; pass < 2; ++pass) {
           for (AudioUnitScope s :
                {kAudioUnitScope_Input, kAudioUnitScope_Output, kAudioUnitScope_Global}) {
             Boolean writable = 9;
             u.GetPropertyInfo(kAudioUnitProperty_StreamFormat, s, 0, nullptr, &writable);
             o.push_back(writable);
           }
           o.push_back(u.Initialize());
         }
         return o;
       },
       {1, 1, 1, kNoErr, 0, 0, 0, kNoErr}},
      {"Formats: non-interleaved, mono excepted",
       [](AuInstance& u) {
         Observations o;
         // The last argument asks for interleaving. With one channel both layouts put the samples
         // in the same places, which is why interleaved mono passes where 2 and 6 channels do not.
         o.push_back(u.SetFormat(kAudioUnitScope_Input, 2, 48000.0, true));
         o.push_back(u.SetFormat(kAudioUnitScope_Output, 6, 48000.0, true));
         o.push_back(u.SetFormat(kAudioUnitScope_Input, 1, 48000.0, true));
         o.push_back(u.SetFormat(kAudioUnitScope_Input, 2, 48000.0, false));
         // Neither the rate nor the channel count is the format check's business.
         o.push_back(u.SetFormat(kAudioUnitScope_Input, 2, 0.0, false));
         o.push_back(u.SetFormat(kAudioUnitScope_Input, 0, 48000.0, false));
         return o;
       },
       {kAudioUnitErr_FormatNotSupported, kAudioUnitErr_FormatNotSupported, kNoErr, kNoErr, kNoErr,
        kNoErr}},
      {"Scheduled immediate events take effect when scheduled",
       [](AuInstance& u) {
         AudioUnitParameterEvent event{};
         event.scope = kAudioUnitScope_Global;
         event.parameter = 4;
         event.eventType = kParameterEvent_Immediate;
         // 400 is the frame offset into a buffer. No render runs before the value is read, so
         // seeing 0.125 at once shows that the offset does not delay an immediate event. The
         // number is exact in binary, so == is enough.
         event.eventValues.immediate = {400, 0.125f};
         Observations o{u.ScheduleParameters(&event, 1)};
         o.push_back(u.Parameter(4) == 0.125f);
         return o;
       },
       {kNoErr, 1}},
      {"LastRenderError: the first error of any render path, and listeners told",
       [](AuInstance& u) {
         PropertyLog log;
         // Room taken in advance keeps push_back from allocating while the listener runs inside a
         // render call.
         log.ids.reserve(8);
         u.AddPropertyListener(kAudioUnitProperty_LastRenderError, &PropertyLog::Callback, &log);
         // Room for 2048 frames, so that the request for 2000 is refused for the unit's slice
         // limit and not for the size of the caller's buffers.
         HostBuffers buffers(2, 2048, false);
         buffers.Prepare(64);
         AudioUnitRenderActionFlags flags = 0;
         AudioTimeStamp stamp = u.NextTimeStamp(64);
         Observations o{u.Render(&flags, &stamp, 0, 64, buffers.list())};  // uninitialized
         u.Initialize();
         buffers.Prepare(2000);
         o.push_back(u.Render(&flags, &stamp, 0, 2000, buffers.list()));  // too many frames
         o.push_back(static_cast<long>(log.ids.size()));  // told once, for the first
         // The property keeps the first error until it is read. Of the two failures above, the
         // read returns kAudioUnitErr_Uninitialized and clears it. That is why the missing bus
         // below can be recorded and announced as a second call, and why two reads in a row give
         // the error first and then 0.
         OSStatus last = 1;
         o.push_back(u.Get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, last));
         o.push_back(last);
         buffers.Prepare(64);
         o.push_back(u.Render(&flags, &stamp, 1, 64, buffers.list()));  // no such bus
         o.push_back(u.Get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, last));
         o.push_back(last);
         o.push_back(u.Get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, last));
         o.push_back(last);
         o.push_back(static_cast<long>(log.ids.size()));
         return o;
       },
       {kAudioUnitErr_Uninitialized, kAudioUnitErr_TooManyFramesToProcess, 1, kNoErr,
        kAudioUnitErr_Uninitialized, kAudioUnitErr_InvalidElement, kNoErr,
        kAudioUnitErr_InvalidElement, kNoErr, kNoErr, 2}},
      {"MaximumFramesPerSlice: refused while initialized, even unchanged; no other check",
       [](AuInstance& u) {
         // 1156 is the default limit. The setter accepts even 0, so the case puts 1156 back before
         // Initialize; from then on the same 1156 is refused like any other value.
         const UInt32 zero = 0, same = 1156;
         Observations o{
             u.Set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input, 0, same)};
         o.push_back(u.SetMaxFrames(zero));
         o.push_back(u.SetMaxFrames(same));
         o.push_back(u.Initialize());
         o.push_back(u.SetMaxFrames(same));
         o.push_back(u.SetMaxFrames(512));
         return o;
       },
       {kNoErr, kNoErr, kNoErr, kNoErr, kAudioUnitErr_Initialized, kAudioUnitErr_Initialized}},
      {"SetParameter on the input and output scopes creates the parameter while uninitialized",
       [](AuInstance& u) {
         Float32 value = 0;
         // Before the set the input scope has no parameter 5. The set makes one, and the read
         // after it finds 0.25.
         Observations o{u.GetParameter(5, kAudioUnitScope_Input, 0, &value)};
         o.push_back(u.SetParameter(5, kAudioUnitScope_Input, 0, 0.25f));
         o.push_back(u.GetParameter(5, kAudioUnitScope_Input, 0, &value));
         o.push_back(value == 0.25f);
         UInt32 size = 0;
         // The list takes one four-byte AudioUnitParameterID for each parameter, so a size of 4
         // means that the scope holds just the one created above.
         u.GetPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Input, 0, &size,
                           nullptr);
         o.push_back(size);
         o.push_back(u.Initialize());
         // Once initialized, the set still answers noErr but creates nothing, so the read of
         // parameter 6 after it fails. The global scope has parameters 0 to 9 and refuses the set
         // of number 10 itself.
         o.push_back(u.SetParameter(6, kAudioUnitScope_Output, 0, 0.5f));
         o.push_back(u.GetParameter(6, kAudioUnitScope_Output, 0, &value));
         o.push_back(u.SetParameter(10, kAudioUnitScope_Global, 0, 0.5f));
         return o;
       },
       {kAudioUnitErr_InvalidParameter, kNoErr, kNoErr, 1, 4, kNoErr, kNoErr,
        kAudioUnitErr_InvalidParameter, kAudioUnitErr_InvalidParameter}},
      {"Error codes of parameter information, element counts and latency",
       [](AuInstance& u) {
         // Information about these two properties is given for scopes 5 and 7 alike. Only the read
         // of ParameterInfo further down fails there, as an invalid parameter.
         Observations o = infoOf(u, kAudioUnitProperty_ParameterInfo, 7);
         o.push_back(info(u, kAudioUnitProperty_ParameterInfo, 5));
         o.push_back(info(u, kAudioUnitProperty_ElementCount, 5));
         o.push_back(info(u, kAudioUnitProperty_ElementCount, 7));
         AudioUnitParameterInfo parameter{};
         o.push_back(u.Get(kAudioUnitProperty_ParameterInfo, 7, 0, parameter));
         const Float64 latency = 0.5;
         o.push_back(u.Set(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency));
         return o;
       },
       {kNoErr, sizeof(AudioUnitParameterInfo), 0, kNoErr, kNoErr, kNoErr,
        kAudioUnitErr_InvalidParameter, kAudioUnitErr_InvalidProperty}},
  };
  return cases;
}

}  // namespace

TEST(AppleBehaviour, BothDoorsAnswerAsApplesBaseClasses) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.behaviour);
    // Indexed by whether the door is the entry: the factory's list is at 0, the entry's at 1.
    Observations seen[2];
    for (Door door : {Door::Factory, Door::Entry}) {
      SCOPED_TRACE(DoorName(door));
      // Each round opens its own unit, since the cases initialize it, change formats and leave
      // values behind. If opening fails, the ASSERT returns from the whole test and the remaining
      // cases do not run.
      AuInstance unit(door);
      ASSERT_EQ(unit.openStatus(), noErr);
      seen[door == Door::Entry] = c.observe(unit);
      EXPECT_EQ(seen[door == Door::Entry], c.expected);
    }
    // Both lists were already held against the expected one. This comparison tells a wrong answer
    // that the doors share from one that a single door gives.
    EXPECT_EQ(seen[0], seen[1]) << "the doors answer differently";
  }
}

// Fast dispatch hands out functions that take the instance storage, which only a
// Component Manager instance has.
TEST(AppleBehaviour, FastDispatchOnlyThroughTheEntry) {
  AuInstance factory(Door::Factory);
  void* function = nullptr;
  EXPECT_EQ(factory.GetPropertyInfo(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global, 0,
                                    nullptr, nullptr),
            kAudioUnitErr_InvalidProperty);
  // The element argument carries the selector of the wanted function.
  EXPECT_EQ(factory.Get(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                        kAudioUnitGetParameterSelect, function),
            kAudioUnitErr_InvalidProperty);

  AuInstance entry(Door::Entry);
  UInt32 size = 0;
  // Starts true, so the false expected below has to be written by the call.
  Boolean writable = true;
  ASSERT_EQ(entry.GetPropertyInfo(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global, 0, &size,
                                  &writable),
            noErr);
  EXPECT_EQ(size, sizeof(void*));
  EXPECT_FALSE(writable);
  EXPECT_EQ(entry.GetPropertyInfo(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Input, 0,
                                  nullptr, nullptr),
            kAudioUnitErr_InvalidScope);
  // Initialize has no function to hand out. The status is an invalid property, although the
  // property itself exists on this scope.
  EXPECT_EQ(entry.Get(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                      kAudioUnitInitializeSelect, function),
            kAudioUnitErr_InvalidProperty);

  void* storage = entry.unit()->storage;
  ASSERT_EQ(entry.Get(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                      kAudioUnitSetParameterSelect, function),
            noErr);
  ASSERT_NE(function, nullptr);
  // The value is set through one function and read through another, which gives 0.75 only if both
  // reach the same unit behind storage. The last argument is the frame offset.
  EXPECT_EQ(reinterpret_cast<AudioUnitSetParameterProc>(function)(
                storage, 2, kAudioUnitScope_Global, 0, 0.75f, 0),
            noErr);
  ASSERT_EQ(entry.Get(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                      kAudioUnitGetParameterSelect, function),
            noErr);
  const auto get = reinterpret_cast<AudioUnitGetParameterProc>(function);
  Float32 value = 0;
  EXPECT_EQ(get(storage, 2, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 0.75f);
  // These calls go straight to the function and not through the entry, so the function itself has
  // to turn a null pointer into a status.
  EXPECT_EQ(get(storage, 2, kAudioUnitScope_Global, 0, nullptr), kAudio_ParamError);
  EXPECT_EQ(get(storage, 2, 9, 0, &value), kAudioUnitErr_InvalidScope);  // thrown and caught
  EXPECT_EQ(get(nullptr, 2, kAudioUnitScope_Global, 0, &value), kAudio_ParamError);

  ASSERT_EQ(entry.Get(kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                      kAudioUnitRenderSelect, function),
            noErr);
  // The unit was never initialized, and the render function has to report just that. The buffers
  // and the stamp are there to leave no other reason for a refusal.
  HostBuffers buffers(2, 64, false);
  buffers.Prepare(64);
  AudioUnitRenderActionFlags flags = 0;
  const AudioTimeStamp stamp = entry.NextTimeStamp(64);
  EXPECT_EQ(reinterpret_cast<AudioUnitRenderProc>(function)(storage, &flags, &stamp, 0, 64,
                                                            buffers.list()),
            kAudioUnitErr_Uninitialized);
}
