// The part of macOS's libSystem (C library, maths library, C++ runtime support) a
// bundle may import, bound to this process's implementations, with shims where a
// name or a convention is Darwin's own.
#pragma once

#include <string_view>

#include "MachOLoader.h"

namespace mb2::test::macho {

// By Mach-O name ("_malloc"). The one variadic function, snprintf, is glibc's on
// x86-64 and a shim on arm64, where Apple passes variadic arguments on the stack
// (see docs/testing.md).
const ImportTable& libSystemImports();

// What the table binds ___cxa_atexit to: terminators registered by an image run
// when the MachOImage that holds it is destroyed.
int cxaAtexit(void (*function)(void*), void* argument, void* dso);

// The C++ runtime's names (operator new and delete aside, which the table has):
// ___cxa_*, the personality routine, _Unwind_Resume, typeinfo and vtables of the
// standard exception classes, looked up in this process. A resolver for LoadOptions.
// An exception thrown inside an image cannot unwind through it here (this process's
// unwinder does not read Mach-O unwind information): it ends the test.
const void* cxxRuntimeSymbol(std::string_view machOName);

// Every table merged; a later table's entry wins.
ImportTable mergeImports(std::initializer_list<const ImportTable*> tables);

}  // namespace mb2::test::macho
