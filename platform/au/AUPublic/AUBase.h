// The Audio Unit base: elements and parameters, properties, initialization state,
// the render call, scheduled parameter events, saved state, and the dispatcher that
// maps the Audio Unit selectors onto all of it.
#pragma once

#include <atomic>
#include <vector>

#include "AUScopeElement.h"
#include "ComponentBase.h"
#include "common/Nonblocking.h"

class AUBase : public ComponentBase {
 public:
  static constexpr UInt32 kNumScopes = 5;  // global, input, output, group, part
  static constexpr UInt32 kDefaultMaxFramesPerSlice = 1156;
  static constexpr SInt32 kCurrentSavedStateVersion = 0;
  static constexpr std::size_t kMaxScheduledEvents = 1024;
  static constexpr std::size_t kMaxListeners = 64;
  static constexpr std::size_t kMaxRenderNotifications = 16;

  AUBase(ComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements,
         UInt32 numGroupElements = 0, UInt32 numPartElements = 0);
  ~AUBase() override;

  void PostConstructor() override { CreateElements(); }
  void PreDestructor() override;

  // Creates the input, output, group and part elements once.
  void CreateElements();

  static OSStatus ComponentEntryDispatch(ComponentParameters* params, AUBase* This);

  // Called by the dispatcher.
  OSStatus DoInitialize();
  void DoCleanup();
  OSStatus DoReset(AudioUnitScope inScope, AudioUnitElement inElement);
  OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, UInt32& outDataSize,
                                   Boolean& outWritable);
  OSStatus DispatchGetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, void* outData);
  OSStatus DispatchSetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
  OSStatus DispatchRemovePropertyValue(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       AudioUnitElement inElement);
  OSStatus DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                    UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList& ioData) MB2_NONBLOCKING;
  OSStatus AddPropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                               void* inProcRefCon);
  OSStatus RemovePropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                                  void* inProcRefCon, bool refConSpecified);
  OSStatus SetRenderNotification(AURenderCallback inProc, void* inRefCon);
  OSStatus RemoveRenderNotification(AURenderCallback inProc, void* inRefCon);

  // What a unit overrides.
  virtual OSStatus Initialize() { return noErr; }
  virtual void Cleanup() {}
  virtual OSStatus Reset(AudioUnitScope inScope, AudioUnitElement inElement);
  virtual OSStatus GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, UInt32& outDataSize,
                                   Boolean& outWritable);
  virtual OSStatus GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, void* outData);
  virtual OSStatus SetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
  virtual OSStatus RemovePropertyValue(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       AudioUnitElement inElement);
  virtual OSStatus GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                    AudioUnitParameterInfo& outParameterInfo);
  virtual OSStatus GetParameterValueStrings(AudioUnitScope inScope,
                                            AudioUnitParameterID inParameterID,
                                            CFArrayRef* outStrings);
  virtual OSStatus GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                AudioUnitElement inElement, AudioUnitParameterValue& outValue);
  virtual OSStatus SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                AudioUnitElement inElement, AudioUnitParameterValue inValue,
                                UInt32 inBufferOffsetInFrames);
  virtual OSStatus ScheduleParameter(const AudioUnitParameterEvent* inParameterEvent,
                                     UInt32 inNumEvents);
  virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags,
                          const AudioTimeStamp& inTimeStamp, UInt32 inNumberFrames);
  // Runs the processing of one slice or sub-slice on the element buffer lists.
  virtual OSStatus ProcessScheduledSlice(void* inUserData, UInt32 inStartFrameInBuffer,
                                         UInt32 inSliceFramesToProcess,
                                         UInt32 inTotalBufferFrames);
  virtual OSStatus SaveState(CFPropertyListRef* outData);
  virtual OSStatus RestoreState(CFPropertyListRef inData);
  virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) = 0;
  virtual bool ValidFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                           const AudioStreamBasicDescription& inNewFormat);
  virtual OSStatus ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                      const AudioStreamBasicDescription& inPrevFormat,
                                      const AudioStreamBasicDescription& inNewFormat);
  virtual UInt32 SupportedNumChannels(const AUChannelInfo** outInfo);
  virtual bool SupportsTail() { return false; }
  virtual Float64 GetTailTime() { return 0.0; }
  virtual Float64 GetLatency() { return 0.0; }

  // Elements and state.
  AUScope& GetScope(AudioUnitScope inScope);  // throws kAudioUnitErr_InvalidScope
  AUElement* GetElement(AudioUnitScope inScope, AudioUnitElement inElement) {
    return GetScope(inScope).GetElement(inElement);
  }
  AUElement* Globals() { return mScopes[kAudioUnitScope_Global].GetElement(0); }
  AUInputElement* GetInput(AudioUnitElement inElement);
  AUOutputElement* GetOutput(AudioUnitElement inElement);
  bool IsInitialized() const { return mInitialized.load(std::memory_order_relaxed); }
  UInt32 GetMaxFramesPerSlice() const { return mMaxFramesPerSlice; }
  const AUPreset& GetCurrentPreset() const { return mCurrentPreset; }
  void PropertyChanged(AudioUnitPropertyID inID, AudioUnitScope inScope,
                       AudioUnitElement inElement);

 protected:
  // Where a render left its result: handed to the caller, and again to a caller
  // asking for the same time stamp.
  void SetRenderedBufferList(AudioBufferList* list) { mRenderedList = list; }
  bool HasScheduledParameters() const { return !mParamEvents.empty(); }
  // Cuts the slice at the scheduled events and calls ProcessScheduledSlice for each
  // part, with the parameters holding the values of that part.
  OSStatus ProcessForScheduledParams(void* inUserData, UInt32 inFramesToProcess);

 private:
  void ReallocateBuffers();
  void ApplyEventsUpTo(UInt32 frame, bool finished);

  struct PropertyListener {
    AudioUnitPropertyID id;
    AudioUnitPropertyListenerProc proc;
    void* refCon;
  };
  struct RenderNotification {
    std::atomic<AURenderCallback> proc{nullptr};
    std::atomic<void*> refCon{nullptr};
  };

  AUScope mScopes[kNumScopes];
  UInt32 mInitNumInputEls, mInitNumOutputEls, mInitNumGroupEls, mInitNumPartEls;
  bool mElementsCreated = false;
  std::atomic<bool> mInitialized{false};
  UInt32 mMaxFramesPerSlice = kDefaultMaxFramesPerSlice;
  Float64 mLastRenderedSampleTime = -1.0;
  UInt32 mLastRenderedFrames = 0;
  AudioBufferList* mRenderedList = nullptr;
  std::atomic<OSStatus> mLastRenderError{noErr};
  AUPreset mCurrentPreset;
  std::vector<AudioUnitParameterEvent> mParamEvents;  // capacity reserved up front
  std::vector<PropertyListener> mPropertyListeners;
  RenderNotification mRenderNotify[kMaxRenderNotifications];
};
