/*
 * Implements the common part of a version 2 audio unit: scopes of elements, properties,
 * parameters, rendering and saved state. Property requests enter through the Dispatch methods,
 * which answer the standard ones and pass the rest to hooks whose defaults here refuse.
 * CreateElements has to run before the input and output elements are used, and DoInitialize before
 * a render, since it allocates the buffers. ScheduleParameter queues events in mParamEvents,
 * ProcessForScheduledParams cuts a render at them, and DoRender empties the queue. mRenderedList,
 * with the last time stamp and frame count, lets RenderSlice repeat an output without rendering
 * again.
 */
#include "AUBase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Render runs with flush-to-zero and denormals-are-zero on x86, as the platform's
// render does; the caller's register is restored afterwards.
class RenderFloatingPointMode {
 public:
#if defined(__x86_64__) || defined(__i386__)
  // 0x8000 is the flush-to-zero bit of the control register and 0x0040 the denormals-are-zero bit;
  // the other bits keep the caller's setting.
  RenderFloatingPointMode() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | 0x8040u); }
  ~RenderFloatingPointMode() { _mm_setcsr(mSaved); }

 private:
  unsigned mSaved;
#endif
};

// The most significant byte goes first, whatever the machine's own order: 0x01020304 is appended
// as 01 02 03 04.
void appendBigEndian(std::vector<UInt8>& out, UInt32 value) {
  out.push_back(static_cast<UInt8>(value >> 24));
  out.push_back(static_cast<UInt8>(value >> 16));
  out.push_back(static_cast<UInt8>(value >> 8));
  out.push_back(static_cast<UInt8>(value));
}

// Needs four readable bytes at p. Each is widened to UInt32 before its shift, because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
UInt32 readBigEndian(const UInt8* p) {
  return (UInt32{p[0]} << 24) | (UInt32{p[1]} << 16) | (UInt32{p[2]} << 8) | UInt32{p[3]};
}

// Written with to_chars, which is all in the headers: std::to_string is a function of
// libc++'s library, which a macOS build does not import.
CFStringRef newDecimalString(UInt32 value) {
  // A 32-bit number has at most ten digits, so it fits, and the zeroed last byte, which to_chars
  // may not touch, ends the text. The caller owns the returned string and releases it.
  char text[16] = {};
  std::to_chars(text, text + sizeof text - 1, value);
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// A key of the element-name dictionary: a scope or element number in decimal.
bool decimalKey(CFTypeRef key, UInt32& value) {
  // The first character must be a digit because strtoul would also accept leading spaces and
  // signs, and the whole text must be used up: "7" is taken, while "-1", " 7" and "7a" are
  // refused. Text too long for the buffer fails in CFStringGetCString. `value` is written only on
  // success.
  char text[16] = {};
  if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(key), text, sizeof text,
                          kCFStringEncodingUTF8) ||
      text[0] < '0' || text[0] > '9')
    return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text, &end, 10);
  if (*end != '\0' || number > 0xFFFFFFFFul) return false;
  value = static_cast<UInt32>(number);
  return true;
}

CFNumberRef newSInt32(SInt32 value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
}

void setNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value) {
  CFNumberRef number = newSInt32(value);
  CFDictionarySetValue(dict, key, number);
  // The dictionary retains the number, so the reference from its creation is given up here.
  CFRelease(number);
}

// A dictionary entry that must be a number holding this 32-bit value.
bool numberMatches(CFDictionaryRef dict, CFStringRef key, UInt32 expected) {
  const void* value = nullptr;
  if (!CFDictionaryGetValueIfPresent(dict, key, &value) || value == nullptr ||
      CFGetTypeID(value) != CFNumberGetTypeID())
    return false;
  // Read as 64 bits so that a number outside the signed 32-bit range is seen and refused instead
  // of being cut down. For an expected 0xFFFFFFFF, a stored -1 matches but a stored 4294967295
  // does not.
  SInt64 number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
    return false;
  // Stored as signed 32-bit numbers; compared as unsigned codes.
  return number >= INT32_MIN && number <= INT32_MAX &&
         static_cast<UInt32>(static_cast<SInt32>(number)) == expected;
}

// A ramp's start is signed, since a ramp may have begun before this render; a start of -64 counts
// as offset 0.
UInt32 eventOffset(const AudioUnitParameterEvent& e) {
  if (e.eventType == kParameterEvent_Immediate) return e.eventValues.immediate.bufferOffset;
  return static_cast<UInt32>(std::max<SInt32>(e.eventValues.ramp.startBufferOffset, 0));
}

// Added in 64 bits so that a long duration cannot wrap. A ramp from -10 lasting 30 frames ends at
// 20; one lasting 5 frames ended before this render and gives 0.
UInt64 rampEnd(const AudioUnitParameterEvent& e) {
  return static_cast<UInt64>(std::max<SInt64>(
      SInt64{e.eventValues.ramp.startBufferOffset} + e.eventValues.ramp.durationInFrames, 0));
}

}  // namespace

// Sets up only the Global scope, with one element. The counts for the other scopes are kept until
// CreateElements uses them.
AUBase::AUBase(ComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements,
               UInt32 numGroupElements, UInt32 numPartElements)
    : ComponentBase(inInstance),
      mInitNumInputEls(numInputElements),
      mInitNumOutputEls(numOutputElements),
      mInitNumGroupEls(numGroupElements),
      mInitNumPartEls(numPartElements),
      mCurrentPreset{-1, CFSTR("Untitled")} {
  mScopes[kAudioUnitScope_Global].Initialize(this, kAudioUnitScope_Global, 1);
  // Reserved once here, so that ScheduleParameter, which refuses what does not fit, can append on
  // the audio thread without allocating.
  mParamEvents.reserve(kMaxScheduledEvents);
}

AUBase::~AUBase() {
  CFRelease(mCurrentPreset.presetName);
  if (mContextName != nullptr) CFRelease(mContextName);
}

// By default a unit names no clumps. DispatchGetProperty takes this particular code as "not
// handled here" and tries GetProperty next.
OSStatus AUBase::CopyClumpName(AudioUnitScope, UInt32, UInt32, CFStringRef*) {
  return kAudioUnitErr_InvalidProperty;
}

// Cleans up before destruction begins; from within ~AUBase a virtual call would no longer reach a
// derived class.
void AUBase::PreDestructor() { DoCleanup(); }

// Runs its body once; a repeated call would otherwise initialize the scopes again and disturb
// elements already in use.
void AUBase::CreateElements() {
  if (mElementsCreated) return;
  mScopes[kAudioUnitScope_Input].Initialize(this, kAudioUnitScope_Input, mInitNumInputEls);
  mScopes[kAudioUnitScope_Output].Initialize(this, kAudioUnitScope_Output, mInitNumOutputEls);
  mScopes[kAudioUnitScope_Group].Initialize(this, kAudioUnitScope_Group, mInitNumGroupEls);
  mScopes[kAudioUnitScope_Part].Initialize(this, kAudioUnitScope_Part, mInitNumPartEls);
  mElementsCreated = true;
}

// A scope out of range is thrown as an OSStatus, not returned. Code that must not throw has to
// compare with kNumScopes first, as ScheduleParameter does.
AUScope& AUBase::GetScope(AudioUnitScope inScope) {
  if (inScope >= kNumScopes) throw static_cast<OSStatus>(kAudioUnitErr_InvalidScope);
  return mScopes[inScope];
}

// Indexes the scope array directly, so unlike GetScope it has no scope to refuse. Callers test the
// result for null when the element number comes from the host.
AUInputElement* AUBase::GetInput(AudioUnitElement inElement) {
  return static_cast<AUInputElement*>(mScopes[kAudioUnitScope_Input].GetIOElement(inElement));
}

AUOutputElement* AUBase::GetOutput(AudioUnitElement inElement) {
  return static_cast<AUOutputElement*>(mScopes[kAudioUnitScope_Output].GetIOElement(inElement));
}

// ---- initialization ----

OSStatus AUBase::DoInitialize() {
  // A repeated call succeeds without running Initialize again.
  if (IsInitialized()) return noErr;
  const OSStatus result = Initialize();
  if (result != noErr) return result;
  // Follows Initialize, so a unit that refuses to start has no buffers allocated for it. The
  // initialized flag comes last, because RenderSlice takes it to mean that the buffers exist.
  ReallocateBuffers();
  mLastRenderedSampleTime.store(-1.0, std::memory_order_relaxed);
  mRenderedList = nullptr;
  mInitialized.store(true, std::memory_order_relaxed);
  return noErr;
}

// The mirror of DoInitialize. The rendered list is forgotten before the I/O buffers are freed, so
// no later request can be answered from it.
void AUBase::DoCleanup() {
  if (!IsInitialized()) return;
  Cleanup();
  mInitialized.store(false, std::memory_order_relaxed);
  mRenderedList = nullptr;
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output})
    for (UInt32 e = 0; e < mScopes[s].GetNumberOfElements(); ++e)
      mScopes[s].GetIOElement(e)->DeallocateBuffer();
}

// Sized by the largest slice, which cannot be changed while the unit is initialized; RenderSlice
// refuses more frames than that.
void AUBase::ReallocateBuffers() {
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output})
    for (UInt32 e = 0; e < mScopes[s].GetNumberOfElements(); ++e)
      mScopes[s].GetIOElement(e)->AllocateBuffer(mMaxFramesPerSlice);
}

// Forgets the last render before calling Reset, so an override that does not call the base version
// still cannot leave old output to be repeated for the same time stamp.
OSStatus AUBase::DoReset(AudioUnitScope inScope, AudioUnitElement inElement) {
  mLastRenderedSampleTime.store(-1.0, std::memory_order_relaxed);
  mRenderedList = nullptr;
  return Reset(inScope, inElement);
}

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) {
  mLastRenderedSampleTime.store(-1.0, std::memory_order_relaxed);
  mRenderedList = nullptr;
  return noErr;
}

// ---- parameters ----

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&) {
  return kAudioUnitErr_InvalidParameter;
}

// This answer makes the value-strings property count as absent, since DispatchGetPropertyInfo
// passes it on to the host.
OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, AudioUnitParameterValue& outValue) {
  // Parameters in the Group scope are not supported: GetParameter, SetParameter and
  // ScheduleParameter all refuse it.
  if (inScope == kAudioUnitScope_Group) return kAudioUnitErr_InvalidScope;
  AUElement* element = GetScope(inScope).SafeGetElement(inElement);
  if (!element->HasParameterID(inID)) return kAudioUnitErr_InvalidParameter;
  outValue = element->GetParameter(inID);
  return noErr;
}

// An indexed element refuses an ID it does not have; a map element (input and
// output scopes) creates it while uninitialized and ignores it otherwise, and the
// request succeeds either way.
OSStatus AUBase::SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, AudioUnitParameterValue inValue, UInt32) {
  if (inScope == kAudioUnitScope_Group) return kAudioUnitErr_InvalidScope;
  AUElement* element = GetScope(inScope).SafeGetElement(inElement);
  element->SetParameter(inID, inValue);
  return noErr;
}

// Events are checked as a whole and kept for the next render. An immediate event
// takes effect here and now, whatever its offset; the render still cuts its slice
// at every event's offset.
OSStatus AUBase::ScheduleParameter(const AudioUnitParameterEvent* inParameterEvent,
                                   UInt32 inNumEvents) {
  // The first loop changes nothing, so one bad event rejects the whole batch before any value has
  // been set.
  for (UInt32 i = 0; i < inNumEvents; ++i) {
    const AudioUnitParameterEvent& e = inParameterEvent[i];
    if (e.eventType != kParameterEvent_Immediate && e.eventType != kParameterEvent_Ramped)
      return kAudio_ParamError;
    // Checked without throwing: hosts schedule on their audio thread.
    if (e.scope >= kNumScopes || e.scope == kAudioUnitScope_Group)
      return kAudioUnitErr_InvalidScope;
    // The element is looked up straight in mScopes, since the range test above already covers what
    // GetScope would throw for.
    const AUElement* element = mScopes[e.scope].GetElement(e.element);
    if (element == nullptr) return kAudioUnitErr_InvalidElement;
    if (!element->HasParameterID(e.parameter)) return kAudioUnitErr_InvalidParameter;
  }
  // All or nothing: with room for three events, a batch of four is refused and none of it takes
  // effect. Staying within the capacity also means that push_back below cannot reallocate.
  if (inNumEvents > mParamEvents.capacity() - mParamEvents.size()) return kAudio_MemFullError;
  for (UInt32 i = 0; i < inNumEvents; ++i) {
    const AudioUnitParameterEvent& e = inParameterEvent[i];
    if (e.eventType == kParameterEvent_Immediate)
      GetElement(e.scope, e.element)->SetParameter(e.parameter, e.eventValues.immediate.value);
    mParamEvents.push_back(e);
  }
  return noErr;
}

// The values the elements hold for the sub-slice [start, end): every immediate
// event at or before its start again (the latest in offset order wins), and every
// ramp that overlaps it at its start value.
void AUBase::ApplyEventsForSlice(UInt32 start, UInt32 end) {
  // Relies on mParamEvents being sorted by offset, as ProcessForScheduledParams leaves it: later
  // entries overwrite earlier ones, so the last event at or before `start` decides the value.
  for (const AudioUnitParameterEvent& e : mParamEvents) {
    AUElement* element = GetElement(e.scope, e.element);
    if (e.eventType == kParameterEvent_Immediate) {
      if (e.eventValues.immediate.bufferOffset <= start)
        element->SetParameter(e.parameter, e.eventValues.immediate.value);
    } else {
      const SInt64 rampStart = e.eventValues.ramp.startBufferOffset;
      const SInt64 rampEnd = rampStart + e.eventValues.ramp.durationInFrames;
      // Both ranges exclude their end: a ramp over frames 0 to 64 touches the slice [0, 64) but
      // not [64, 128). The 64-bit sums keep a negative start and a long duration from wrapping.
      if (rampStart < SInt64{end} && rampEnd > SInt64{start})
        element->SetParameter(e.parameter, e.eventValues.ramp.startValue);
    }
  }
}

// Called with the frame count of the current render. It splits those frames so that no event
// begins, and no ramp ends, inside a piece, and calls ProcessScheduledSlice for each piece in
// order with the elements already holding its values.
OSStatus AUBase::ProcessForScheduledParams(void* inUserData, UInt32 inFramesToProcess) {
  // Stable insertion sort by offset: events at one offset keep their order, and
  // nothing is allocated on the render thread.
  for (std::size_t i = 1; i < mParamEvents.size(); ++i)
    for (std::size_t j = i;
         j > 0 && eventOffset(mParamEvents[j]) < eventOffset(mParamEvents[j - 1]); --j)
      std::swap(mParamEvents[j], mParamEvents[j - 1]);

  OSStatus result = noErr;
  // With 256 frames, an immediate event at 100 and a ramp from 50 lasting 100 frames, the cuts are
  // 50, 100 and 150, and the slices are [0, 50), [50, 100), [100, 150) and [150, 256).
  UInt32 start = 0;
  // Runs at least once, so a request for zero frames still produces one call with an empty slice.
  do {
    UInt32 end = inFramesToProcess;
    for (const AudioUnitParameterEvent& e : mParamEvents) {
      // An immediate event has one cut. The 0 in the second place can never be chosen, as a cut
      // must lie beyond `start`.
      const UInt64 cuts[2] = {eventOffset(e),
                              e.eventType == kParameterEvent_Ramped ? rampEnd(e) : UInt64{0}};
      // The strict comparisons keep every slice of a non-empty render at one frame or more, so the
      // loop advances. Events at or past the end of the render cut nothing.
      for (UInt64 cut : cuts)
        if (cut > start && cut < end) end = static_cast<UInt32>(cut);
    }
    ApplyEventsForSlice(start, end);
    result = ProcessScheduledSlice(inUserData, start, end - start, inFramesToProcess);
    // The next slice begins where this one ended; an error from a slice ends the loop and the
    // remaining frames are not processed.
    start = end;
  } while (result == noErr && start < inFramesToProcess);
  return result;
}

// A unit that calls ProcessForScheduledParams must override this; the default fails on the first
// slice.
OSStatus AUBase::ProcessScheduledSlice(void*, UInt32, UInt32, UInt32) { return unimpErr; }

// ---- formats ----

// The canonical-format rule: native-endian 32-bit float, one frame per packet, and
// for a version 2 unit one buffer per channel, except that mono may be either.
// Neither the rate nor the channel count is limited here.
bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) {
  // Mono passes with 4 bytes per frame under either flag. Stereo passes only with one buffer per
  // channel, where a frame in each buffer is again 4 bytes; interleaved stereo with 8 is refused.
  const bool interleaved = IsInterleaved(f);
  if (interleaved && f.mChannelsPerFrame != 1) return false;
  const UInt64 channelsPerBuffer = interleaved ? f.mChannelsPerFrame : 1;
  return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
         (f.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0 && f.mFramesPerPacket == 1 &&
         f.mBitsPerChannel == 32 && f.mBytesPerPacket == f.mBytesPerFrame &&
         UInt64{f.mBytesPerFrame} == 4 * channelsPerBuffer;
}

// Stores the format without judging it. DispatchSetProperty has by then checked it with
// ValidFormat, found it different from the current one and found the element writable.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                    const AudioStreamBasicDescription&,
                                    const AudioStreamBasicDescription& inNewFormat) {
  AUIOElement* element = GetScope(inScope).GetIOElement(inElement);
  if (element == nullptr) return kAudioUnitErr_InvalidElement;
  return element->SetStreamFormat(inNewFormat);
}

// Zero means the unit states no channel configurations, and the property is then reported as
// invalid.
UInt32 AUBase::SupportedNumChannels(const AUChannelInfo**) { return 0; }

// ---- properties ----

// The I/O element a stream-format or sample-rate request means: the Global scope
// stands for output element 0.
AUIOElement* AUBase::StreamFormatElement(AudioUnitScope inScope, AudioUnitElement inElement) {
  // Two kinds of failure come out of here: a wrong scope, or a missing Global element, is thrown,
  // while a missing input or output element is returned as null for the caller to test.
  if (inScope == kAudioUnitScope_Global) {
    if (mScopes[kAudioUnitScope_Global].GetElement(inElement) == nullptr)
      throw static_cast<OSStatus>(kAudioUnitErr_InvalidElement);
    return GetOutput(0);
  }
  if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
    throw static_cast<OSStatus>(kAudioUnitErr_InvalidScope);
  return GetScope(inScope).GetIOElement(inElement);
}

// Tells the size and writability of a property and does the scope and element checks for reading
// it. DispatchGetProperty repeats few of them, so a check dropped here is not made up for there.
OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                         AudioUnitElement inElement, UInt32& outDataSize,
                                         Boolean& outWritable) {
  const auto globalOnly = [&] { return inScope == kAudioUnitScope_Global; };
  const auto elementExists = [&] { return GetScope(inScope).GetElement(inElement) != nullptr; };
  switch (inID) {
    case kAudioUnitProperty_ClassInfo:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(CFPropertyListRef);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_MakeConnection:
      // Global is accepted beside Input for connections and callbacks; the element number means an
      // input either way.
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (GetInput(inElement) == nullptr) return kAudioUnitErr_InvalidElement;
      outDataSize = sizeof(AudioUnitConnection);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_SetRenderCallback:
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (GetInput(inElement) == nullptr) return kAudioUnitErr_InvalidElement;
      outDataSize = sizeof(AURenderCallbackStruct);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
      if (StreamFormatElement(inScope, inElement) == nullptr) return kAudioUnitErr_InvalidElement;
      outDataSize = inID == kAudioUnitProperty_SampleRate ? sizeof(Float64)
                                                          : sizeof(AudioStreamBasicDescription);
      outWritable = StreamFormatWritable(inScope, inElement);
      return noErr;
    case kAudioUnitProperty_ParameterList: {
      // Elements of one scope may have different numbers of parameters, so the size is that of the
      // fullest element. DispatchGetProperty lists the same maximum, and the two must agree or the
      // host's buffer would not fit the list.
      UInt32 most = 0;
      const AUScope& scope = GetScope(inScope);
      for (UInt32 e = 0; e < scope.GetNumberOfElements(); ++e)
        most = std::max(most, scope.GetElement(e)->GetNumberOfParameters());
      outDataSize = most * sizeof(AudioUnitParameterID);
      outWritable = false;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:  // the scope is the unit's to judge, when asked for it
      outDataSize = sizeof(AudioUnitParameterInfo);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
      // A null array pointer asks only whether there are strings, so an override has to accept
      // null and must not write through it.
      const OSStatus result = GetParameterValueStrings(inScope, inElement, nullptr);
      if (result != noErr) return result;
      outDataSize = sizeof(CFArrayRef);
      outWritable = false;
      return noErr;
    }
    case kAudioUnitProperty_ElementCount:
      outDataSize = sizeof(UInt32);
      outWritable = false;  // the bus counts are fixed
      return noErr;
    case kAudioUnitProperty_Latency:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(Float64);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_TailTime:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      // A unit without tail support does not have this property at all, which differs from
      // reporting a tail of zero seconds.
      if (!SupportsTail()) return kAudioUnitErr_InvalidProperty;
      outDataSize = sizeof(Float64);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      // The null pointer asks for the count alone; an override has to allow for it.
      if (SupportedNumChannels(nullptr) == 0) return kAudioUnitErr_InvalidProperty;
      outDataSize = SupportedNumChannels(nullptr) * sizeof(AUChannelInfo);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(UInt32);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_LastRenderError:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(OSStatus);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_LastRenderedSampleTime:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(Float64);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_PresentPreset:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(AUPreset);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_FastDispatch:
      // Only Component Manager instances have storage to hand the functions.
      if (!IsCMgrObject()) return kAudioUnitErr_InvalidProperty;
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(void*);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_ContextName:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(CFStringRef);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_HostCallbacks:
      if (!globalOnly()) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(HostCallbackInfo);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_ElementName:
      if (!elementExists()) return kAudioUnitErr_InvalidElement;
      outDataSize = sizeof(CFStringRef);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_ParameterClumpName:
      if (!elementExists()) return kAudioUnitErr_InvalidElement;
      outDataSize = sizeof(AudioUnitParameterNameInfo);
      outWritable = false;
      return noErr;
    case kAudioUnitProperty_ShouldAllocateBuffer:
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
      if (!elementExists()) return kAudioUnitErr_InvalidElement;
      outDataSize = sizeof(UInt32);
      outWritable = true;
      return noErr;
    default:
      // Everything not listed above is for the unit's own hook to describe.
      return GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
  }
}

// Requires a request that DispatchGetPropertyInfo has accepted and a buffer of at least the size
// it gave: several cases use the element without testing it and write without a length check. Core
// Foundation objects are handed out retained.
OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, void* outData) {
  switch (inID) {
    case kAudioUnitProperty_ClassInfo:
      return SaveState(static_cast<CFPropertyListRef*>(outData));
    case kAudioUnitProperty_MakeConnection:
      *static_cast<AudioUnitConnection*>(outData) = GetInput(inElement)->GetConnection();
      return noErr;
    case kAudioUnitProperty_SetRenderCallback:
      return kAudioUnitErr_InvalidProperty;  // write-only
    case kAudioUnitProperty_SampleRate:
      *static_cast<Float64*>(outData) =
          StreamFormatElement(inScope, inElement)->GetStreamFormat().mSampleRate;
      return noErr;
    case kAudioUnitProperty_StreamFormat:
      *static_cast<AudioStreamBasicDescription*>(outData) =
          StreamFormatElement(inScope, inElement)->GetStreamFormat();
      return noErr;
    case kAudioUnitProperty_ParameterList: {
      const AUScope& scope = GetScope(inScope);
      UInt32 most = 0;
      const AUElement* widest = nullptr;
      // Takes the first element that has the largest count, in step with the size computed in
      // DispatchGetPropertyInfo. If no element has parameters, nothing is written.
      for (UInt32 e = 0; e < scope.GetNumberOfElements(); ++e)
        if (scope.GetElement(e)->GetNumberOfParameters() > most) {
          widest = scope.GetElement(e);
          most = widest->GetNumberOfParameters();
        }
      if (widest != nullptr) widest->GetParameterList(static_cast<AudioUnitParameterID*>(outData));
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
      return GetParameterInfo(inScope, inElement, *static_cast<AudioUnitParameterInfo*>(outData));
    case kAudioUnitProperty_ParameterValueStrings:
      return GetParameterValueStrings(inScope, inElement, static_cast<CFArrayRef*>(outData));
    case kAudioUnitProperty_ElementCount:
      *static_cast<UInt32*>(outData) = GetScope(inScope).GetNumberOfElements();
      return noErr;
    case kAudioUnitProperty_Latency:
      *static_cast<Float64*>(outData) = GetLatency();
      return noErr;
    case kAudioUnitProperty_TailTime:
      *static_cast<Float64*>(outData) = GetTailTime();
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
      const AUChannelInfo* info = nullptr;
      const UInt32 count = SupportedNumChannels(&info);
      std::memcpy(outData, info, count * sizeof(AUChannelInfo));
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
      *static_cast<UInt32*>(outData) = mMaxFramesPerSlice;
      return noErr;
    // Reading also clears the error in one atomic step. That re-arms SetLastRenderError, which
    // records nothing while an earlier error is still unread.
    case kAudioUnitProperty_LastRenderError:
      *static_cast<OSStatus*>(outData) =
          mLastRenderError.exchange(noErr, std::memory_order_relaxed);
      return noErr;
    case kAudioUnitProperty_LastRenderedSampleTime:
      *static_cast<Float64*>(outData) = mLastRenderedSampleTime.load(std::memory_order_relaxed);
      return noErr;
    case kAudioUnitProperty_PresentPreset: {
      auto* preset = static_cast<AUPreset*>(outData);
      *preset = mCurrentPreset;
      CFRetain(preset->presetName);  // the caller releases it
      return noErr;
    }
    case kAudioUnitProperty_FastDispatch: {
      // For this property the element number is not an element: it selects the function wanted. A
      // number without a function falls through to the unit's GetProperty.
      void* function = FastDispatchFunction(inElement);
      if (function == nullptr) return GetProperty(inID, inScope, inElement, outData);
      std::memcpy(outData, &function, sizeof function);
      return noErr;
    }
    case kAudioUnitProperty_ContextName:
      *static_cast<CFStringRef*>(outData) = mContextName;
      if (mContextName != nullptr) CFRetain(mContextName);  // the caller releases it
      return noErr;
    case kAudioUnitProperty_HostCallbacks:
      std::memcpy(outData, &mHostCallbackInfo, sizeof mHostCallbackInfo);
      return noErr;
    case kAudioUnitProperty_ElementName: {
      const AUElement* element = GetElement(inScope, inElement);
      // The element exists but has no name; that is a different answer from a missing property.
      if (!element->HasName()) return kAudioUnitErr_InvalidPropertyValue;
      *static_cast<CFStringRef*>(outData) = element->GetName();
      CFRetain(element->GetName());  // the caller releases it
      return noErr;
    }
    case kAudioUnitProperty_ParameterClumpName: {
      // The buffer goes both ways: the caller fills in the clump ID and the desired length, and
      // the name is written into the same struct.
      auto* info = static_cast<AudioUnitParameterNameInfo*>(outData);
      if (info->inID == static_cast<AudioUnitParameterID>(kAudioUnitClumpID_System))
        return kAudioUnitErr_InvalidPropertyValue;  // reserved
      const OSStatus result =
          CopyClumpName(inScope, info->inID, info->inDesiredLength, &info->outName);
      // Only "invalid property" means that CopyClumpName does not handle clumps. Its other errors
      // reach the host unchanged.
      return result == kAudioUnitErr_InvalidProperty
                 ? GetProperty(inID, inScope, inElement, outData)
                 : result;
    }
    case kAudioUnitProperty_ShouldAllocateBuffer:
      *static_cast<UInt32*>(outData) =
          GetScope(inScope).GetIOElement(inElement)->WillAllocateBuffer() ? 1 : 0;
      return noErr;
    default:
      return GetProperty(inID, inScope, inElement, outData);
  }
}

// Checks size and scope itself, as a set need not be preceded by an info request. Most values are
// copied out with memcpy, which asks nothing of the alignment of the host's data. Listeners are
// told only after the new value is in place.
OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, const void* inData,
                                     UInt32 inDataSize) {
  switch (inID) {
    case kAudioUnitProperty_ClassInfo: {
      if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (inDataSize != sizeof(CFPropertyListRef)) return kAudioUnitErr_InvalidPropertyValue;
      const OSStatus result = RestoreState(*static_cast<const CFPropertyListRef*>(inData));
      // A restored state brings its own preset name, so listeners of the present preset have to
      // hear of it.
      if (result == noErr) PropertyChanged(kAudioUnitProperty_PresentPreset, inScope, 0);
      return result;
    }
    case kAudioUnitProperty_MakeConnection: {
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (inDataSize < sizeof(AudioUnitConnection)) return kAudioUnitErr_InvalidPropertyValue;
      AudioUnitConnection connection;
      std::memcpy(&connection, inData, sizeof connection);
      // The input is the one named inside the struct; the element number of the call is used only
      // in the notification.
      AUInputElement* input = GetInput(connection.destInputNumber);
      if (input == nullptr) return kAudioUnitErr_InvalidElement;
      if (connection.sourceAudioUnit != nullptr) {
        // The input takes the source's output format.
        AudioStreamBasicDescription format{};
        UInt32 size = sizeof format;
        OSStatus result = AudioUnitGetProperty(
            connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
            connection.sourceOutputNumber, &format, &size);
        if (result != noErr) return result;
        // Goes through this same method so that the format gets the usual checks, and its
        // listeners the usual notice. If the input cannot take the source's format, the connection
        // is not made.
        result = DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                     connection.destInputNumber, &format, sizeof format);
        if (result != noErr) return result;
      }
      input->SetConnection(connection);
      PropertyChanged(inID, inScope, inElement);
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (inDataSize < sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
      AUInputElement* input = GetInput(inElement);
      if (input == nullptr) return kAudioUnitErr_InvalidElement;
      AURenderCallbackStruct callback;
      std::memcpy(&callback, inData, sizeof callback);
      input->SetInputCallback(callback.inputProc, callback.inputProcRefCon);
      PropertyChanged(inID, inScope, inElement);
      return noErr;
    }
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
      AUIOElement* element = StreamFormatElement(inScope, inElement);
      if (element == nullptr) return kAudioUnitErr_InvalidElement;
      // Global stands for output element 0, as in StreamFormatElement, so from here on the checks
      // and notifications name the element that really changes.
      const AudioUnitScope scope =
          inScope == kAudioUnitScope_Global ? AudioUnitScope{kAudioUnitScope_Output} : inScope;
      const AudioUnitElement elementID = inScope == kAudioUnitScope_Global ? 0 : inElement;
      // Starts from the current format, so that setting only the sample rate keeps all the other
      // fields.
      AudioStreamBasicDescription format = element->GetStreamFormat();
      if (inID == kAudioUnitProperty_SampleRate) {
        if (inDataSize != sizeof(Float64)) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&format.mSampleRate, inData, sizeof(Float64));
      } else {
        // The reserved field may be missing from the host's data. It is set to zero below so that
        // its content cannot make two equal formats look different in the memcmp.
        if (inDataSize < offsetof(AudioStreamBasicDescription, mReserved))
          return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&format, inData, offsetof(AudioStreamBasicDescription, mReserved));
        format.mReserved = 0;
      }
      if (!ValidFormat(scope, elementID, format)) return kAudioUnitErr_FormatNotSupported;
      const AudioStreamBasicDescription previous = element->GetStreamFormat();
      // Compared before writability is tested: setting the format already in use succeeds even
      // where it may not be changed, and sends no notification.
      if (std::memcmp(&previous, &format, sizeof format) == 0) return noErr;
      if (!StreamFormatWritable(scope, elementID)) return kAudioUnitErr_PropertyNotWritable;
      const OSStatus result = ChangeStreamFormat(scope, elementID, previous, format);
      if (result == noErr) {
        // The rate is part of the format, so listeners of either property are told, whichever of
        // the two was set.
        PropertyChanged(kAudioUnitProperty_StreamFormat, scope, elementID);
        PropertyChanged(kAudioUnitProperty_SampleRate, scope, elementID);
      }
      return result;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      if (inDataSize != sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
      // The I/O buffers were allocated for the old maximum; raising it now would let RenderSlice
      // accept more frames than they hold.
      if (IsInitialized()) return kAudioUnitErr_Initialized;
      std::memcpy(&mMaxFramesPerSlice, inData, sizeof mMaxFramesPerSlice);
      PropertyChanged(inID, kAudioUnitScope_Global, 0);
      return noErr;
    }
    case kAudioUnitProperty_PresentPreset: {
      if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (inDataSize != sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
      AUPreset preset;
      std::memcpy(&preset, inData, sizeof preset);
      if (preset.presetNumber >= 0) return kAudioUnitErr_InvalidProperty;  // no factory presets
      if (preset.presetName == nullptr || CFGetTypeID(preset.presetName) != CFStringGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
      // Retained before the old name is released: the host may pass the very string already held,
      // and the reverse order could free it in between.
      CFRetain(preset.presetName);
      CFRelease(mCurrentPreset.presetName);
      mCurrentPreset = preset;
      PropertyChanged(inID, inScope, 0);
      return noErr;
    }
    case kAudioUnitProperty_ContextName: {
      if (inDataSize != sizeof(CFStringRef)) return kAudioUnitErr_InvalidPropertyValue;
      if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      CFStringRef name;
      std::memcpy(&name, inData, sizeof name);
      // Null is allowed and clears the name. As with the preset name, the new string is retained
      // before the old one is released.
      if (name != nullptr) CFRetain(name);
      if (mContextName != nullptr) CFRelease(mContextName);
      mContextName = name;
      PropertyChanged(inID, inScope, inElement);
      return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
      if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      HostCallbackInfo info{};
      // A shorter struct fills the leading fields and the rest stay null; a longer one is cut off
      // at the size known here.
      std::memcpy(&info, inData, std::min<std::size_t>(inDataSize, sizeof info));
      // Setting the same callbacks again is accepted quietly, without a notification.
      const bool changed = std::memcmp(&info, &mHostCallbackInfo, sizeof info) != 0;
      mHostCallbackInfo = info;
      if (changed) PropertyChanged(inID, inScope, inElement);
      return noErr;
    }
    case kAudioUnitProperty_ElementName: {
      if (inDataSize != sizeof(CFStringRef)) return kAudioUnitErr_InvalidPropertyValue;
      AUElement* element = GetScope(inScope).GetElement(inElement);
      if (element == nullptr) return kAudioUnitErr_InvalidElement;
      CFStringRef name;
      std::memcpy(&name, inData, sizeof name);
      element->SetName(name);
      PropertyChanged(inID, inScope, inElement);
      return noErr;
    }
    case kAudioUnitProperty_ShouldAllocateBuffer: {
      if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
      AUIOElement* element = GetScope(inScope).GetIOElement(inElement);
      if (element == nullptr) return kAudioUnitErr_InvalidElement;
      if (inDataSize != sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
      // The flag matters when buffers are allocated, which happens in DoInitialize, so it can be
      // changed only before that.
      if (IsInitialized()) return kAudioUnitErr_Initialized;
      UInt32 value;
      std::memcpy(&value, inData, sizeof value);
      element->SetWillAllocateBuffer(value != 0);
      return noErr;
    }
    case kAudioUnitProperty_ElementCount:
      return kAudioUnitErr_PropertyNotWritable;  // the bus counts are fixed
    case kAudioUnitProperty_LastRenderedSampleTime:
      return kAudioUnitErr_PropertyNotWritable;
    default: {
      const OSStatus result = SetProperty(inID, inScope, inElement, inData, inDataSize);
      // The unit's SetProperty need not notify by itself: a success is announced here, a failure
      // is not.
      if (result == noErr) PropertyChanged(inID, inScope, inElement);
      return result;
    }
  }
}

OSStatus AUBase::DispatchRemovePropertyValue(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                             AudioUnitElement inElement) {
  return RemovePropertyValue(inID, inScope, inElement);
}

// This and the next three methods are the defaults for a unit without properties of its own:
// whatever the Dispatch methods do not know is refused.
OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&,
                                 Boolean&) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*,
                             UInt32) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::RemovePropertyValue(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  return kAudioUnitErr_InvalidPropertyValue;
}

// ---- listeners and notifications ----

OSStatus AUBase::AddPropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                                     void* inProcRefCon) {
  if (inProc == nullptr) return kAudio_ParamError;
  // The same listener may be added twice and is then called twice for each change.
  mPropertyListeners.push_back({inID, inProc, inProcRefCon});
  return noErr;
}

OSStatus AUBase::RemovePropertyListener(AudioUnitPropertyID inID,
                                        AudioUnitPropertyListenerProc inProc, void* inProcRefCon,
                                        bool refConSpecified) {
  // Without a given refCon, every entry with this property and function goes, whatever its refCon.
  // Finding none is no error.
  std::erase_if(mPropertyListeners, [&](const PropertyListener& l) {
    return l.id == inID && l.proc == inProc && (!refConSpecified || l.refCon == inProcRefCon);
  });
  return noErr;
}

// Calls the listeners at once, on the calling thread, in the order they were added. The list must
// not change while this loop runs, since adding or removing an entry would invalidate the
// iteration.
void AUBase::PropertyChanged(AudioUnitPropertyID inID, AudioUnitScope inScope,
                             AudioUnitElement inElement) {
  for (const PropertyListener& l : mPropertyListeners)
    if (l.id == inID) l.proc(l.refCon, mComponentInstance, inID, inScope, inElement);
}

// Uses a fixed set of slots that the render thread can read without a lock. A slot is free while
// its function is null; when none is free, the request fails instead of growing the set.
OSStatus AUBase::SetRenderNotification(AURenderCallback inProc, void* inRefCon) {
  if (inProc == nullptr) return kAudio_ParamError;
  for (RenderNotification& slot : mRenderNotify) {
    if (slot.proc.load(std::memory_order_acquire) != nullptr) continue;
    // The refCon goes in first and the function is published with release order. A render that
    // loads the function with acquire order is then sure to see the refCon that belongs to it.
    slot.refCon.store(inRefCon, std::memory_order_relaxed);
    slot.proc.store(inProc, std::memory_order_release);
    return noErr;
  }
  return kAudio_MemFullError;
}

// Clearing the function alone frees a slot; the old refCon is ignored until SetRenderNotification
// overwrites it. A pair registered more than once is removed from all its slots.
OSStatus AUBase::RemoveRenderNotification(AURenderCallback inProc, void* inRefCon) {
  for (RenderNotification& slot : mRenderNotify)
    if (slot.proc.load(std::memory_order_acquire) == inProc &&
        slot.refCon.load(std::memory_order_relaxed) == inRefCon)
      slot.proc.store(nullptr, std::memory_order_release);
  return noErr;
}

// ---- render ----

OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32) {
  // The default produces nothing: mRenderedList stays null, so RenderSlice copies no audio. A
  // unit's override has to point it at its output.
  return noErr;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& ioActionFlags,
                          const AudioTimeStamp& inTimeStamp, UInt32 inBusNumber,
                          UInt32 inNumberFrames, AudioBufferList& ioData) MB2_NONBLOCKING {
  const OSStatus result =
      RenderSlice(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, ioData);
  // Events apply to one render only, whether it ran, was bypassed or failed.
  mParamEvents.clear();
  if (result != noErr) SetLastRenderError(result);
  return result;
}

// Checks the request, runs the pre-render notifications, renders unless the output is already
// there, delivers the audio, and runs the post-render notifications. A request refused by the
// checks reaches no notification.
OSStatus AUBase::RenderSlice(AudioUnitRenderActionFlags& ioActionFlags,
                             const AudioTimeStamp& inTimeStamp, UInt32 inBusNumber,
                             UInt32 inNumberFrames, AudioBufferList& ioData) MB2_NONBLOCKING {
  if (!IsInitialized()) return kAudioUnitErr_Uninitialized;
  if (inNumberFrames > mMaxFramesPerSlice) return kAudioUnitErr_TooManyFramesToProcess;
  AUOutputElement* output = GetOutput(inBusNumber);
  if (output == nullptr) return kAudioUnitErr_InvalidElement;
  const AudioStreamBasicDescription& format = output->GetStreamFormat();
  if (ioData.mNumberBuffers != NumberOfStreams(format)) return kAudio_ParamError;
  // Size of one buffer: 512 frames of 4 bytes make 2048. A caller's larger buffer is accepted, a
  // smaller one refused.
  const UInt32 bytes = inNumberFrames * format.mBytesPerFrame;
  // Either every buffer is the caller's, or none is and the caller gets ours.
  const bool callerBuffers = ioData.mBuffers[0].mData != nullptr;
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
    const AudioBuffer& buffer = ioData.mBuffers[b];
    if ((buffer.mData != nullptr) != callerBuffers) return kAudio_ParamError;
    if (callerBuffers && buffer.mDataByteSize < bytes) return kAudio_ParamError;
  }

  [[maybe_unused]] const RenderFloatingPointMode floatingPointMode;  // a scope guard; empty off x86
  for (RenderNotification& slot : mRenderNotify)
    if (AURenderCallback proc = slot.proc.load(std::memory_order_acquire)) {
      // Each notification gets its own copy of the flags, so what it writes there affects neither
      // the next one nor the render.
      AudioUnitRenderActionFlags flags = ioActionFlags | kAudioUnitRenderAction_PreRender;
      proc(slot.refCon.load(std::memory_order_relaxed), &flags, &inTimeStamp, inBusNumber,
           inNumberFrames, &ioData);
    }

  OSStatus result = noErr;
  // A second request for the time stamp just rendered gets the same output again.
  if (inTimeStamp.mSampleTime != mLastRenderedSampleTime.load(std::memory_order_relaxed) ||
      inNumberFrames != mLastRenderedFrames || mRenderedList == nullptr) {
    // Noted before rendering. If the render then fails, the list is null, and a new request with
    // the same time stamp renders again instead of repeating an error or old audio.
    mLastRenderedSampleTime.store(inTimeStamp.mSampleTime, std::memory_order_relaxed);
    mLastRenderedFrames = inNumberFrames;
    mRenderedList = nullptr;
    // Nothing may be thrown into the host. A thrown OSStatus becomes the result, and anything else
    // becomes -1.
    try {
      result = Render(ioActionFlags, inTimeStamp, inNumberFrames);
    } catch (OSStatus err) {
      result = err;
    } catch (...) {
      result = -1;
    }
    if (result != noErr) mRenderedList = nullptr;
  }
  if (result == noErr && mRenderedList != nullptr) {
    for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
      AudioBuffer& to = ioData.mBuffers[b];
      const AudioBuffer& from = mRenderedList->mBuffers[b];
      // Without buffers of its own, the caller gets pointers to ours, whose content lasts only
      // until something renders into them again. If the unit already rendered into the caller's
      // memory, the copy is skipped, since memcpy must not be given overlapping ranges.
      if (!callerBuffers)
        to.mData = from.mData;
      else if (to.mData != from.mData)
        std::memcpy(to.mData, from.mData, bytes);
      to.mDataByteSize = bytes;
    }
  }

  // Runs after a failed render too, with the error flag added, so a listener that saw the start of
  // a render also sees its end.
  for (RenderNotification& slot : mRenderNotify)
    if (AURenderCallback proc = slot.proc.load(std::memory_order_acquire)) {
      AudioUnitRenderActionFlags flags = ioActionFlags | kAudioUnitRenderAction_PostRender;
      if (result != noErr) flags |= kAudioUnitRenderAction_PostRenderError;
      proc(slot.refCon.load(std::memory_order_relaxed), &flags, &inTimeStamp, inBusNumber,
           inNumberFrames, &ioData);
    }
  return result;
}

void AUBase::SetLastRenderError(OSStatus err) {
  OSStatus none = noErr;
  // Succeeds only when no error is stored. Of several failing renders the first error is kept and
  // announced once, until the host reads the property and so clears it.
  if (mLastRenderError.compare_exchange_strong(none, err, std::memory_order_relaxed))
    PropertyChanged(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0);
}

// ---- saved state ----

OSStatus AUBase::SaveState(CFPropertyListRef* outData) {
  // Builds the dictionary that RestoreState reads; the two must agree on keys, block layout and
  // byte order. The caller owns the result and releases it.
  const ComponentDescription desc = GetComponentDescription();
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  setNumber(dict, CFSTR(kAUPresetVersionKey), kCurrentSavedStateVersion);
  setNumber(dict, CFSTR(kAUPresetTypeKey), static_cast<SInt32>(desc.componentType));
  setNumber(dict, CFSTR(kAUPresetSubtypeKey), static_cast<SInt32>(desc.componentSubType));
  setNumber(dict, CFSTR(kAUPresetManufacturerKey), static_cast<SInt32>(desc.componentManufacturer));

  // Per scope (global, input, output) and element with parameters: scope, element,
  // count, then ID and value bits of each parameter; all big-endian 32-bit.
  std::vector<UInt8> bytes;
  // An element with two parameters takes 12 bytes of header and 2 times 8 bytes of pairs, 28 in
  // all.
  for (AudioUnitScope s : {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    const AUScope& scope = mScopes[s];
    for (UInt32 e = 0; e < scope.GetNumberOfElements(); ++e) {
      const AUElement* element = scope.GetElement(e);
      const UInt32 count = element->GetNumberOfParameters();
      // An element without parameters gets no block, so a unit with parameters in the Global scope
      // alone writes nothing for its buses.
      if (count == 0) continue;
      appendBigEndian(bytes, s);
      appendBigEndian(bytes, e);
      appendBigEndian(bytes, count);
      std::vector<AudioUnitParameterID> ids(count);
      element->GetParameterList(ids.data());
      for (AudioUnitParameterID id : ids) {
        const Float32 value = element->GetParameter(id);
        UInt32 bits;
        // The bits are copied rather than converted, so the value comes back exactly: 1.0 is
        // stored as 3F 80 00 00.
        std::memcpy(&bits, &value, sizeof bits);
        appendBigEndian(bytes, id);
        appendBigEndian(bytes, bits);
      }
    }
  }
  CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFDictionarySetValue(dict, CFSTR(kAUPresetDataKey), data);
  // The dictionary holds its own reference now; the same goes for the keys and inner dictionaries
  // released below.
  CFRelease(data);
  CFDictionarySetValue(dict, CFSTR(kAUPresetNameKey), mCurrentPreset.presetName);

  // Element names, when some element has one: scope number -> element number -> name.
  CFMutableDictionaryRef names = nullptr;
  for (UInt32 s = 0; s < kNumScopes; ++s) {
    CFMutableDictionaryRef scopeNames = nullptr;
    for (UInt32 e = 0; e < mScopes[s].GetNumberOfElements(); ++e) {
      const AUElement* element = mScopes[s].GetElement(e);
      if (!element->HasName()) continue;
      // Both levels are created on first need, so a state without names has no entry for them, and
      // a scope without names does not appear.
      if (scopeNames == nullptr)
        scopeNames =
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
      CFStringRef key = newDecimalString(e);
      CFDictionarySetValue(scopeNames, key, element->GetName());
      CFRelease(key);
    }
    if (scopeNames == nullptr) continue;
    if (names == nullptr)
      names = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = newDecimalString(s);
    CFDictionarySetValue(names, key, scopeNames);
    CFRelease(key);
    CFRelease(scopeNames);
  }
  if (names != nullptr) {
    CFDictionarySetValue(dict, CFSTR(kAUPresetElementNameKey), names);
    CFRelease(names);
  }
  *outData = dict;
  return noErr;
}

// Names the elements a saved state names; entries of another shape, and elements
// this unit does not have, are passed over.
void AUBase::RestoreElementNames(CFDictionaryRef names) {
  // Copies the keys and values into two arrays with matching positions. They are borrowed
  // pointers, valid as long as the dictionary itself.
  const auto entries = [](CFDictionaryRef d) {
    const auto count = static_cast<std::size_t>(CFDictionaryGetCount(d));
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    return std::pair{keys, values};
  };
  const auto [scopeKeys, scopeValues] = entries(names);
  for (std::size_t i = 0; i < scopeKeys.size(); ++i) {
    UInt32 scope = 0;
    if (!decimalKey(scopeKeys[i], scope) || scope >= kNumScopes || scopeValues[i] == nullptr ||
        CFGetTypeID(scopeValues[i]) != CFDictionaryGetTypeID())
      continue;
    const auto [elementKeys, elementValues] = entries(static_cast<CFDictionaryRef>(scopeValues[i]));
    for (std::size_t j = 0; j < elementKeys.size(); ++j) {
      UInt32 elementID = 0;
      // A key that is not a decimal number and an element that does not exist both end up as null
      // here, so one test below skips either.
      AUElement* element =
          decimalKey(elementKeys[j], elementID) ? mScopes[scope].GetElement(elementID) : nullptr;
      if (element != nullptr && elementValues[j] != nullptr &&
          CFGetTypeID(elementValues[j]) == CFStringGetTypeID())
        element->SetName(static_cast<CFStringRef>(elementValues[j]));
    }
  }
}

// Everything is checked before anything changes: a state that fails any check,
// including a "data" entry that is not whole, leaves the unit as it was. An unknown
// ID is refused in an indexed element; a map element creates it while the unit is
// uninitialized and ignores it otherwise, as a host's set would.
OSStatus AUBase::RestoreState(CFPropertyListRef plist) {
  // A null or non-dictionary value is refused first, as the cast below is sound only for a
  // dictionary.
  if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID())
    return kAudioUnitErr_InvalidPropertyValue;
  const auto dict = static_cast<CFDictionaryRef>(plist);
  const ComponentDescription desc = GetComponentDescription();
  // A state with a part entry is refused. Version, subtype and manufacturer must match; the type,
  // which SaveState also writes, is not compared.
  if (CFDictionaryContainsKey(dict, CFSTR(kAUPresetPartKey)) ||
      !numberMatches(dict, CFSTR(kAUPresetVersionKey), kCurrentSavedStateVersion) ||
      !numberMatches(dict, CFSTR(kAUPresetSubtypeKey), desc.componentSubType) ||
      !numberMatches(dict, CFSTR(kAUPresetManufacturerKey), desc.componentManufacturer))
    return kAudioUnitErr_InvalidPropertyValue;

  // The data entry may be absent: the length stays 0, both passes below do nothing, and the
  // parameters keep their values. An entry of another type is an error.
  const void* dataValue = nullptr;
  const UInt8* bytes = nullptr;
  std::size_t length = 0;
  if (CFDictionaryGetValueIfPresent(dict, CFSTR(kAUPresetDataKey), &dataValue)) {
    if (dataValue == nullptr || CFGetTypeID(dataValue) != CFDataGetTypeID())
      return kAudioUnitErr_InvalidPropertyValue;
    bytes = CFDataGetBytePtr(static_cast<CFDataRef>(dataValue));
    length = static_cast<std::size_t>(CFDataGetLength(static_cast<CFDataRef>(dataValue)));
  }
  const void* nameValue = nullptr;
  // A missing name is allowed and becomes "Untitled" below; one that is not a string rejects the
  // whole state.
  if (CFDictionaryGetValueIfPresent(dict, CFSTR(kAUPresetNameKey), &nameValue) &&
      (nameValue == nullptr || CFGetTypeID(nameValue) != CFStringGetTypeID()))
    return kAudioUnitErr_InvalidPropertyValue;

  // Two passes over the blocks: the first only checks, the second stores.
  for (bool store : {false, true}) {
    std::size_t at = 0;
    while (at < length) {
      // A block header is three 32-bit numbers. `at` does not pass `length`, so the unsigned
      // difference cannot wrap.
      if (length - at < 12) return kAudioUnitErr_InvalidPropertyValue;
      const UInt32 scopeID = readBigEndian(bytes + at);
      const UInt32 elementID = readBigEndian(bytes + at + 4);
      const UInt32 count = readBigEndian(bytes + at + 8);
      at += 12;
      // Scopes beyond Output are refused, as SaveState writes none. The comparison comes first
      // because scopeID indexes the array right after it.
      if (scopeID > kAudioUnitScope_Output || mScopes[scopeID].GetElement(elementID) == nullptr)
        return kAudioUnitErr_InvalidPropertyValue;
      AUElement* element = mScopes[scopeID].GetElement(elementID);
      // Divides the bytes left instead of multiplying the count, which could overflow where size_t
      // has 32 bits. With 20 bytes left there is room for two pairs, so a count of 3 is refused.
      if ((length - at) / 8 < count) return kAudioUnitErr_InvalidPropertyValue;
      for (UInt32 i = 0; i < count; ++i, at += 8) {
        const AudioUnitParameterID id = readBigEndian(bytes + at);
        // Runs in the checking pass as well, so an unknown ID in an indexed element is found
        // before any value is stored.
        if (!element->HasParameterID(id) && element->UsesIndexedParameters())
          return kAudioUnitErr_InvalidPropertyValue;
        if (store) {
          const UInt32 bits = readBigEndian(bytes + at + 4);
          Float32 value;
          std::memcpy(&value, &bits, sizeof value);
          element->SetParameter(id, value);
        }
      }
    }
  }

  // Reached only when all blocks were accepted. The new name is retained before the old one is
  // released, in case both are the same string.
  CFStringRef name = nameValue != nullptr ? static_cast<CFStringRef>(nameValue) : CFSTR("Untitled");
  CFRetain(name);
  CFRelease(mCurrentPreset.presetName);
  mCurrentPreset = AUPreset{-1, name};

  const void* elementNames = nullptr;
  // Names are optional extras: an entry of the wrong type is ignored here, not treated as an
  // error, because the parameters have already been stored.
  if (CFDictionaryGetValueIfPresent(dict, CFSTR(kAUPresetElementNameKey), &elementNames) &&
      elementNames != nullptr && CFGetTypeID(elementNames) == CFDictionaryGetTypeID())
    RestoreElementNames(static_cast<CFDictionaryRef>(elementNames));
  return noErr;
}
