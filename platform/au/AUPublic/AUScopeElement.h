// Scopes and their elements: parameter storage, and for input and output elements
// the stream format, the sample buffers and (for inputs) where audio comes from.
#pragma once

#include <AudioUnit/AudioUnit.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class AUBase;

// An element's parameters and name. Parameters are either an indexed set (IDs 0 to
// count - 1, declared by the unit) or a map that a host grows by setting new IDs
// while the unit is uninitialized. Host threads store values while the render
// thread reads them, so each value is a relaxed atomic float.
class AUElement {
 public:
  explicit AUElement(AUBase* audioUnit) : mAudioUnit(audioUnit) {}
  virtual ~AUElement();
  AUElement(const AUElement&) = delete;
  AUElement& operator=(const AUElement&) = delete;

  void UseIndexedParameters(int numberOfParameters);
  bool UsesIndexedParameters() const { return mIndexed; }
  UInt32 GetNumberOfParameters() const;
  bool HasParameterID(AudioUnitParameterID paramID) const;
  // In ascending order.
  void GetParameterList(AudioUnitParameterID* outList) const;

  // Throws kAudioUnitErr_InvalidParameter for an ID the element does not have.
  AudioUnitParameterValue GetParameter(AudioUnitParameterID paramID) const;
  // An indexed element throws for an ID it does not have; a map creates the
  // parameter while the unit is uninitialized and ignores the value otherwise.
  void SetParameter(AudioUnitParameterID paramID, AudioUnitParameterValue value);

  bool HasName() const { return mElementName != nullptr; }
  CFStringRef GetName() const { return mElementName; }
  void SetName(CFStringRef name);  // retains it; NULL clears the name

 private:
  AUBase* mAudioUnit;
  bool mIndexed = false;
  std::unique_ptr<std::atomic<AudioUnitParameterValue>[]> mParameters;
  UInt32 mNumParameters = 0;
  std::map<AudioUnitParameterID, std::atomic<AudioUnitParameterValue>> mParameterMap;
  CFStringRef mElementName = nullptr;
};

// Sample memory for one stream format and up to a maximum number of frames, and
// the buffer list that describes it.
class AUBufferList {
 public:
  void Allocate(const AudioStreamBasicDescription& format, UInt32 maxFrames);
  void Deallocate();
  // Points the list at this object's memory, sized for the frames.
  AudioBufferList& PrepareBuffer(const AudioStreamBasicDescription& format, UInt32 frames);
  AudioBufferList& GetBufferList() { return *mList; }
  Float32* BufferData(UInt32 buffer) { return mSamples.get() + buffer * mSamplesPerBuffer; }

 private:
  std::unique_ptr<std::byte[]> mListStorage;
  AudioBufferList* mList = nullptr;
  std::unique_ptr<Float32[]> mSamples;
  std::size_t mSamplesPerBuffer = 0;
};

// Bytes the list header needs for a number of buffers.
std::size_t AudioBufferListSize(UInt32 numberBuffers);
// Buffers a format is carried in: one per channel, or one for all when interleaved.
UInt32 NumberOfStreams(const AudioStreamBasicDescription& format);
bool IsInterleaved(const AudioStreamBasicDescription& format);

class AUIOElement : public AUElement {
 public:
  explicit AUIOElement(AUBase* audioUnit);

  const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
  virtual OSStatus SetStreamFormat(const AudioStreamBasicDescription& format);
  UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }

  void AllocateBuffer(UInt32 maxFrames) { mIOBuffer.Allocate(mStreamFormat, maxFrames); }
  void DeallocateBuffer() { mIOBuffer.Deallocate(); }
  AudioBufferList& PrepareBuffer(UInt32 frames) {
    return mIOBuffer.PrepareBuffer(mStreamFormat, frames);
  }
  AudioBufferList& GetBufferList() { return mIOBuffer.GetBufferList(); }
  bool WillAllocateBuffer() const { return mWillAllocate; }
  void SetWillAllocateBuffer(bool inFlag) { mWillAllocate = inFlag; }

 protected:
  AudioStreamBasicDescription mStreamFormat;
  AUBufferList mIOBuffer;
  bool mWillAllocate = true;
};

// Where an input's audio comes from: a render callback or another unit's output.
class AUInputElement : public AUIOElement {
 public:
  using AUIOElement::AUIOElement;

  void SetInputCallback(AURenderCallback proc, void* refCon);
  void SetConnection(const AudioUnitConnection& connection);
  bool IsActive() const { return mInputType != InputType::None; }
  const AudioUnitConnection& GetConnection() const { return mConnection; }

  // Fills this element's own buffers with the frames of the slice and returns the
  // source's status; after it the buffer list points at this element's memory.
  OSStatus PullInput(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                     AudioUnitElement inElement, UInt32 inNumberFrames);

 private:
  enum class InputType { None, Callback, Connection };
  InputType mInputType = InputType::None;
  AURenderCallback mInputProc = nullptr;
  void* mInputProcRefCon = nullptr;
  AudioUnitConnection mConnection{};
};

class AUOutputElement : public AUIOElement {
 public:
  using AUIOElement::AUIOElement;
};

class AUScope {
 public:
  AUScope() = default;
  AUScope(const AUScope&) = delete;
  AUScope& operator=(const AUScope&) = delete;

  void Initialize(AUBase* audioUnit, AudioUnitScope scope, UInt32 numElements);
  AudioUnitScope GetScope() const { return mScope; }
  UInt32 GetNumberOfElements() const { return static_cast<UInt32>(mElements.size()); }
  AUElement* GetElement(UInt32 index) const {
    return index < mElements.size() ? mElements[index].get() : nullptr;
  }
  AUIOElement* GetIOElement(UInt32 index) const;
  // Throws kAudioUnitErr_InvalidElement for an element the scope does not have.
  AUElement* SafeGetElement(UInt32 index) const;

 private:
  AudioUnitScope mScope = kAudioUnitScope_Global;
  std::vector<std::unique_ptr<AUElement>> mElements;
};
