// Core Audio's buffer, stream-format and time-stamp records, with the macOS layouts.
#pragma once

#include <cstddef>

#include "MacTypes.h"

// Lays out the records that carry audio and its timing between host and unit.
// AudioStreamBasicDescription fixes how samples are arranged, AudioBufferList points at the
// samples of one slice, and AudioTimeStamp places that slice in time. The fields depend on each
// other: the format flags decide how buffers and byte counts are read, and the time flags which
// clocks are valid.
enum : OSStatus {
  kAudio_UnimplementedError = -4,
  kAudio_ParamError = -50,
  kAudio_MemFullError = -108,
};

typedef Float32 AudioSampleType;
typedef Float32 AudioUnitSampleType;

struct AudioBuffer {
  UInt32 mNumberChannels;  // interleaved channels in this buffer
  UInt32 mDataByteSize;
  void* mData;
};

// Variable length: mNumberBuffers entries follow.
struct AudioBufferList {
  // Allocate offsetof(mBuffers) plus one AudioBuffer per entry. Two buffers on 64-bit need 8 + 2 *
  // 16 = 40 bytes, while sizeof gives 24, enough for one.
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  UInt32 mFormatID;
  UInt32 mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  // With kAudioFormatFlagIsNonInterleaved this counts one channel: stereo Float32 has 4 here,
  // against 8 when interleaved.
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);
static_assert(offsetof(AudioStreamBasicDescription, mReserved) == 36);

enum : UInt32 {
  kAudioFormatLinearPCM = 0x6C70636D,  // 'lpcm'
};

enum : UInt32 {
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsBigEndian = 1u << 1,
  kAudioFormatFlagIsSignedInteger = 1u << 2,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioFormatFlagIsAlignedHigh = 1u << 4,
  kAudioFormatFlagIsNonInterleaved = 1u << 5,
  kAudioFormatFlagIsNonMixable = 1u << 6,
  kAudioFormatFlagsAreAllClear = 0x80000000u,
  kLinearPCMFormatFlagsSampleFractionShift = 7,
  // Six bits holding a number, not flags: 24 fraction bits are stored as 24 << 7 = 0xC00.
  kLinearPCMFormatFlagsSampleFractionMask = 0x3Fu << 7,
  kAudioFormatFlagsNativeEndian = 0,
  kAudioFormatFlagsCanonical = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
  kAudioFormatFlagsAudioUnitCanonical =
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
  kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

struct SMPTETime {
  SInt16 mSubframes;
  SInt16 mSubframeDivisor;
  UInt32 mCounter;
  UInt32 mType;
  UInt32 mFlags;
  SInt16 mHours;
  SInt16 mMinutes;
  SInt16 mSeconds;
  SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt64 mWordClockTime;
  SMPTETime mSMPTETime;
  // Check the matching bit before reading a time field; one whose bit is clear has no meaning.
  UInt32 mFlags;
  UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);

enum : UInt32 {
  kAudioTimeStampSampleTimeValid = 1u << 0,
  kAudioTimeStampHostTimeValid = 1u << 1,
  kAudioTimeStampRateScalarValid = 1u << 2,
  kAudioTimeStampWordClockTimeValid = 1u << 3,
  kAudioTimeStampSMPTETimeValid = 1u << 4,
  kAudioTimeStampSampleHostTimeValid =
      kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
};
