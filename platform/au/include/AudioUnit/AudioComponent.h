// The AudioComponent plug-in interface through which macOS 10.7 and later load an
// Audio Unit: the bundle's Info.plist names a factory function, the factory makes
// one interface per instance, and the host finds each Audio Unit call by selector.
#pragma once

#include <CoreServices/CoreServices.h>

typedef ComponentDescription AudioComponentDescription;
static_assert(sizeof(AudioComponentDescription) == 20);

// The stand-in's component and instance records serve both ways in.
typedef Component AudioComponent;
typedef ComponentInstance AudioComponentInstance;

// Every method takes the interface pointer first; the rest of its arguments are
// those of the matching AudioUnit... call.
typedef OSStatus (*AudioComponentMethod)(void* self, ...);

struct AudioComponentPlugInInterface {
  OSStatus (*Open)(void* self, AudioComponentInstance mInstance);
  OSStatus (*Close)(void* self);
  AudioComponentMethod (*Lookup)(SInt16 selector);
  void* reserved;  // NULL
};
static_assert(sizeof(AudioComponentPlugInInterface) == 4 * sizeof(void*));

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* inDesc);

extern "C" {
// What the unit asks about itself when it was made through a factory.
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance);
OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc);
}  // extern "C"
