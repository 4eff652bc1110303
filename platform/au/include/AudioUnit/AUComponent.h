// Audio Unit v2 component API: types, selectors, error codes, render flags,
// callbacks and parameter events.
#pragma once

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreServices/CoreServices.h>

#include "AudioComponent.h"

// Defines the numbers, records and function shapes through which an Audio Unit and its host, or
// two units, talk to each other. A selector picks the call, and an ID, a scope and an element
// address its target inside the unit. Audio is pulled: whoever needs input calls AudioUnitRender
// on another unit or an AURenderCallback, which take the same arguments after the first. Parameter
// changes travel as single calls with a frame offset or as AudioUnitParameterEvent records. The
// numbers and layouts are a binary contract, so changing one breaks binaries already built against
// it.
typedef ComponentInstance AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;

// The ID, scope and element types are all aliases of UInt32, so the compiler accepts them in the
// wrong order without complaint.
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitRenderActionFlags;
typedef UInt32 AUParameterEventType;

// The first character sits in the highest byte: 'aufx' is 0x61, 0x75, 0x66, 0x78, hence
// 0x61756678.
enum : OSType {
  kAudioUnitType_Output = 0x61756F75,           // 'auou'
  kAudioUnitType_MusicDevice = 0x61756D75,      // 'aumu'
  kAudioUnitType_MusicEffect = 0x61756D66,      // 'aumf'
  kAudioUnitType_FormatConverter = 0x61756663,  // 'aufc'
  kAudioUnitType_Effect = 0x61756678,           // 'aufx'
  kAudioUnitType_Mixer = 0x61756D78,            // 'aumx'
  kAudioUnitType_Panner = 0x6175706E,           // 'aupn'
  kAudioUnitType_Generator = 0x6175676E,        // 'augn'
  kAudioUnitType_OfflineEffect = 0x61756F6C,    // 'auol'
  kAudioUnitManufacturer_Apple = 0x6170706C,    // 'appl'
};

// One bit per flag, so they combine: PostRender with PostRenderError is 0x008 | 0x100 = 0x108.
enum : AudioUnitRenderActionFlags {
  kAudioUnitRenderAction_PreRender = 1u << 2,
  kAudioUnitRenderAction_PostRender = 1u << 3,
  kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
  kAudioOfflineUnitRenderAction_Preflight = 1u << 5,
  kAudioOfflineUnitRenderAction_Render = 1u << 6,
  kAudioOfflineUnitRenderAction_Complete = 1u << 7,
  kAudioUnitRenderAction_PostRenderError = 1u << 8,
  kAudioUnitRenderAction_DoNotCheckRenderArgs = 1u << 9,
};

enum : OSStatus {
  kAudioUnitErr_InvalidProperty = -10879,
  kAudioUnitErr_InvalidParameter = -10878,
  kAudioUnitErr_InvalidElement = -10877,
  kAudioUnitErr_NoConnection = -10876,
  kAudioUnitErr_FailedInitialization = -10875,
  kAudioUnitErr_TooManyFramesToProcess = -10874,
  kAudioUnitErr_InvalidFile = -10871,
  kAudioUnitErr_FormatNotSupported = -10868,
  kAudioUnitErr_Uninitialized = -10867,
  kAudioUnitErr_InvalidScope = -10866,
  kAudioUnitErr_PropertyNotWritable = -10865,
  kAudioUnitErr_CannotDoInCurrentContext = -10863,
  kAudioUnitErr_InvalidPropertyValue = -10851,
  kAudioUnitErr_PropertyNotInUse = -10850,
  kAudioUnitErr_Initialized = -10849,
  kAudioUnitErr_InvalidOfflineRender = -10848,
  kAudioUnitErr_Unauthorized = -10847,
};

// No selector here is negative, because the Component Manager keeps those for itself. SInt16
// matches both ComponentParameters::what and the argument of Lookup. The numbering has gaps, such
// as 0x0008, so a table indexed by selector needs empty slots.
enum : SInt16 {
  kAudioUnitRange = 0x0000,
  kAudioUnitInitializeSelect = 0x0001,
  kAudioUnitUninitializeSelect = 0x0002,
  kAudioUnitGetPropertyInfoSelect = 0x0003,
  kAudioUnitGetPropertySelect = 0x0004,
  kAudioUnitSetPropertySelect = 0x0005,
  kAudioUnitGetParameterSelect = 0x0006,
  kAudioUnitSetParameterSelect = 0x0007,
  kAudioUnitResetSelect = 0x0009,
  kAudioUnitAddPropertyListenerSelect = 0x000A,
  kAudioUnitRemovePropertyListenerSelect = 0x000B,
  kAudioUnitRenderSelect = 0x000E,
  kAudioUnitAddRenderNotifySelect = 0x000F,
  kAudioUnitRemoveRenderNotifySelect = 0x0010,
  kAudioUnitScheduleParametersSelect = 0x0011,
  // Also matches the listener's refCon, so one of two registrations of the same function can be
  // removed on its own.
  kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012,
  kAudioUnitComplexRenderSelect = 0x0013,
  kAudioUnitProcessSelect = 0x0014,
  kAudioUnitProcessMultipleSelect = 0x0015,
};

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList* ioData);

// The fast-dispatch forms of three calls (property 5, Component Manager instances):
// the instance's storage comes first, then the call's own arguments.
typedef OSStatus (*AudioUnitGetParameterProc)(void* inComponentStorage, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue* outValue);
typedef OSStatus (*AudioUnitSetParameterProc)(void* inComponentStorage, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue inValue,
                                              UInt32 inBufferOffsetInFrames);
typedef OSStatus (*AudioUnitRenderProc)(void* inComponentStorage,
                                        AudioUnitRenderActionFlags* ioActionFlags,
                                        const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                        UInt32 inNumberFrames, AudioBufferList* ioData);

// The listener learns which property changed but not its new value; it has to read that back with
// AudioUnitGetProperty.
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit,
                                              AudioUnitPropertyID inID, AudioUnitScope inScope,
                                              AudioUnitElement inElement);

enum : AUParameterEventType {
  kParameterEvent_Immediate = 1,
  kParameterEvent_Ramped = 2,
};

struct AudioUnitParameterEvent {
  AudioUnitScope scope;
  AudioUnitElement element;
  AudioUnitParameterID parameter;
  AUParameterEventType eventType;
  // eventType decides which member is valid: ramp for kParameterEvent_Ramped, immediate for
  // kParameterEvent_Immediate.
  union {
    struct {
      // Signed, unlike immediate.bufferOffset, so it can express a ramp that began before the
      // current buffer: -512 means 512 frames earlier.
      SInt32 startBufferOffset;
      UInt32 durationInFrames;
      AudioUnitParameterValue startValue;
      AudioUnitParameterValue endValue;
    } ramp;
    struct {
      UInt32 bufferOffset;
      AudioUnitParameterValue value;
    } immediate;
  } eventValues;
};
// Four 4-byte fields make 16 bytes and the ramp member adds 16. An immediate event uses only 8 of
// those, yet still occupies 32, which keeps the stride of an event array constant.
static_assert(sizeof(AudioUnitParameterEvent) == 32);

extern "C" {
// The calls a unit itself makes on another unit (an upstream connection); they go
// through that unit's component entry like any host request.
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData);
}  // extern "C"
