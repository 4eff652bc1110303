// Audio Unit v2 scopes, property IDs, parameter units and flags, and the records
// properties carry, with the macOS values and layouts.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>

#include "AUComponent.h"

// Lists what can be asked of or set on an Audio Unit and the records that carry the answers. A
// property is addressed by ID, scope and element, and its value crosses as untyped bytes with a
// size, so both sides must agree on the record that belongs to each ID. That is why the layouts
// are pinned by assertions on 64-bit builds. Some records work in both directions: the caller
// fills the "in" fields, and the unit writes the "out" field of the same record. Saved state
// travels separately, as a dictionary under the preset keys.
enum : AudioUnitScope {
  kAudioUnitScope_Global = 0,
  kAudioUnitScope_Input = 1,
  kAudioUnitScope_Output = 2,
  kAudioUnitScope_Group = 3,
  kAudioUnitScope_Part = 4,
  kAudioUnitScope_Note = 5,
  kAudioUnitScope_Layer = 6,
  kAudioUnitScope_LayerItem = 7,
};

enum : AudioUnitPropertyID {
  kAudioUnitProperty_ClassInfo = 0,
  kAudioUnitProperty_MakeConnection = 1,
  kAudioUnitProperty_SampleRate = 2,
  kAudioUnitProperty_ParameterList = 3,
  // The element argument carries the parameter's ID here, not a bus number.
  kAudioUnitProperty_ParameterInfo = 4,
  // The element argument carries the selector of the wanted call, and the value returned is a
  // function pointer such as AudioUnitRenderProc.
  kAudioUnitProperty_FastDispatch = 5,
  kAudioUnitProperty_CPULoad = 6,
  kAudioUnitProperty_StreamFormat = 8,
  kAudioUnitProperty_ElementCount = 11,
  kAudioUnitProperty_Latency = 12,
  kAudioUnitProperty_SupportedNumChannels = 13,
  kAudioUnitProperty_MaximumFramesPerSlice = 14,
  kAudioUnitProperty_SetExternalBuffer = 15,
  kAudioUnitProperty_ParameterValueStrings = 16,
  kAudioUnitProperty_GetUIComponentList = 18,
  kAudioUnitProperty_AudioChannelLayout = 19,
  kAudioUnitProperty_TailTime = 20,
  kAudioUnitProperty_BypassEffect = 21,
  kAudioUnitProperty_LastRenderError = 22,
  kAudioUnitProperty_SetRenderCallback = 23,
  kAudioUnitProperty_FactoryPresets = 24,
  kAudioUnitProperty_ContextName = 25,
  kAudioUnitProperty_RenderQuality = 26,
  kAudioUnitProperty_HostCallbacks = 27,
  kAudioUnitProperty_CurrentPreset = 28,
  kAudioUnitProperty_InPlaceProcessing = 29,
  kAudioUnitProperty_ElementName = 30,
  kAudioUnitProperty_CocoaUI = 31,
  kAudioUnitProperty_SupportedChannelLayoutTags = 32,
  kAudioUnitProperty_ParameterStringFromValue = 33,
  kAudioUnitProperty_ParameterIDName = 34,
  kAudioUnitProperty_ParameterClumpName = 35,
  kAudioUnitProperty_PresentPreset = 36,
  kAudioUnitProperty_OfflineRender = 37,
  kAudioUnitProperty_ParameterValueFromString = 38,
  kAudioUnitProperty_IconLocation = 39,
  kAudioUnitProperty_PresentationLatency = 40,
  kAudioUnitProperty_DependentParameters = 45,
  kAudioUnitProperty_AUHostIdentifier = 46,
  kAudioUnitProperty_MIDIOutputCallbackInfo = 47,
  kAudioUnitProperty_MIDIOutputCallback = 48,
  kAudioUnitProperty_InputSamplesInOutput = 49,
  kAudioUnitProperty_ClassInfoFromDocument = 50,
  kAudioUnitProperty_ShouldAllocateBuffer = 51,
  kAudioUnitProperty_FrequencyResponse = 52,
  kAudioUnitProperty_ParameterHistoryInfo = 53,
  kAudioUnitProperty_LastRenderedSampleTime = 0x6C727374,  // 'lrst'
};

typedef UInt32 AudioUnitParameterUnit;
enum : AudioUnitParameterUnit {
  kAudioUnitParameterUnit_Generic = 0,
  kAudioUnitParameterUnit_Indexed = 1,
  kAudioUnitParameterUnit_Boolean = 2,
  kAudioUnitParameterUnit_Percent = 3,
  kAudioUnitParameterUnit_Seconds = 4,
  kAudioUnitParameterUnit_SampleFrames = 5,
  kAudioUnitParameterUnit_Phase = 6,
  kAudioUnitParameterUnit_Rate = 7,
  kAudioUnitParameterUnit_Hertz = 8,
  kAudioUnitParameterUnit_Cents = 9,
  kAudioUnitParameterUnit_RelativeSemiTones = 10,
  kAudioUnitParameterUnit_MIDINoteNumber = 11,
  kAudioUnitParameterUnit_MIDIController = 12,
  kAudioUnitParameterUnit_Decibels = 13,
  kAudioUnitParameterUnit_LinearGain = 14,
  kAudioUnitParameterUnit_Degrees = 15,
  kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
  kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
  kAudioUnitParameterUnit_Pan = 18,
  kAudioUnitParameterUnit_Meters = 19,
  kAudioUnitParameterUnit_AbsoluteCents = 20,
  kAudioUnitParameterUnit_Octaves = 21,
  kAudioUnitParameterUnit_BPM = 22,
  kAudioUnitParameterUnit_Beats = 23,
  kAudioUnitParameterUnit_Milliseconds = 24,
  kAudioUnitParameterUnit_Ratio = 25,
  kAudioUnitParameterUnit_CustomUnit = 26,
};

typedef UInt32 AudioUnitParameterOptions;
enum : AudioUnitParameterOptions {
  kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
  kAudioUnitParameterFlag_OmitFromPresets = 1u << 13,
  kAudioUnitParameterFlag_PlotHistory = 1u << 14,
  kAudioUnitParameterFlag_MeterReadOnly = 1u << 15,
  // The display curve is a number in bits 16 to 18, not a set of flags: Cubed (3) has the bits of
  // both SquareRoot (1) and Squared (2). Mask first and compare for equality, as in (flags &
  // DisplayMask) == DisplayCubed. Logarithmic lies apart at bit 22, so the mask is 0x70000 |
  // 0x400000 = 0x470000.
  kAudioUnitParameterFlag_DisplayMask = (7u << 16) | (1u << 22),
  kAudioUnitParameterFlag_DisplaySquareRoot = 1u << 16,
  kAudioUnitParameterFlag_DisplaySquared = 2u << 16,
  kAudioUnitParameterFlag_DisplayCubed = 3u << 16,
  kAudioUnitParameterFlag_DisplayCubeRoot = 4u << 16,
  kAudioUnitParameterFlag_DisplayExponential = 5u << 16,
  // Without this flag clumpID is not meaningful.
  kAudioUnitParameterFlag_HasClump = 1u << 20,
  kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
  kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
  kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
  kAudioUnitParameterFlag_NonRealTime = 1u << 24,
  kAudioUnitParameterFlag_CanRamp = 1u << 25,
  kAudioUnitParameterFlag_ExpertMode = 1u << 26,
  // Tells the reader to use cfNameString instead of the char array; with CFNameRelease also set,
  // the reader must release that string.
  kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
  kAudioUnitParameterFlag_IsGlobalMeta = 1u << 28,
  kAudioUnitParameterFlag_IsElementMeta = 1u << 29,
  kAudioUnitParameterFlag_IsReadable = 1u << 30,
  kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

struct AudioUnitParameterInfo {
  char name[52];  // UTF-8
  // Used only when unit is kAudioUnitParameterUnit_CustomUnit.
  CFStringRef unitName;
  UInt32 clumpID;
  CFStringRef cfNameString;
  AudioUnitParameterUnit unit;
  AudioUnitParameterValue minValue;
  AudioUnitParameterValue maxValue;
  AudioUnitParameterValue defaultValue;
  AudioUnitParameterOptions flags;
};
#if defined(__LP64__)
static_assert(sizeof(AudioUnitParameterInfo) == 104);
// The 52-byte name is padded to 56 so that unitName is 8-byte aligned; clumpID follows at 64, and
// 4 more bytes of padding put cfNameString at 72. Five 4-byte fields from 80 place flags at 96,
// and tail padding rounds the size from 100 to 104.
static_assert(offsetof(AudioUnitParameterInfo, cfNameString) == 72);
static_assert(offsetof(AudioUnitParameterInfo, flags) == 96);
#endif

// Text of a parameter value and back (ParameterStringFromValue and
// ParameterValueFromString); inValue NULL asks for the current value's text, and
// the caller releases outString.
struct AudioUnitParameterStringFromValue {
  AudioUnitParameterID inParamID;
  const AudioUnitParameterValue* inValue;
  CFStringRef outString;
};
struct AudioUnitParameterValueFromString {
  AudioUnitParameterID inParamID;
  CFStringRef inString;
  AudioUnitParameterValue outValue;
};

enum : SInt32 { kAudioUnitClumpID_System = 0 };
// Passed as inDesiredLength to ask for the name without a length limit.
enum : SInt32 { kAudioUnitParameterName_Full = -1 };

enum : UInt32 {
  kRenderQuality_Max = 0x7F,
  kRenderQuality_High = 0x60,
  kRenderQuality_Medium = 0x40,
  kRenderQuality_Low = 0x20,
  kRenderQuality_Min = 0,
};

struct AURenderCallbackStruct {
  // Handed back unchanged as inRefCon on each call of inputProc.
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

struct AudioUnitConnection {
  // NULL breaks the connection at destInputNumber.
  AudioUnit sourceAudioUnit;
  UInt32 sourceOutputNumber;
  UInt32 destInputNumber;
};

// One supported pairing of input and output channels; {1, 2} is mono in, stereo out. Negative
// counts are wildcards: {-1, -1} accepts any count as long as both sides match, and {-1, -2}
// accepts any count on either side.
struct AUChannelInfo {
  SInt16 inChannels;
  SInt16 outChannels;
};

struct AUPreset {
  SInt32 presetNumber;  // negative for a user preset
  CFStringRef presetName;
};

struct AudioUnitParameterNameInfo {
  // Holds a clump ID instead when the record is used with kAudioUnitProperty_ParameterClumpName.
  AudioUnitParameterID inID;
  SInt32 inDesiredLength;
  CFStringRef outName;
};

// What a host tells the unit about its musical time and transport.
struct HostCallbackInfo {
  // Goes back to the host as the first argument of each callback. The callbacks are held as void*,
  // so they must be cast to their exact signatures before a call, and a host may leave some of
  // them NULL.
  void* hostUserData;
  void* beatAndTempoProc;
  void* musicalTimeLocationProc;
  void* transportStateProc;
};
#if defined(__LP64__)
static_assert(sizeof(HostCallbackInfo) == 32);
static_assert(sizeof(AudioUnitParameterNameInfo) == 16);
#endif

// Keys of the class-information (saved state) dictionary.
#define kAUPresetVersionKey "version"
// The keys are literals, not pointers, because CFSTR needs one: off the Mac it takes the length
// from sizeof, which gives 5 - 1 = 4 for "type" but would measure the pointer itself for a const
// char*.
#define kAUPresetTypeKey "type"
#define kAUPresetSubtypeKey "subtype"
#define kAUPresetManufacturerKey "manufacturer"
#define kAUPresetDataKey "data"
#define kAUPresetNameKey "name"
#define kAUPresetRenderQualityKey "render-quality"
#define kAUPresetCPULoadKey "cpu-load"
#define kAUPresetElementNameKey "element-name"
#define kAUPresetPartKey "part"
