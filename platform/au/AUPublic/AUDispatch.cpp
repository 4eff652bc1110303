// The Audio Unit selectors, mapped onto the unit's operations. Exceptions thrown
// here pass on to the entry, which turns them into statuses.
#include <cstring>
#include <vector>

#include "AUBase.h"

namespace {
template <typename T>
T arg(const ComponentParameters* params, int i) {
  return ComponentArgument<T>(params, i);
}

// Properties whose value is a reference the caller owns; a caller whose buffer
// cannot hold it gets nothing, so nothing is leaked.
bool returnsOwnedReference(AudioUnitPropertyID id) {
  return id == kAudioUnitProperty_ClassInfo || id == kAudioUnitProperty_PresentPreset;
}
}  // namespace

OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* params, AUBase* This) {
  if (This == nullptr) return kAudio_ParamError;

  switch (params->what) {
    case kComponentCanDoSelect:
      switch (static_cast<SInt16>(params->params[0])) {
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
      return This->DoInitialize();

    case kAudioUnitUninitializeSelect:
      This->DoCleanup();
      return noErr;

    case kAudioUnitGetPropertyInfoSelect: {
      UInt32 dataSize = 0;
      Boolean writable = false;
      const OSStatus result = This->DispatchGetPropertyInfo(
          arg<AudioUnitPropertyID>(params, 0), arg<AudioUnitScope>(params, 1),
          arg<AudioUnitElement>(params, 2), dataSize, writable);
      if (auto* outDataSize = arg<UInt32*>(params, 3)) *outDataSize = dataSize;
      if (auto* outWritable = arg<Boolean*>(params, 4)) *outWritable = writable;
      return result;
    }

    case kAudioUnitGetPropertySelect: {
      const auto id = arg<AudioUnitPropertyID>(params, 0);
      const auto scope = arg<AudioUnitScope>(params, 1);
      const auto element = arg<AudioUnitElement>(params, 2);
      auto* outData = arg<void*>(params, 3);
      auto* ioDataSize = arg<UInt32*>(params, 4);
      if (ioDataSize == nullptr) return kAudio_ParamError;
      UInt32 actualSize = 0;
      Boolean writable = false;
      OSStatus result = This->DispatchGetPropertyInfo(id, scope, element, actualSize, writable);
      if (outData == nullptr) {  // asks for the size only
        *ioDataSize = result == noErr ? actualSize : 0;
        return result;
      }
      if (*ioDataSize == 0) return kAudio_ParamError;
      if (result != noErr) {
        *ioDataSize = 0;
        return result;
      }
      if (*ioDataSize >= actualSize) {
        result = This->DispatchGetProperty(id, scope, element, outData);
        *ioDataSize = result == noErr ? actualSize : 0;
        return result;
      }
      if (returnsOwnedReference(id)) {
        *ioDataSize = 0;
        return kAudioUnitErr_InvalidPropertyValue;
      }
      // A smaller buffer gets the first bytes of the value.
      std::vector<std::byte> whole(actualSize);
      result = This->DispatchGetProperty(id, scope, element, whole.data());
      if (result == noErr)
        std::memcpy(outData, whole.data(), *ioDataSize);
      else
        *ioDataSize = 0;
      return result;
    }

    case kAudioUnitSetPropertySelect: {
      const auto id = arg<AudioUnitPropertyID>(params, 0);
      const auto scope = arg<AudioUnitScope>(params, 1);
      const auto element = arg<AudioUnitElement>(params, 2);
      const auto* inData = arg<const void*>(params, 3);
      const auto inDataSize = arg<UInt32>(params, 4);
      if (inData != nullptr && inDataSize != 0)
        return This->DispatchSetProperty(id, scope, element, inData, inDataSize);
      if (inData == nullptr && inDataSize == 0)
        return This->DispatchRemovePropertyValue(id, scope, element);
      return kAudio_ParamError;
    }

    case kAudioUnitGetParameterSelect: {
      auto* outValue = arg<AudioUnitParameterValue*>(params, 3);
      if (outValue == nullptr) return kAudio_ParamError;
      return This->GetParameter(arg<AudioUnitParameterID>(params, 0),
                                arg<AudioUnitScope>(params, 1), arg<AudioUnitElement>(params, 2),
                                *outValue);
    }

    case kAudioUnitSetParameterSelect:
      return This->SetParameter(arg<AudioUnitParameterID>(params, 0),
                                arg<AudioUnitScope>(params, 1), arg<AudioUnitElement>(params, 2),
                                arg<AudioUnitParameterValue>(params, 3), arg<UInt32>(params, 4));

    case kAudioUnitResetSelect:
      return This->DoReset(arg<AudioUnitScope>(params, 0), arg<AudioUnitElement>(params, 1));

    case kAudioUnitAddPropertyListenerSelect:
      return This->AddPropertyListener(arg<AudioUnitPropertyID>(params, 0),
                                       arg<AudioUnitPropertyListenerProc>(params, 1),
                                       arg<void*>(params, 2));

    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      return This->RemovePropertyListener(arg<AudioUnitPropertyID>(params, 0),
                                          arg<AudioUnitPropertyListenerProc>(params, 1),
                                          arg<void*>(params, 2), true);

    case kAudioUnitAddRenderNotifySelect:
      return This->SetRenderNotification(arg<AURenderCallback>(params, 0), arg<void*>(params, 1));

    case kAudioUnitRemoveRenderNotifySelect:
      return This->RemoveRenderNotification(arg<AURenderCallback>(params, 0),
                                            arg<void*>(params, 1));

    case kAudioUnitScheduleParametersSelect: {
      const auto* events = arg<const AudioUnitParameterEvent*>(params, 0);
      const auto count = arg<UInt32>(params, 1);
      if (events == nullptr && count != 0) return kAudio_ParamError;
      return This->ScheduleParameter(events, count);
    }

    case kAudioUnitRenderSelect: {
      auto* flags = arg<AudioUnitRenderActionFlags*>(params, 0);
      const auto* timeStamp = arg<const AudioTimeStamp*>(params, 1);
      auto* ioData = arg<AudioBufferList*>(params, 4);
      if (timeStamp == nullptr || ioData == nullptr) return kAudio_ParamError;
      AudioUnitRenderActionFlags noFlags = 0;
      return This->DoRender(flags != nullptr ? *flags : noFlags, *timeStamp, arg<UInt32>(params, 2),
                            arg<UInt32>(params, 3), *ioData);
    }

    default:
      return ComponentBase::ComponentEntryDispatch(params, This);
  }
}
