// The Audio Unit base: elements and parameters, properties, initialization state,
// the render call, scheduled parameter events, saved state, the dispatcher that
// maps the Audio Unit selectors onto all of it, and the AudioComponent factory.
#pragma once

#include <atomic>
#include <vector>

#include "AUScopeElement.h"
#include "ComponentBase.h"
#include "Nonblocking.h"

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
  // The plug-in interface's Lookup: each Audio Unit call the entry serves, taking
  // the interface pointer first; NULL for any other selector.
  static AudioComponentMethod PlugInLookup(SInt16 selector);
  // The fast-dispatch function for a selector (GetParameter, SetParameter, Render),
  // taking the instance storage first; NULL for any other.
  static void* FastDispatchFunction(AudioUnitElement selector);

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
                    UInt32 inBusNumber, UInt32 inNumberFrames,
                    AudioBufferList& ioData) MB2_NONBLOCKING;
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
                                         UInt32 inSliceFramesToProcess, UInt32 inTotalBufferFrames);
  virtual OSStatus SaveState(CFPropertyListRef* outData);
  virtual OSStatus RestoreState(CFPropertyListRef inData);
  virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) = 0;
  virtual bool ValidFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                           const AudioStreamBasicDescription& inNewFormat);
  virtual OSStatus ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                      const AudioStreamBasicDescription& inPrevFormat,
                                      const AudioStreamBasicDescription& inNewFormat);
  virtual UInt32 SupportedNumChannels(const AUChannelInfo** outInfo);
  // The name of a parameter clump; a unit with clumps answers it.
  virtual OSStatus CopyClumpName(AudioUnitScope inScope, UInt32 inClumpID,
                                 UInt32 inDesiredNameLength, CFStringRef* outClumpName);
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
  void PropertyChanged(AudioUnitPropertyID inID, AudioUnitScope inScope,
                       AudioUnitElement inElement);
  // Keeps the first error since the host last read it, and tells the listeners.
  void SetLastRenderError(OSStatus err);

 protected:
  // Where a render left its result: handed to the caller, and again to a caller
  // asking for the same time stamp.
  void SetRenderedBufferList(AudioBufferList* list) { mRenderedList = list; }
  bool HasScheduledParameters() const { return !mParamEvents.empty(); }
  // Cuts the slice at the scheduled events' offsets and ramp ends and calls
  // ProcessScheduledSlice for each part, with the parameters holding that part's values.
  OSStatus ProcessForScheduledParams(void* inUserData, UInt32 inFramesToProcess);

 private:
  // Throws for a scope or element that has no stream format.
  AUIOElement* StreamFormatElement(AudioUnitScope inScope, AudioUnitElement inElement);
  // The render's checks and work; DoRender records what it fails with.
  OSStatus RenderSlice(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                       UInt32 inBusNumber, UInt32 inNumberFrames,
                       AudioBufferList& ioData) MB2_NONBLOCKING;
  void ReallocateBuffers();
  void RestoreElementNames(CFDictionaryRef names);
  void ApplyEventsForSlice(UInt32 start, UInt32 end);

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
  // Written by the render, read by hosts through the property.
  std::atomic<Float64> mLastRenderedSampleTime{-1.0};
  UInt32 mLastRenderedFrames = 0;
  AudioBufferList* mRenderedList = nullptr;
  std::atomic<OSStatus> mLastRenderError{noErr};
  AUPreset mCurrentPreset;
  CFStringRef mContextName = nullptr;
  HostCallbackInfo mHostCallbackInfo{};
  std::vector<AudioUnitParameterEvent> mParamEvents;  // capacity reserved up front
  std::vector<PropertyListener> mPropertyListeners;
  RenderNotification mRenderNotify[kMaxRenderNotifications];
};

// One instance made through the AudioComponent factory: the interface the host
// holds (its pointer is the methods' self) and the object Open created.
struct AUPlugInInstance {
  AudioComponentPlugInInterface interface;
  ComponentBase* object;
};

// The AudioComponent factory of a unit class. The factory makes one interface per
// instance; Open creates the object under the same open lock as the Component
// Manager entry, Close destroys it and the interface.
template <class Class>
class AUBaseFactory {
 public:
  static AudioComponentPlugInInterface* Factory(const AudioComponentDescription*) {
    auto* plugIn = new (std::nothrow)
        AUPlugInInstance{{&Open, &Close, &AUBase::PlugInLookup, nullptr}, nullptr};
    return plugIn != nullptr ? &plugIn->interface : nullptr;
  }

 private:
  static OSStatus Open(void* self, AudioComponentInstance instance) {
    auto* plugIn = static_cast<AUPlugInInstance*>(self);
    return CatchComponentExceptions([&]() -> OSStatus {
      ComponentInitLocker lock;
      plugIn->object =
          ConstructComponent<Class>(instance, ComponentBase::InstanceType::AudioComponentPlugIn);
      return noErr;
    });
  }
  static OSStatus Close(void* self) {
    auto* plugIn = static_cast<AUPlugInInstance*>(self);
    const OSStatus result = CatchComponentExceptions([&]() -> OSStatus {
      if (plugIn->object != nullptr) {
        plugIn->object->PreDestructor();
        delete plugIn->object;
        plugIn->object = nullptr;
      }
      return noErr;
    });
    delete plugIn;
    return result;
  }
};

// Defines both ways in for a unit class: ClassEntry for Component Manager hosts and
// ClassFactory, the factory function the bundle's Info.plist names.
#define AUDIOCOMPONENT_ENTRY(FactoryType, Class)                                          \
  COMPONENT_ENTRY(Class)                                                                  \
  extern "C" __attribute__((visibility("default")))                                       \
  AudioComponentPlugInInterface* Class##Factory(const AudioComponentDescription* inDesc); \
  extern "C" AudioComponentPlugInInterface* Class##Factory(                               \
      const AudioComponentDescription* inDesc) {                                          \
    return FactoryType<Class>::Factory(inDesc);                                           \
  }
