// An effect with one input and one output element whose channels are processed one
// by one by kernels: one kernel per output channel, created by the unit.
#pragma once

#include <memory>

#include "AUBase.h"

class AUEffectBase;

class AUKernelBase {
 public:
  explicit AUKernelBase(AUEffectBase* inAudioUnit) : mAudioUnit(inAudioUnit) {}
  virtual ~AUKernelBase() = default;
  AUKernelBase(const AUKernelBase&) = delete;
  AUKernelBase& operator=(const AUKernelBase&) = delete;

  virtual void Reset() {}
  // Sample n of the channel is inSourceP[n * inNumChannels]; its result goes to
  // inDestP[n * inNumChannels]. ioSilence holds the input's silence on entry and
  // is to be cleared by a kernel whose output is not silent.
  virtual void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                       UInt32 inNumChannels, bool& ioSilence) = 0;

  Float64 GetSampleRate();
  AudioUnitParameterValue GetParameter(AudioUnitParameterID paramID);
  void SetChannelNum(UInt32 inChan) { mChannelNum = inChan; }

 protected:
  AUEffectBase* mAudioUnit;
  UInt32 mChannelNum = 0;
};

// Counts down the frames a unit still sounds after its input fell silent.
class AUSilentTimeout {
 public:
  void Process(UInt32 inFramesToProcess, UInt32 inTimeoutLimit, bool& ioSilence) {
    if (!ioSilence) {
      mResetTimer = true;
      return;
    }
    if (mResetTimer) {
      mTimeoutCounter = inTimeoutLimit;
      mResetTimer = false;
    }
    if (mTimeoutCounter > 0) {
      mTimeoutCounter =
          mTimeoutCounter > inFramesToProcess ? mTimeoutCounter - inFramesToProcess : 0;
      ioSilence = false;
    }
  }
  void Reset() { mResetTimer = true; }

 private:
  UInt32 mTimeoutCounter = 0;
  bool mResetTimer = true;
};

class AUEffectBase : public AUBase {
 public:
  explicit AUEffectBase(ComponentInstance audioUnit, bool inProcessesInPlace = true);
  ~AUEffectBase() override;

  OSStatus Initialize() override;
  void Cleanup() override;
  OSStatus Reset(AudioUnitScope inScope, AudioUnitElement inElement) override;
  OSStatus GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                           AudioUnitElement inElement, UInt32& outDataSize,
                           Boolean& outWritable) override;
  OSStatus GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope, AudioUnitElement inElement,
                       void* outData) override;
  OSStatus SetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope, AudioUnitElement inElement,
                       const void* inData, UInt32 inDataSize) override;
  bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return !IsInitialized(); }
  OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                  UInt32 inNumberFrames) override;
  OSStatus ProcessScheduledSlice(void* inUserData, UInt32 inStartFrameInBuffer,
                                 UInt32 inSliceFramesToProcess,
                                 UInt32 inTotalBufferFrames) override;

  // Runs every kernel over the lists: one interleaved buffer (kernel k at offset k,
  // stride = channels) or one buffer per channel (kernel k on buffer k).
  virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                      const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                                      UInt32 inFramesToProcess);
  virtual AUKernelBase* NewKernel() { return nullptr; }

  using AUBase::GetParameter;
  using AUBase::SetParameter;
  // Global parameters of element 0, for the unit itself and its kernels.
  AudioUnitParameterValue GetParameter(AudioUnitParameterID paramID) {
    return Globals()->GetParameter(paramID);
  }
  void SetParameter(AudioUnitParameterID paramID, AudioUnitParameterValue value) {
    Globals()->SetParameter(paramID, value);
  }

  // The rate of output element 0.
  Float64 GetSampleRate() { return GetOutput(0)->GetStreamFormat().mSampleRate; }
  UInt32 GetNumberOfChannels() { return GetOutput(0)->NumberChannels(); }
  bool IsBypassEffect() const { return mBypassEffect.load(std::memory_order_relaxed); }
  virtual void SetBypassEffect(bool inFlag) {
    mBypassEffect.store(inFlag, std::memory_order_relaxed);
  }
  bool ProcessesInPlace() const { return mProcessesInPlace.load(std::memory_order_relaxed); }
  void SetProcessesInPlace(bool inProcessesInPlace) {
    mProcessesInPlace.store(inProcessesInPlace, std::memory_order_relaxed);
  }

 protected:
  void MaintainKernels();

 private:
  std::vector<std::unique_ptr<AUKernelBase>> mKernelList;
  std::atomic<bool> mBypassEffect{false};
  std::atomic<bool> mProcessesInPlace;
  AUSilentTimeout mSilentTimeout;
  // The lists of the render in progress, and sub-slice views of them.
  const AudioBufferList* mRenderInput = nullptr;
  AudioBufferList* mRenderOutput = nullptr;
  std::unique_ptr<std::byte[]> mSliceStorage;
  AudioBufferList* mSliceInput = nullptr;
  AudioBufferList* mSliceOutput = nullptr;
};
