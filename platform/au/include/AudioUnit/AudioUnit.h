// Umbrella header of the Audio Unit v2 API stand-in.
#pragma once

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/AudioUnitProperties.h>
