// The Component Manager pieces an Audio Unit v2 bundle meets: the request record
// handed to its entry, component and instance records, and instance storage.
// Here the host side (the Component Manager) is whoever fills these records; the
// records are plain so that the plug-in and a test host agree on them.
#pragma once

#include <cstddef>

#include "MacTypes.h"

typedef SInt32 ComponentResult;

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
};
static_assert(sizeof(ComponentDescription) == 20);

// One request. params[0] is the instance; on 64-bit the request's argument i is in
// params[i + 1], one slot each, 32-bit scalars in the slot's first four bytes.
struct ComponentParameters {
  UInt8 flags;
  UInt8 paramSize;  // bytes of arguments
  SInt16 what;      // the selector; negative for the Component Manager's own
#if defined(__LP64__)
  UInt32 padding;
#endif
  long params[1];
};
#if defined(__LP64__)
static_assert(offsetof(ComponentParameters, params) == 8);
#else
static_assert(offsetof(ComponentParameters, params) == 4);
#endif

typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* cp,
                                                   Handle componentStorage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

// A registered component: its description and its entry.
struct ComponentRecord {
  ComponentDescription description;
  ComponentRoutineUPP entry;
};

struct AudioComponentPlugInInterface;

// An open instance. It starts with its component, so an instance converts to a
// Component wherever the Component Manager accepts one. An instance made through an
// AudioComponent factory has no entry and no storage: its requests go to the
// interface the factory returned.
struct ComponentInstanceRecord {
  ComponentRecord component;
  Handle storage;
  AudioComponentPlugInInterface* plugIn;
};

typedef ComponentRecord* Component;
typedef ComponentInstanceRecord* ComponentInstance;

enum : SInt16 {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentCanDoSelect = -3,
  kComponentVersionSelect = -4,
  kComponentRegisterSelect = -5,
  kComponentTargetSelect = -6,
  kComponentUnregisterSelect = -7,
  kComponentGetMPWorkFunctionSelect = -8,
  kComponentExecuteWiredActionSelect = -9,
  kComponentGetPublicResourceSelect = -10,
};

enum : ComponentResult {
  badComponentInstance = static_cast<ComponentResult>(0x80008001u),
  badComponentSelector = static_cast<ComponentResult>(0x80008002u),
};

extern "C" {
Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance);
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage);
// Accepts a component or an instance converted to one; the name, info and icon
// handles are not filled.
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);
// Sends a request to an open instance through its component's entry (Component
// Manager instances only).
ComponentResult CallComponentDispatch(ComponentInstance instance, ComponentParameters* params);
}  // extern "C"
