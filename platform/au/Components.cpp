// The Component Manager and Audio Unit calls a unit makes itself.
#include <AudioUnit/AudioUnit.h>

#include <cstring>

Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance) {
  return aComponentInstance != nullptr ? aComponentInstance->storage : nullptr;
}

void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage) {
  if (aComponentInstance != nullptr) aComponentInstance->storage = theStorage;
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle, Handle, Handle) {
  if (aComponent == nullptr) return static_cast<OSErr>(paramErr);
  if (cd != nullptr) *cd = aComponent->description;
  return noErr;
}

// The result points into the instance itself, so it is valid only as long as the instance is.
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
  return inInstance != nullptr ? &inInstance->component : nullptr;
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc) {
  if (inComponent == nullptr || outDesc == nullptr) return kAudio_ParamError;
  *outDesc = inComponent->description;
  return noErr;
}

// Every entry is called through the one generic entry type, whatever it declares
// its storage argument to be; the types agree at the machine level.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
ComponentResult
CallComponentDispatch(ComponentInstance instance, ComponentParameters* params) {
  // Slot 0 is filled here for every request, which is why put() starts its arguments at slot 1.
  if (instance == nullptr || instance->component.entry == nullptr) return badComponentInstance;
  params->params[0] = reinterpret_cast<long>(instance);
  return instance->component.entry(params, instance->storage);
}

namespace {
// The method an instance made through a factory has for a selector, as its type.
template <typename Method>
Method plugInMethod(AudioUnit unit, SInt16 selector) {
  // Null means either that the unit has no plug-in interface or that Lookup found no method. The
  // cast is unchecked, so Method must match the signature that belongs to the selector.
  if (unit == nullptr || unit->plugIn == nullptr) return nullptr;
  return reinterpret_cast<Method>(unit->plugIn->Lookup(selector));
}

// A request record with room for the instance and up to five arguments.
struct Request {
  // more has to follow header directly, because put() indexes from header.params onward into it.
  ComponentParameters header;
  long more[5];
};

template <typename T>
void put(Request& r, int i, T value) {
  // Scalars are copied to the start of a zeroed slot, the place ComponentArgument reads them from,
  // and T must fit in a long. Argument 2 lands in slot 3, after the instance and arguments 0 and
  // 1.
  long slot = 0;
  if constexpr (std::is_pointer_v<T>)
    slot = reinterpret_cast<long>(value);
  else
    std::memcpy(&slot, &value, sizeof(T));
  (&r.header.params[0])[i + 1] = slot;
}
}  // namespace

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
  using GetProperty =
      OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, UInt32*);
  // A factory-made instance is called directly with its plug-in interface as the first argument,
  // with no request record. A null unit falls through to CallComponentDispatch, which answers
  // badComponentInstance.
  if (inUnit != nullptr && inUnit->plugIn != nullptr) {
    const auto method = plugInMethod<GetProperty>(inUnit, kAudioUnitGetPropertySelect);
    return method != nullptr ? method(inUnit->plugIn, inID, inScope, inElement, outData, ioDataSize)
                             : OSStatus{badComponentSelector};
  }
  Request r{};
  r.header.what = kAudioUnitGetPropertySelect;
  // Counts the five arguments but not the instance slot: 40 bytes where long has 8.
  r.header.paramSize = 5 * sizeof(long);
  put(r, 0, inID);
  put(r, 1, inScope);
  put(r, 2, inElement);
  put(r, 3, outData);
  put(r, 4, ioDataSize);
  return CallComponentDispatch(inUnit, &r.header);
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
  using Render = OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                              UInt32, AudioBufferList*);
  // Takes the same two routes as AudioUnitGetProperty, so rendering a factory-made unit costs one
  // lookup and an indirect call.
  if (inUnit != nullptr && inUnit->plugIn != nullptr) {
    const auto method = plugInMethod<Render>(inUnit, kAudioUnitRenderSelect);
    return method != nullptr ? method(inUnit->plugIn, ioActionFlags, inTimeStamp, inOutputBusNumber,
                                      inNumberFrames, ioData)
                             : OSStatus{badComponentSelector};
  }
  Request r{};
  r.header.what = kAudioUnitRenderSelect;
  r.header.paramSize = 5 * sizeof(long);
  // Arguments go in by position, in the order of this function's parameters after the unit; the
  // receiver finds them by index, so the order must not change.
  put(r, 0, ioActionFlags);
  put(r, 1, inTimeStamp);
  put(r, 2, inOutputBusNumber);
  put(r, 3, inNumberFrames);
  put(r, 4, ioData);
  return CallComponentDispatch(inUnit, &r.header);
}
