// CoreFoundation, the Component Manager (CoreServices) and AudioToolbox as a macOS
// Audio Unit imports them, bound to the repository's Linux stand-ins
// (platform/au), which behave as Apple documents these calls. Constant strings
// that clang lays out for CFSTR in the image ({isa, flags 0x7c8, bytes, length},
// isa bound to ___CFConstantStringClassReference) are accepted wherever a
// CFStringRef or CFTypeRef is.
#pragma once

#include "MachOLoader.h"

namespace mb2::test::macho {

const ImportTable& coreFoundationImports();
const ImportTable& audioToolboxImports();  // AudioToolbox and the Component Manager

// libSystem, CoreFoundation, CoreServices and AudioToolbox together.
const ImportTable& appleImports();

// Whether `cf` is a constant string laid out by clang in a loaded image.
bool isImageConstantString(const void* cf);

}  // namespace mb2::test::macho
