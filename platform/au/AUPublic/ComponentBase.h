// The root of every component object, the component-open lock both ways of opening
// an instance take, and the entry template that turns Component Manager requests
// into calls on the object.
#pragma once

#include <AudioUnit/AudioUnit.h>
#include <pthread.h>

#include <cstring>
#include <new>
#include <type_traits>

class ComponentBase {
 public:
  // Which way the instance came in: through the Component Manager entry, or through
  // the AudioComponent factory's Open.
  enum class InstanceType { ComponentMgr, AudioComponentPlugIn };

  explicit ComponentBase(ComponentInstance inInstance);
  virtual ~ComponentBase();
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;

  // Second construction step, run by the entry before the object is stored.
  virtual void PostConstructor();
  // Run by the close request before the object is deleted.
  virtual void PreDestructor();
  // The answer to the component version request.
  virtual OSStatus Version();

  // The requests every component answers: close, can-do and version.
  static OSStatus ComponentEntryDispatch(ComponentParameters* params, ComponentBase* inThis);

  ComponentDescription GetComponentDescription() const;
  bool IsCMgrObject() const { return mInstanceType == InstanceType::ComponentMgr; }

  // Set under the open lock by the way in that is about to construct an object.
  static InstanceType sNewInstanceType;

 protected:
  ComponentInstance mComponentInstance;

 private:
  InstanceType mInstanceType;
};

// Serialises the opening of instances across the whole process.
class ComponentInitLocker {
 public:
  ComponentInitLocker() { pthread_mutex_lock(&sComponentOpenMutex); }
  ~ComponentInitLocker() { pthread_mutex_unlock(&sComponentOpenMutex); }
  ComponentInitLocker(const ComponentInitLocker&) = delete;
  ComponentInitLocker& operator=(const ComponentInitLocker&) = delete;

  static pthread_mutex_t sComponentOpenMutex;
};

// The selector a can-do request asks about: after the instance on 64-bit, alone
// on 32-bit.
inline SInt16 GetSelectorForCanDo(const ComponentParameters* params) {
#if defined(__LP64__)
  return static_cast<SInt16>(params->params[1]);
#else
  return static_cast<SInt16>(params->params[0]);
#endif
}

// Runs a request and turns whatever it throws into the status a host gets.
template <typename Request>
OSStatus CatchComponentExceptions(Request&& request) noexcept {
  try {
    return request();
  } catch (const std::bad_alloc&) {
    return kAudio_MemFullError;
  } catch (OSStatus err) {
    return err;
  } catch (OSErr err) {
    return err;  // sign-extended
  } catch (...) {
    return -1;
  }
}

// Creates a unit object and runs its second construction step; the caller holds
// the open lock. A throwing constructor frees its own storage.
template <class Class>
Class* ConstructComponent(ComponentInstance instance, ComponentBase::InstanceType type) {
  ComponentBase::sNewInstanceType = type;
  Class* created = new Class(instance);
  try {
    created->PostConstructor();
  } catch (...) {
    delete created;
    throw;
  }
  return created;
}

// Reads argument i of a request (0-based, after the instance slot).
template <typename T>
inline T ComponentArgument(const ComponentParameters* params, int i) {
  static_assert(sizeof(long) == sizeof(void*), "one pointer-sized slot per argument");
  const long& slot = params->params[i + 1];
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else {
    static_assert(sizeof(T) <= sizeof(long));
    T value;
    std::memcpy(&value, &slot, sizeof(T));  // a scalar sits at the start of its slot
    return value;
  }
}

// The factory dispatch of a component class: the open request creates the object
// under the open lock, every other request goes to the class's dispatcher, and
// every exception becomes the returned status.
template <class Class>
class ComponentEntryPoint {
 public:
  static OSStatus Dispatch(ComponentParameters* params, Class* obj) {
    return CatchComponentExceptions([&]() -> OSStatus {
      if (params->what == kComponentOpenSelect) {
        ComponentInitLocker lock;
        auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
        Class* created =
            ConstructComponent<Class>(instance, ComponentBase::InstanceType::ComponentMgr);
        SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(created));
        return noErr;
      }
      return Class::ComponentEntryDispatch(params, obj);
    });
  }
};

// Defines the component's exported entry, ClassEntry, on the factory dispatch.
#define COMPONENT_ENTRY(Class)                                                \
  extern "C" __attribute__((visibility("default")))                           \
  OSStatus Class##Entry(ComponentParameters* params, Class* obj);             \
  extern "C" OSStatus Class##Entry(ComponentParameters* params, Class* obj) { \
    return ComponentEntryPoint<Class>::Dispatch(params, obj);                 \
  }
