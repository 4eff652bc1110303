// A small host that drives the Audio Unit the way the Component Manager and a real
// host do: it loads the bundle, reads its registration, and sends every request to
// Marrowbox2Entry as a ComponentParameters record.
#pragma once

#include <AudioUnit/AudioUnit.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// The loaded bundle and what its Info.plist registers.
struct AuBundle {
  std::string directory;
  std::string binary;
  ComponentRoutineUPP entry = nullptr;
  ComponentDescription description{};
  std::string name;
  long version = 0;
  std::string factoryFunction;

  static const AuBundle& Get();  // loads once per process
};

OSType FourCharCodeFromString(const std::string& code);

// Calls an entry the way the Component Manager does: through the one generic entry
// type, whatever the entry declares its storage argument to be.
ComponentResult CallEntry(ComponentRoutineUPP entry, ComponentParameters* params, Handle storage);

// One open instance. Every call is one request through the entry.
class AuInstance {
 public:
  AuInstance();  // opens; check opened() in tests
  ~AuInstance();
  AuInstance(const AuInstance&) = delete;
  AuInstance& operator=(const AuInstance&) = delete;

  OSStatus openStatus() const { return openStatus_; }
  AudioUnit unit() { return &record_; }

  OSStatus Call(SInt16 what, std::initializer_list<long> arguments);
  OSStatus Close();

  OSStatus Initialize() { return Call(kAudioUnitInitializeSelect, {}); }
  OSStatus Uninitialize() { return Call(kAudioUnitUninitializeSelect, {}); }
  OSStatus Version() { return Call(kComponentVersionSelect, {}); }
  OSStatus CanDo(SInt16 selector);
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           UInt32* size, Boolean* writable);
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* data, UInt32* size);
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, UInt32 size);
  template <typename T>
  OSStatus Get(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, T& value) {
    UInt32 size = sizeof(T);
    return GetProperty(id, scope, element, &value, &size);
  }
  template <typename T>
  OSStatus Set(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
               const T& value) {
    return SetProperty(id, scope, element, &value, sizeof(T));
  }
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        Float32* value);
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        Float32 value, UInt32 offset = 0);
  Float32 Parameter(AudioUnitParameterID id);  // global; NaN when the request fails
  OSStatus SetGlobal(AudioUnitParameterID id, Float32 value) {
    return SetParameter(id, kAudioUnitScope_Global, 0, value);
  }
  OSStatus Reset(AudioUnitScope scope = kAudioUnitScope_Global, AudioUnitElement element = 0);
  OSStatus ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count);
  OSStatus Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                  UInt32 frames, AudioBufferList* data);
  OSStatus AddRenderNotify(AURenderCallback proc, void* refCon);

  // Conveniences built on the requests above.
  OSStatus SetFormat(AudioUnitScope scope, UInt32 channels, Float64 rate, bool interleaved = false);
  OSStatus SetFormats(UInt32 channels, Float64 rate, bool interleaved = false);
  OSStatus SetInputCallback(AURenderCallback proc, void* refCon);
  OSStatus SetMaxFrames(UInt32 frames);
  AudioTimeStamp NextTimeStamp(UInt32 frames);  // advances sampleTime
  CFPropertyListRef SaveState();  // the caller releases it; null on failure
  OSStatus RestoreState(CFPropertyListRef state);

  Float64 sampleTime = 0;

 private:
  ComponentInstanceRecord record_{};
  OSStatus openStatus_;
};

// Canonical 32-bit float format.
AudioStreamBasicDescription FloatFormat(UInt32 channels, Float64 rate, bool interleaved);

// Audio fed to an input callback: one vector per channel, handed out slice by slice.
struct SignalSource {
  std::vector<std::vector<float>> channels;
  std::size_t position = 0;
  bool flagSilence = false;  // sets OutputIsSilence on every pull
  int pulls = 0;

  static OSStatus Callback(void* refCon, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                           AudioBufferList* data);
};

// Buffers a host renders into, separate per channel or one interleaved buffer.
class HostBuffers {
 public:
  HostBuffers(UInt32 channels, UInt32 frames, bool interleaved);
  AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.data()); }
  void Prepare(UInt32 frames);       // points the list at this object's memory
  void PrepareNull(UInt32 frames);   // null pointers: the unit hands its own back
  float Sample(UInt32 channel, UInt32 frame) const;  // reads through the list's pointers
  std::vector<float>& memory() { return memory_; }

 private:
  UInt32 channels_, frames_;
  bool interleaved_;
  std::vector<long> storage_;
  std::vector<float> memory_;
};

// Renders `frames` frames in slices of `slice`, advancing the time stamp, and
// returns each channel's output; fails the test on an error status.
// The time stamp runs on from the instance's sampleTime.
std::vector<std::vector<float>> RenderThrough(AuInstance& unit, UInt32 channels, std::size_t frames,
                                              UInt32 slice, bool interleaved = false);

std::vector<float> RandomSignal(std::size_t frames, unsigned seed, float amplitude = 1.0f);
