// A small host that drives the Audio Unit as macOS does. It loads the bundle and
// reads its registration; an instance then comes in through one of two doors: the
// factory the Info.plist names (how macOS 10.7 and later open a unit: Open, Lookup
// of each call, Close), or the Component Manager entry (every request a
// ComponentParameters record).
#pragma once

#include <AudioUnit/AudioUnit.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// The loaded bundle and what its Info.plist registers.
struct AuBundle {
  std::string directory;
  std::string binary;
  ComponentRoutineUPP entry = nullptr;              // Marrowbox2Entry
  AudioComponentFactoryFunction factory = nullptr;  // the one factoryFunction names
  ComponentDescription description{};
  std::string name;
  long version = 0;
  std::string factoryFunction;
  bool sandboxSafe = false;

  static const AuBundle& Get();  // loads once per process
};

OSType FourCharCodeFromString(const std::string& code);

// Calls an entry the way the Component Manager does: through the one generic entry
// type, whatever the entry declares its storage argument to be.
ComponentResult CallEntry(ComponentRoutineUPP entry, ComponentParameters* params, Handle storage);

// How an instance was opened and how its requests travel.
enum class Door {
  Factory,  // the plist's factory function: the interface's Open and looked-up methods
  Entry,    // the Component Manager entry
};
const char* DoorName(Door door);

// One open instance. Every call is one request through its door.
class AuInstance {
 public:
  explicit AuInstance(Door door = Door::Factory);  // opens; check openStatus() in tests
  ~AuInstance();
  AuInstance(const AuInstance&) = delete;
  AuInstance& operator=(const AuInstance&) = delete;

  OSStatus openStatus() const { return openStatus_; }
  Door door() const { return door_; }
  AudioUnit unit() { return &record_; }

  // A raw request record through the Component Manager entry (entry door only).
  OSStatus Call(SInt16 what, std::initializer_list<long> arguments);
  // The method the factory's interface looks up for a selector (factory door only).
  AudioComponentMethod Lookup(SInt16 selector);
  OSStatus Close();

  OSStatus Initialize() { return Request(kAudioUnitInitializeSelect); }
  OSStatus Uninitialize() { return Request(kAudioUnitUninitializeSelect); }
  // The Component Manager's requests (entry door only).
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
  OSStatus RemoveRenderNotify(AURenderCallback proc, void* refCon);
  OSStatus AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                               void* refCon);
  OSStatus RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                  void* refCon);
  // The older request that names no user data.
  OSStatus RemovePropertyListenerOfProc(AudioUnitPropertyID id,
                                        AudioUnitPropertyListenerProc proc) {
    return Request(kAudioUnitRemovePropertyListenerSelect, id, proc);
  }

  // Conveniences built on the requests above.
  OSStatus SetFormat(AudioUnitScope scope, UInt32 channels, Float64 rate, bool interleaved = false);
  OSStatus SetFormats(UInt32 channels, Float64 rate, bool interleaved = false);
  OSStatus SetInputCallback(AURenderCallback proc, void* refCon);
  OSStatus SetMaxFrames(UInt32 frames);
  AudioTimeStamp NextTimeStamp(UInt32 frames);  // advances sampleTime
  CFPropertyListRef SaveState();                // the caller releases it; null on failure
  OSStatus RestoreState(CFPropertyListRef state);

  Float64 sampleTime = 0;

 private:
  // One request through this instance's door, with the call's own argument types.
  template <typename... Args>
  OSStatus Request(SInt16 selector, Args... args) {
    if (door_ == Door::Factory) {
      using Method = OSStatus (*)(void*, Args...);
      const auto method = reinterpret_cast<Method>(Lookup(selector));
      return method != nullptr ? method(record_.plugIn, args...) : OSStatus{badComponentSelector};
    }
    const long slots[] = {0, Slot(args)...};
    return CallSlots(selector, slots + 1, sizeof...(Args), false);
  }
  template <typename T>
  static long Slot(T value) {
    long slot = 0;
    if constexpr (std::is_pointer_v<T>) {
      slot = reinterpret_cast<long>(value);
    } else {
      static_assert(sizeof(T) <= sizeof(long));
      std::memcpy(&slot, &value, sizeof value);  // a scalar sits at the start of its slot
    }
    return slot;
  }
  // Builds the request record on the stack, so that a render makes no heap call.
  OSStatus CallSlots(SInt16 what, const long* arguments, std::size_t count, bool audioThread);

  Door door_;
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
  void Prepare(UInt32 frames);                       // points the list at this object's memory
  void PrepareNull(UInt32 frames);                   // null pointers: the unit hands its own back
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
