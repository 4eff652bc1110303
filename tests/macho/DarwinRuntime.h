// The part of macOS's libSystem (C library, maths library, C++ runtime support) a
// bundle may import, bound to this process's implementations, with shims where a
// name or a convention is Darwin's own.
#pragma once

#include "MachOLoader.h"

namespace mb2::test::macho {

// By Mach-O name ("_malloc"). Variadic functions are left out: on arm64 Apple
// passes variadic arguments on the stack, so glibc's printf family would read the
// wrong registers (see docs/testing.md).
const ImportTable& libSystemImports();

// What the table binds ___cxa_atexit to: terminators registered by an image run
// when the MachOImage that holds it is destroyed.
int cxaAtexit(void (*function)(void*), void* argument, void* dso);

// Every table merged; a later table's entry wins.
ImportTable mergeImports(std::initializer_list<const ImportTable*> tables);

}  // namespace mb2::test::macho
