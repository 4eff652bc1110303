// The Audio Unit calls, each once with its C arguments, and the three ways a host
// reaches them: the Component Manager entry (a request record per call), the
// AudioComponent plug-in's looked-up methods (the interface pointer first), and the
// fast-dispatch functions (the instance storage first). Every way reaches the same
// code, so an instance answers alike whichever way it was opened.
#include <cstring>
#include <vector>

#include "AUBase.h"

namespace {

// Properties whose value is a reference the caller owns; a caller whose buffer
// cannot hold it gets nothing, so nothing is leaked.
bool returnsOwnedReference(AudioUnitPropertyID id) {
  return id == kAudioUnitProperty_ClassInfo || id == kAudioUnitProperty_PresentPreset ||
         id == kAudioUnitProperty_ContextName || id == kAudioUnitProperty_ElementName;
}

// ---- the calls, named after their selectors ----

OSStatus CallInitialize(AUBase* This) { return This->DoInitialize(); }

// Success is the one status this returns, as nothing DoCleanup does is turned into an error code.
OSStatus CallUninitialize(AUBase* This) {
  This->DoCleanup();
  return noErr;
}

// Either out pointer may be null: the answer is gathered in locals and copied to whichever
// pointers were given. The copies happen on failure too, so the host then reads 0 and false unless
// the dispatch had already changed the locals.
OSStatus CallGetPropertyInfo(AUBase* This, AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable) {
  UInt32 dataSize = 0;
  Boolean writable = false;
  const OSStatus result = This->DispatchGetPropertyInfo(id, scope, element, dataSize, writable);
  if (outDataSize != nullptr) *outDataSize = dataSize;
  if (outWritable != nullptr) *outWritable = writable;
  return result;
}

// Asks for the property's size first, then picks a path from the host's buffer. On entry
// *ioDataSize is the capacity of outData; on return it is the number of bytes written, or the full
// size when outData is null.
OSStatus CallGetProperty(AUBase* This, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, void* outData, UInt32* ioDataSize) {
  // Needed even for a size query, because the size is handed back through this pointer.
  if (ioDataSize == nullptr) return kAudio_ParamError;
  UInt32 actualSize = 0;
  Boolean writable = false;
  OSStatus result = This->DispatchGetPropertyInfo(id, scope, element, actualSize, writable);
  if (outData == nullptr) {  // asks for the size only
    *ioDataSize = result == noErr ? actualSize : 0;
    return result;
  }
  // Tested before the result of the size query, so a real buffer with zero capacity gets
  // kAudio_ParamError even for a property the unit does not know.
  if (*ioDataSize == 0) return kAudio_ParamError;
  if (result != noErr) {
    *ioDataSize = 0;
    return result;
  }
  // The value fits, so it is written straight into the host's buffer and the capacity is lowered
  // to the real size: 16 bytes offered for a 4-byte value come back as 4.
  if (*ioDataSize >= actualSize) {
    result = This->DispatchGetProperty(id, scope, element, outData);
    *ioDataSize = result == noErr ? actualSize : 0;
    return result;
  }
  // Has to come before the value is fetched: once DispatchGetProperty has handed out a reference,
  // a cut-off copy of the pointer would leave nobody able to release it.
  if (returnsOwnedReference(id)) {
    *ioDataSize = 0;
    return kAudioUnitErr_InvalidPropertyValue;
  }
  // A smaller buffer gets the first bytes of the value.
  std::vector<std::byte> whole(actualSize);
  // DispatchGetProperty is not told the capacity and writes the whole value, so it gets a buffer
  // of full size and only the part that fits is copied out. With room for 8 bytes of a 40-byte
  // value the host gets the first 8, and *ioDataSize stays 8.
  result = This->DispatchGetProperty(id, scope, element, whole.data());
  if (result == noErr)
    std::memcpy(outData, whole.data(), *ioDataSize);
  else
    *ioDataSize = 0;
  return result;
}

// Data and size must agree: both present sets the value, both absent removes it. A pointer with
// size 0, or a null pointer with a size, is refused below without reaching the unit.
OSStatus CallSetProperty(AUBase* This, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, const void* inData, UInt32 inDataSize) {
  if (inData != nullptr && inDataSize != 0)
    return This->DispatchSetProperty(id, scope, element, inData, inDataSize);
  if (inData == nullptr && inDataSize == 0)
    return This->DispatchRemovePropertyValue(id, scope, element);
  return kAudio_ParamError;
}

OSStatus CallGetParameter(AUBase* This, AudioUnitParameterID id, AudioUnitScope scope,
                          AudioUnitElement element, AudioUnitParameterValue* outValue) {
  // GetParameter is given *outValue, so a null pointer has to be stopped before it is
  // dereferenced.
  if (outValue == nullptr) return kAudio_ParamError;
  return This->GetParameter(id, scope, element, *outValue);
}

OSStatus CallSetParameter(AUBase* This, AudioUnitParameterID id, AudioUnitScope scope,
                          AudioUnitElement element, AudioUnitParameterValue value,
                          UInt32 bufferOffsetInFrames) {
  return This->SetParameter(id, scope, element, value, bufferOffsetInFrames);
}

OSStatus CallReset(AUBase* This, AudioUnitScope scope, AudioUnitElement element) {
  return This->DoReset(scope, element);
}

OSStatus CallAddPropertyListener(AUBase* This, AudioUnitPropertyID id,
                                 AudioUnitPropertyListenerProc proc, void* userData) {
  return This->AddPropertyListener(id, proc, userData);
}

// Removes every listener of the proc, whatever its user data.
OSStatus CallRemovePropertyListener(AUBase* This, AudioUnitPropertyID id,
                                    AudioUnitPropertyListenerProc proc) {
  return This->RemovePropertyListener(id, proc, nullptr, false);
}

// Passing true makes the user data part of the match, so the same proc registered with other user
// data is kept.
OSStatus CallRemovePropertyListenerWithUserData(AUBase* This, AudioUnitPropertyID id,
                                                AudioUnitPropertyListenerProc proc,
                                                void* userData) {
  return This->RemovePropertyListener(id, proc, userData, true);
}

OSStatus CallAddRenderNotify(AUBase* This, AURenderCallback proc, void* userData) {
  return This->SetRenderNotification(proc, userData);
}

OSStatus CallRemoveRenderNotify(AUBase* This, AURenderCallback proc, void* userData) {
  return This->RemoveRenderNotification(proc, userData);
}

OSStatus CallScheduleParameters(AUBase* This, const AudioUnitParameterEvent* events, UInt32 count) {
  // A null list is let through when count is 0, so ScheduleParameter can be called with a null
  // pointer and must not read from it then.
  if (events == nullptr && count != 0) return kAudio_ParamError;
  return This->ScheduleParameter(events, count);
}

// The time stamp and buffer list are required because both are dereferenced here; the action flags
// are optional.
OSStatus CallRender(AUBase* This, AudioUnitRenderActionFlags* ioActionFlags,
                    const AudioTimeStamp* timeStamp, UInt32 busNumber, UInt32 numberFrames,
                    AudioBufferList* ioData) {
  if (timeStamp == nullptr || ioData == nullptr) return kAudio_ParamError;
  AudioUnitRenderActionFlags noFlags = 0;
  // Both arms of the conditional are lvalues of one type, so the expression names the host's own
  // flags rather than a copy, and changes made to them reach the host. Making noFlags const or of
  // another type would break that. Without host flags, the changes end up in the local and are
  // dropped.
  return This->DoRender(ioActionFlags != nullptr ? *ioActionFlags : noFlags, *timeStamp, busNumber,
                        numberFrames, *ioData);
}

// ---- the Component Manager entry: arguments from the request record ----

template <typename T>
T arg(const ComponentParameters* params, int i) {
  return ComponentArgument<T>(params, i);
}

template <typename... Args, std::size_t... I>
OSStatus callWithArguments(OSStatus (*call)(AUBase*, Args...), AUBase* This,
                           [[maybe_unused]] const ComponentParameters* params,
                           std::index_sequence<I...>) {
  return call(This, arg<Args>(params, static_cast<int>(I))...);
}

// Deduces Args from the function pointer, so a call's C++ signature also decides how its record is
// read. Changing a parameter's type or order in one of the calls above changes what is taken from
// the record.
template <typename... Args>
OSStatus callFromRecord(OSStatus (*call)(AUBase*, Args...), AUBase* This,
                        const ComponentParameters* params) {
  return callWithArguments(call, This, params, std::index_sequence_for<Args...>{});
}

// ---- the plug-in's methods and the fast-dispatch functions ----

AUBase* objectOfPlugIn(void* self) {
  // A null interface pointer or an instance without an object both give null, which
  // Method::Function answers with kAudio_ParamError. The cast below is unchecked, so the object
  // must really be an AUBase.
  ComponentBase* object = self != nullptr ? static_cast<AUPlugInInstance*>(self)->object : nullptr;
  return static_cast<AUBase*>(object);
}

// The storage a Component Manager instance holds is the object itself.
AUBase* objectOfStorage(void* storage) { return static_cast<AUBase*>(storage); }

// Only declared, so a Call that does not have the form OSStatus(AUBase*, Args...) fails to compile
// instead of getting a wrong entry point.
template <auto Call, AUBase* (*Object)(void*)>
struct Method;
template <typename... Args, OSStatus (*Call)(AUBase*, Args...), AUBase* (*Object)(void*)>
struct Method<Call, Object> {
  // A static function with the call's own arguments after a void*, so its address can serve as a C
  // function pointer. Each pairing of a call with a way to find the object gets its own instance,
  // with both fixed at compile time.
  static OSStatus Function(void* self, Args... args) {
    // Finding the object and making the call both run inside the guard, since a C++ exception must
    // not travel out into a host that called through a C pointer.
    return CatchComponentExceptions([&]() -> OSStatus {
      AUBase* This = Object(self);
      return This != nullptr ? Call(This, args...) : OSStatus{kAudio_ParamError};
    });
  }
};

template <auto Call>
AudioComponentMethod plugInMethod() {
  // The cast erases the argument types, so the compiler cannot tell whether a method suits the
  // selector it is returned for; pairing them correctly rests on the switch in PlugInLookup.
  return reinterpret_cast<AudioComponentMethod>(&Method<Call, objectOfPlugIn>::Function);
}

}  // namespace

// Maps a selector to the function the host will call with the interface pointer first. No instance
// is involved yet: the object is found on every call, from the pointer passed then.
AudioComponentMethod AUBase::PlugInLookup(SInt16 selector) {
  switch (selector) {
    case kAudioUnitInitializeSelect:
      return plugInMethod<CallInitialize>();
    case kAudioUnitUninitializeSelect:
      return plugInMethod<CallUninitialize>();
    case kAudioUnitGetPropertyInfoSelect:
      return plugInMethod<CallGetPropertyInfo>();
    case kAudioUnitGetPropertySelect:
      return plugInMethod<CallGetProperty>();
    case kAudioUnitSetPropertySelect:
      return plugInMethod<CallSetProperty>();
    case kAudioUnitGetParameterSelect:
      return plugInMethod<CallGetParameter>();
    case kAudioUnitSetParameterSelect:
      return plugInMethod<CallSetParameter>();
    case kAudioUnitResetSelect:
      return plugInMethod<CallReset>();
    case kAudioUnitAddPropertyListenerSelect:
      return plugInMethod<CallAddPropertyListener>();
    case kAudioUnitRemovePropertyListenerSelect:  // the Component Manager entry refuses it
      return plugInMethod<CallRemovePropertyListener>();
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      return plugInMethod<CallRemovePropertyListenerWithUserData>();
    case kAudioUnitAddRenderNotifySelect:
      return plugInMethod<CallAddRenderNotify>();
    case kAudioUnitRemoveRenderNotifySelect:
      return plugInMethod<CallRemoveRenderNotify>();
    case kAudioUnitScheduleParametersSelect:
      return plugInMethod<CallScheduleParameters>();
    case kAudioUnitRenderSelect:
      return plugInMethod<CallRender>();
    // A null method tells the host that the selector is not supported.
    default:
      return nullptr;
  }
}

// Offers direct pointers for getting and setting a parameter and for rendering; other selectors
// get null. The host must pass the instance storage as the first argument, not the plug-in
// interface pointer, because objectOfStorage takes it as the object without a lookup.
void* AUBase::FastDispatchFunction(AudioUnitElement selector) {
  switch (selector) {
    case kAudioUnitGetParameterSelect: {
      // Going through the typed pointer first lets the compiler check the signature against the
      // one hosts call; casting the address straight to void* would hide a mismatch.
      AudioUnitGetParameterProc f = &Method<CallGetParameter, objectOfStorage>::Function;
      return reinterpret_cast<void*>(f);
    }
    case kAudioUnitSetParameterSelect: {
      AudioUnitSetParameterProc f = &Method<CallSetParameter, objectOfStorage>::Function;
      return reinterpret_cast<void*>(f);
    }
    case kAudioUnitRenderSelect: {
      AudioUnitRenderProc f = &Method<CallRender, objectOfStorage>::Function;
      return reinterpret_cast<void*>(f);
    }
    default:
      return nullptr;
  }
}

// Serves a Component Manager request: params->what selects the call, and callFromRecord unpacks
// the arguments it needs.
OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* params, AUBase* This) {
  if (This == nullptr) return kAudio_ParamError;

  switch (params->what) {
    // Answers whether a selector is handled. This inner list has to stay in step with the outer
    // cases below: a selector listed only here would be promised and then passed on to
    // ComponentBase.
    case kComponentCanDoSelect:
      switch (GetSelectorForCanDo(params)) {
        case kAudioUnitInitializeSelect:
        case kAudioUnitUninitializeSelect:
        case kAudioUnitGetPropertyInfoSelect:
        case kAudioUnitGetPropertySelect:
        case kAudioUnitSetPropertySelect:
        case kAudioUnitAddPropertyListenerSelect:
        case kAudioUnitGetParameterSelect:
        case kAudioUnitSetParameterSelect:
        case kAudioUnitResetSelect:
        case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        case kAudioUnitAddRenderNotifySelect:
        case kAudioUnitRemoveRenderNotifySelect:
        case kAudioUnitScheduleParametersSelect:
        case kAudioUnitRenderSelect:
          return 1;
        default:
          return ComponentBase::ComponentEntryDispatch(params, This);
      }
    case kAudioUnitInitializeSelect:
      return callFromRecord(CallInitialize, This, params);
    case kAudioUnitUninitializeSelect:
      return callFromRecord(CallUninitialize, This, params);
    case kAudioUnitGetPropertyInfoSelect:
      return callFromRecord(CallGetPropertyInfo, This, params);
    case kAudioUnitGetPropertySelect:
      return callFromRecord(CallGetProperty, This, params);
    case kAudioUnitSetPropertySelect:
      return callFromRecord(CallSetProperty, This, params);
    case kAudioUnitGetParameterSelect:
      return callFromRecord(CallGetParameter, This, params);
    case kAudioUnitSetParameterSelect:
      return callFromRecord(CallSetParameter, This, params);
    case kAudioUnitResetSelect:
      return callFromRecord(CallReset, This, params);
    case kAudioUnitAddPropertyListenerSelect:
      return callFromRecord(CallAddPropertyListener, This, params);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      return callFromRecord(CallRemovePropertyListenerWithUserData, This, params);
    case kAudioUnitAddRenderNotifySelect:
      return callFromRecord(CallAddRenderNotify, This, params);
    case kAudioUnitRemoveRenderNotifySelect:
      return callFromRecord(CallRemoveRenderNotify, This, params);
    case kAudioUnitScheduleParametersSelect:
      return callFromRecord(CallScheduleParameters, This, params);
    case kAudioUnitRenderSelect:
      return callFromRecord(CallRender, This, params);
    // Requests that are not listed above go to ComponentBase with the record unchanged,
    // kAudioUnitRemovePropertyListenerSelect among them.
    default:
      return ComponentBase::ComponentEntryDispatch(params, This);
  }
}
