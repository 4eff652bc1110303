/*
 * Holds the parameters, names, stream formats and sample memory of a unit's elements, and pulls
 * input audio into that memory. A scope creates its elements by kind and keeps ownership, so
 * lookups return borrowed pointers. On the audio path, memory must be allocated for the current
 * format before a buffer list is prepared. A pull then prepares the list, lets a callback or a
 * connected unit fill it, and brings the result back into the element's own samples. Failures
 * surface as returned statuses in the audio calls and as thrown OSStatus values in the parameter
 * and element lookups.
 */
#include "AUScopeElement.h"

#include "AUBase.h"

#include <algorithm>
#include <cstring>

AUElement::~AUElement() {
  if (mElementName != nullptr) CFRelease(mElementName);
}

// Builds the zeroed array before touching any member, so a failed allocation leaves the element as
// it was. A negative count gives an empty set, and a repeated call discards the earlier values.
// The array and its count are plain members, so no other thread may read parameters during the
// switch.
void AUElement::UseIndexedParameters(int numberOfParameters) {
  const UInt32 count = numberOfParameters > 0 ? static_cast<UInt32>(numberOfParameters) : 0;
  auto values = std::make_unique<std::atomic<AudioUnitParameterValue>[]>(count);
  for (UInt32 i = 0; i < count; ++i) values[i].store(0.0f, std::memory_order_relaxed);
  mParameters = std::move(values);
  mNumParameters = count;
  mParameterMap.clear();
  mIndexed = true;
}

UInt32 AUElement::GetNumberOfParameters() const {
  return mIndexed ? mNumParameters : static_cast<UInt32>(mParameterMap.size());
}

bool AUElement::HasParameterID(AudioUnitParameterID paramID) const {
  return mIndexed ? paramID < mNumParameters : mParameterMap.contains(paramID);
}

// The caller supplies room for GetNumberOfParameters() IDs. The map branch gets its order from
// std::map, which iterates by key.
void AUElement::GetParameterList(AudioUnitParameterID* outList) const {
  if (mIndexed) {
    for (UInt32 i = 0; i < mNumParameters; ++i) outList[i] = i;
    return;
  }
  for (const auto& entry : mParameterMap) *outList++ = entry.first;
}

AudioUnitParameterValue AUElement::GetParameter(AudioUnitParameterID paramID) const {
  if (mIndexed) {
    if (paramID >= mNumParameters) throw static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
    return mParameters[paramID].load(std::memory_order_relaxed);
  }
  const auto found = mParameterMap.find(paramID);
  if (found == mParameterMap.end()) throw static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
  return found->second.load(std::memory_order_relaxed);
}

void AUElement::SetParameter(AudioUnitParameterID paramID, AudioUnitParameterValue value) {
  if (mIndexed) {
    if (paramID >= mNumParameters) throw static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
    mParameters[paramID].store(value, std::memory_order_relaxed);
    return;
  }
  const auto found = mParameterMap.find(paramID);
  // A known ID only has its atomic overwritten, so the map's structure stays fixed once the unit
  // is initialized and a concurrent find on the render thread stays valid. try_emplace builds the
  // atomic in place because atomics can be neither copied nor moved.
  if (found != mParameterMap.end())
    found->second.store(value, std::memory_order_relaxed);
  else if (!mAudioUnit->IsInitialized())
    mParameterMap.try_emplace(paramID, value);
}

void AUElement::SetName(CFStringRef name) {
  // Retaining before releasing keeps the string alive when the new name is the object already
  // held.
  if (name != nullptr) CFRetain(name);
  if (mElementName != nullptr) CFRelease(mElementName);
  mElementName = name;
}

bool IsInterleaved(const AudioStreamBasicDescription& format) {
  return (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
}

UInt32 NumberOfStreams(const AudioStreamBasicDescription& format) {
  return IsInterleaved(format) ? 1u : format.mChannelsPerFrame;
}

// AudioBufferList already contains one AudioBuffer, so 0 and 1 buffers give the same size, and 2
// adds one further sizeof(AudioBuffer).
std::size_t AudioBufferListSize(UInt32 numberBuffers) {
  return offsetof(AudioBufferList, mBuffers) +
         sizeof(AudioBuffer) * std::max<std::size_t>(numberBuffers, 1);
}

void AUBufferList::Allocate(const AudioStreamBasicDescription& format, UInt32 maxFrames) {
  const UInt32 streams = NumberOfStreams(format);
  // Two channels and 512 frames give two streams of 512 samples when non-interleaved, or one
  // stream of 1024 when interleaved; both need 1024 in total. Samples are counted as Float32
  // whatever sample size the format states.
  const std::size_t channelsPerStream = IsInterleaved(format) ? format.mChannelsPerFrame : 1;
  const std::size_t perBuffer = channelsPerStream * maxFrames;
  // Both allocations finish before any member changes, so running out of memory keeps the previous
  // buffers usable. make_unique zeroes the samples, so fresh memory is silence.
  auto listStorage = std::make_unique<std::byte[]>(AudioBufferListSize(streams));
  auto samples = std::make_unique<Float32[]>(std::max<std::size_t>(perBuffer * streams, 1));
  mListStorage = std::move(listStorage);
  mList = new (mListStorage.get()) AudioBufferList{};
  mSamples = std::move(samples);
  mSamplesPerBuffer = perBuffer;
  mList->mNumberBuffers = streams;
}

void AUBufferList::Deallocate() {
  mList = nullptr;
  mListStorage.reset();
  mSamples.reset();
  mSamplesPerBuffer = 0;
}

// Resets each buffer's pointer, size and channel count, because a source may have altered them
// during an earlier pull. Needs a prior Allocate with the same format, and frames no larger than
// its maxFrames: the buffer count comes from the list, not from the format passed here.
AudioBufferList& AUBufferList::PrepareBuffer(const AudioStreamBasicDescription& format,
                                             UInt32 frames) {
  const UInt32 streams = mList->mNumberBuffers;
  const UInt32 channelsPerStream = IsInterleaved(format) ? format.mChannelsPerFrame : 1;
  for (UInt32 b = 0; b < streams; ++b) {
    AudioBuffer& buffer = mList->mBuffers[b];
    buffer.mNumberChannels = channelsPerStream;
    buffer.mDataByteSize = frames * format.mBytesPerFrame;
    buffer.mData = mSamples.get() + b * mSamplesPerBuffer;
  }
  return *mList;
}

AUIOElement::AUIOElement(AUBase* audioUnit) : AUElement(audioUnit) {
  // The canonical format: 44100 Hz, two channels of native 32-bit float, one buffer each.
  mStreamFormat = AudioStreamBasicDescription{
      44100.0, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, 2, 32, 0};
}

// Only records the format; sample memory keeps its old layout until AllocateBuffer runs again.
OSStatus AUIOElement::SetStreamFormat(const AudioStreamBasicDescription& format) {
  mStreamFormat = format;
  return noErr;
}

// mInputType alone selects the source, so the latest of this call and SetConnection wins, and a
// null proc leaves the input inactive even if a connection was set before.
void AUInputElement::SetInputCallback(AURenderCallback proc, void* refCon) {
  mInputProc = proc;
  mInputProcRefCon = refCon;
  mInputType = proc != nullptr ? InputType::Callback : InputType::None;
}

void AUInputElement::SetConnection(const AudioUnitConnection& connection) {
  mConnection = connection;
  mInputType = connection.sourceAudioUnit != nullptr ? InputType::Connection : InputType::None;
}

OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags& ioActionFlags,
                                   const AudioTimeStamp& inTimeStamp, AudioUnitElement inElement,
                                   UInt32 inNumberFrames) {
  if (!IsActive()) return kAudioUnitErr_NoConnection;
  AudioBufferList& list = PrepareBuffer(inNumberFrames);
  // The source fills this element's own memory; a source may point a buffer at
  // memory of its own instead, which is then copied here, so that processing never
  // writes anywhere but into this unit's buffers.
  OSStatus result = mInputType == InputType::Callback
                        ? mInputProc(mInputProcRefCon, &ioActionFlags, &inTimeStamp, inElement,
                                     inNumberFrames, &list)
                        : AudioUnitRender(mConnection.sourceAudioUnit, &ioActionFlags, &inTimeStamp,
                                          mConnection.sourceOutputNumber, inNumberFrames, &list);
  if (result != noErr) return result;

  // Checks every buffer before the copy loop begins, so a null or short one fails the pull before
  // anything is copied. With 512 frames of 4 bytes, 2048 bytes are required; a larger size is
  // accepted and the excess ignored.
  const UInt32 expectedBytes = inNumberFrames * mStreamFormat.mBytesPerFrame;
  if (list.mNumberBuffers != NumberOfStreams(mStreamFormat)) return kAudio_ParamError;
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
    const AudioBuffer& buffer = list.mBuffers[b];
    if (buffer.mData == nullptr || buffer.mDataByteSize < expectedBytes) return kAudio_ParamError;
  }
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
    AudioBuffer& buffer = list.mBuffers[b];
    Float32* own = mIOBuffer.BufferData(b);
    // Nothing is copied when the source wrote in place; memmove allows for a source pointer that
    // overlaps this buffer.
    if (buffer.mData != own) std::memmove(own, buffer.mData, expectedBytes);
    buffer.mData = own;
    buffer.mDataByteSize = expectedBytes;
    buffer.mNumberChannels = IsInterleaved(mStreamFormat) ? mStreamFormat.mChannelsPerFrame : 1;
  }
  return noErr;
}

// Destroys existing elements first, so pointers from earlier lookups become invalid.
void AUScope::Initialize(AUBase* audioUnit, AudioUnitScope scope, UInt32 numElements) {
  mScope = scope;
  mElements.clear();
  for (UInt32 i = 0; i < numElements; ++i) {
    if (scope == kAudioUnitScope_Input)
      mElements.push_back(std::make_unique<AUInputElement>(audioUnit));
    else if (scope == kAudioUnitScope_Output)
      mElements.push_back(std::make_unique<AUOutputElement>(audioUnit));
    else
      mElements.push_back(std::make_unique<AUElement>(audioUnit));
  }
}

// Only the input and output scopes hold input and output elements.
AUIOElement* AUScope::GetIOElement(UInt32 index) const {
  // The scope check stands in for a runtime type check: Initialize gives these two scopes nothing
  // but AUIOElement subclasses, which makes the static_cast valid. An index out of range still
  // yields null.
  if (mScope != kAudioUnitScope_Input && mScope != kAudioUnitScope_Output) return nullptr;
  return static_cast<AUIOElement*>(GetElement(index));
}

AUElement* AUScope::SafeGetElement(UInt32 index) const {
  AUElement* element = GetElement(index);
  if (element == nullptr) throw static_cast<OSStatus>(kAudioUnitErr_InvalidElement);
  return element;
}
