/*
 * Runs an audio effect by pulling its one input and passing the channels through kernels.
 * Initialize checks the channel counts, then creates the kernels and the slice headers that
 * rendering uses; Cleanup drops them. Render picks the output buffer and then copies for bypass,
 * works in slices when parameter changes are scheduled, or processes the whole buffer at once.
 * Both processing paths end in ProcessBufferLists, which also settles the silence flag.
 * mRenderInput and mRenderOutput carry the lists to ProcessScheduledSlice and are set only during
 * that pass.
 */
#include "AUEffectBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Defined here because the header only forward-declares AUEffectBase at the point where the kernel
// class is written.
Float64 AUKernelBase::GetSampleRate() { return mAudioUnit->GetSampleRate(); }

AudioUnitParameterValue AUKernelBase::GetParameter(AudioUnitParameterID paramID) {
  return mAudioUnit->GetParameter(paramID);
}

AUEffectBase::AUEffectBase(ComponentInstance audioUnit, bool inProcessesInPlace)
    : AUBase(audioUnit, 1, 1), mProcessesInPlace(inProcessesInPlace) {}

// During destruction this call resolves to AUEffectBase::Cleanup, never to a subclass override.
// Kernels still alive are destroyed here, after the subclass part of the unit is gone, so their
// destructors must not rely on it.
AUEffectBase::~AUEffectBase() { Cleanup(); }

OSStatus AUEffectBase::Initialize() {
  const AudioStreamBasicDescription& in = GetInput(0)->GetStreamFormat();
  const AudioStreamBasicDescription& out = GetOutput(0)->GetStreamFormat();
  // Widened to a signed type so that the counts compare correctly with the negative wildcards in
  // the configurations.
  const SInt64 inChannels = in.mChannelsPerFrame;
  const SInt64 outChannels = out.mChannelsPerFrame;

  const AUChannelInfo* configs = nullptr;
  const UInt32 count = SupportedNumChannels(&configs);
  if (count > 0) {
    bool supported = false;
    for (UInt32 i = 0; i < count && !supported; ++i) {
      const SInt64 cIn = configs[i].inChannels;
      const SInt64 cOut = configs[i].outChannels;
      // One -1 paired with one -2 accepts any two counts, while -1 on both sides demands equal
      // counts. Otherwise -1 is a wildcard for its own side only: {-1, 2} takes any input with a
      // stereo output, and {1, 2} takes just mono to stereo.
      if ((cIn == -1 && cOut == -2) || (cIn == -2 && cOut == -1))
        supported = true;
      else if (cIn == -1 && cOut == -1)
        supported = inChannels == outChannels;
      else
        supported = (cIn == -1 || cIn == inChannels) && (cOut == -1 || cOut == outChannels);
    }
    // Refusal comes before MaintainKernels, so a rejected format leaves the kernels and slice
    // storage as they were.
    if (!supported) return kAudioUnitErr_FormatNotSupported;
  } else if (inChannels != outChannels || outChannels == 0) {
    return kAudioUnitErr_FormatNotSupported;
  }
  MaintainKernels();
  const std::size_t listBytes = AudioBufferListSize(NumberOfStreams(out));
  mSliceStorage = std::make_unique<std::byte[]>(2 * listBytes);
  mSliceInput = new (mSliceStorage.get()) AudioBufferList{};
  mSliceOutput = new (mSliceStorage.get() + listBytes) AudioBufferList{};
  return noErr;
}

// The two slice pointers point into mSliceStorage, so they are cleared along with it and cannot
// outlive the block.
void AUEffectBase::Cleanup() {
  mKernelList.clear();
  mSliceInput = mSliceOutput = nullptr;
  mSliceStorage.reset();
}

OSStatus AUEffectBase::Reset(AudioUnitScope inScope, AudioUnitElement inElement) {
  for (auto& kernel : mKernelList)
    if (kernel) kernel->Reset();
  // Makes the next silent input start the tail countdown from its full length again.
  mSilentTimeout.Reset();
  return AUBase::Reset(inScope, inElement);
}

// Fits the list to the output channel count: existing kernels keep their place and state, missing
// ones are created and surplus ones destroyed. The list owns the kernels. NewKernel may return
// null; the empty entry stays, so that index and channel still agree, and users of the list must
// test for it.
void AUEffectBase::MaintainKernels() {
  const UInt32 channels = GetNumberOfChannels();
  while (mKernelList.size() < channels) mKernelList.emplace_back(NewKernel());
  mKernelList.resize(channels);
  for (UInt32 i = 0; i < channels; ++i)
    if (mKernelList[i]) mKernelList[i]->SetChannelNum(i);
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       AudioUnitElement inElement, UInt32& outDataSize,
                                       Boolean& outWritable) {
  if (inScope == kAudioUnitScope_Global &&
      (inID == kAudioUnitProperty_BypassEffect || inID == kAudioUnitProperty_InPlaceProcessing)) {
    // Must match the UInt32 that GetProperty writes, since callers size their buffers from this
    // answer.
    outDataSize = sizeof(UInt32);
    outWritable = true;
    return noErr;
  }
  return AUBase::GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, void* outData) {
  if (inScope == kAudioUnitScope_Global) {
    if (inID == kAudioUnitProperty_BypassEffect) {
      *static_cast<UInt32*>(outData) = IsBypassEffect() ? 1 : 0;
      return noErr;
    }
    if (inID == kAudioUnitProperty_InPlaceProcessing) {
      *static_cast<UInt32*>(outData) = ProcessesInPlace() ? 1 : 0;
      return noErr;
    }
  }
  return AUBase::GetProperty(inID, inScope, inElement, outData);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, const void* inData,
                                   UInt32 inDataSize) {
  if (inScope == kAudioUnitScope_Global &&
      (inID == kAudioUnitProperty_BypassEffect || inID == kAudioUnitProperty_InPlaceProcessing)) {
    // A longer value is accepted, but only its first four bytes are read.
    if (inDataSize < sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
    UInt32 value;
    std::memcpy(&value, inData, sizeof value);
    if (inID == kAudioUnitProperty_InPlaceProcessing) {
      SetProcessesInPlace(value != 0);
      return noErr;
    }
    // The old flag has to be read before SetBypassEffect stores the new one, or the step from
    // bypassed to active could no longer be recognised.
    const bool bypass = value != 0;
    // Leaving bypass starts the kernels afresh rather than from stale state.
    if (IsBypassEffect() && !bypass && IsInitialized()) Reset(kAudioUnitScope_Global, 0);
    SetBypassEffect(bypass);
    return noErr;
  }
  return AUBase::SetProperty(inID, inScope, inElement, inData, inDataSize);
}

OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags,
                              const AudioTimeStamp& inTimeStamp, UInt32 inNumberFrames) {
  AUInputElement* input = GetInput(0);
  if (!input->IsActive()) return kAudioUnitErr_NoConnection;
  OSStatus result = input->PullInput(ioActionFlags, inTimeStamp, 0, inNumberFrames);
  if (result != noErr) return result;

  AudioBufferList& inBuffer = input->GetBufferList();
  // Read once into a local, so that a property change during the render cannot make the choice of
  // buffer disagree with the later steps.
  const bool inPlace = ProcessesInPlace();
  AudioBufferList& outBuffer = inPlace ? inBuffer : GetOutput(0)->PrepareBuffer(inNumberFrames);

  if (IsBypassEffect()) {
    if (!inPlace)
      for (UInt32 b = 0; b < outBuffer.mNumberBuffers; ++b)
        std::memcpy(outBuffer.mBuffers[b].mData, inBuffer.mBuffers[b].mData,
                    inBuffer.mBuffers[b].mDataByteSize);
  } else if (HasScheduledParameters()) {
    // ProcessScheduledSlice receives only frame positions and the flags pointer, so the lists
    // reach it through these members, which are cleared once the pass is over.
    mRenderInput = &inBuffer;
    mRenderOutput = &outBuffer;
    result = ProcessForScheduledParams(&ioActionFlags, inNumberFrames);
    mRenderInput = mRenderOutput = nullptr;
  } else {
    result = ProcessBufferLists(ioActionFlags, inBuffer, outBuffer, inNumberFrames);
  }
  if (result != noErr) return result;

  // A kernel may report silence without writing its output, so a separate output buffer is zeroed
  // to match the flag.
  if ((ioActionFlags & kAudioUnitRenderAction_OutputIsSilence) && !inPlace)
    for (UInt32 b = 0; b < outBuffer.mNumberBuffers; ++b)
      std::memset(outBuffer.mBuffers[b].mData, 0, outBuffer.mBuffers[b].mDataByteSize);
  SetRenderedBufferList(&outBuffer);
  return noErr;
}

OSStatus AUEffectBase::ProcessScheduledSlice(void* inUserData, UInt32 inStartFrameInBuffer,
                                             UInt32 inSliceFramesToProcess, UInt32) {
  auto& ioActionFlags = *static_cast<AudioUnitRenderActionFlags*>(inUserData);
  // Views of the render's lists that start at the sub-slice.
  const auto view = [&](const AudioBufferList& whole, AudioBufferList& part) {
    part.mNumberBuffers = whole.mNumberBuffers;
    for (UInt32 b = 0; b < whole.mNumberBuffers; ++b) {
      const AudioBuffer& from = whole.mBuffers[b];
      AudioBuffer& to = part.mBuffers[b];
      to.mNumberChannels = from.mNumberChannels;
      // Sizes and offsets count interleaved samples: a slice of 64 frames starting at frame 128 of
      // a stereo buffer begins 256 floats in and spans 512 bytes.
      to.mDataByteSize = inSliceFramesToProcess * from.mNumberChannels * sizeof(Float32);
      to.mData = static_cast<Float32*>(from.mData) +
                 std::size_t{inStartFrameInBuffer} * from.mNumberChannels;
    }
  };
  view(*mRenderInput, *mSliceInput);
  // When rendering in place, input and output are the same list, so one view serves as both.
  AudioBufferList* output = mSliceInput;
  if (mRenderOutput != mRenderInput) {
    view(*mRenderOutput, *mSliceOutput);
    output = mSliceOutput;
  }
  return ProcessBufferLists(ioActionFlags, *mSliceInput, *output, inSliceFramesToProcess);
}

OSStatus AUEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                          const AudioBufferList& inBuffer,
                                          AudioBufferList& outBuffer, UInt32 inFramesToProcess) {
  // Read before the flag is set again below, where it comes to describe the output.
  bool silentInput = (ioActionFlags & kAudioUnitRenderAction_OutputIsSilence) != 0;
  const Float64 tailSeconds = GetLatency() + GetTailTime();
  const Float64 limit = GetSampleRate() * tailSeconds;
  // Converting a double beyond the range of UInt32 is undefined, so a huge or infinite tail is
  // capped at the maximum, and a negative or NaN product becomes 0.
  const UInt32 timeout = limit > 0.0 && limit < 4294967295.0 ? static_cast<UInt32>(limit)
                         : limit >= 4294967295.0             ? 0xFFFFFFFFu
                                                             : 0u;
  // Clears silentInput while the tail still sounds. With 0.5 s at 44100 Hz the count starts at
  // 22050; in blocks of 512 frames, the first 44 silent blocks are treated as sounding and the
  // 45th as silent.
  mSilentTimeout.Process(inFramesToProcess, timeout, silentInput);

  ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
  bool allSilent = true;
  const std::size_t kernels = mKernelList.size();
  if (inBuffer.mNumberBuffers == 1) {
    const UInt32 stride = inBuffer.mBuffers[0].mNumberChannels;
    const auto* source = static_cast<const Float32*>(inBuffer.mBuffers[0].mData);
    auto* destination = static_cast<Float32*>(outBuffer.mBuffers[0].mData);
    // Kernel k starts at sample k and steps by stride: in a stereo buffer, kernel 1 handles
    // samples 1, 3, 5 and so on.
    for (std::size_t k = 0; k < kernels && k < stride; ++k) {
      if (!mKernelList[k]) continue;
      // A fresh copy for each kernel, so that one clearing it does not change what the next is
      // told about the input.
      bool silence = silentInput;
      mKernelList[k]->Process(source + k, destination + k, inFramesToProcess, stride, silence);
      allSilent = allSilent && silence;
    }
  } else {
    for (std::size_t k = 0; k < kernels && k < inBuffer.mNumberBuffers; ++k) {
      if (!mKernelList[k]) continue;
      bool silence = silentInput;
      mKernelList[k]->Process(static_cast<const Float32*>(inBuffer.mBuffers[k].mData),
                              static_cast<Float32*>(outBuffer.mBuffers[k].mData), inFramesToProcess,
                              1, silence);
      allSilent = allSilent && silence;
    }
  }
  // One kernel with audible output is enough to withdraw the silence flag for the whole buffer
  // list.
  if (!allSilent) ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}
