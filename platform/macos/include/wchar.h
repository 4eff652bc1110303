// Only mbstate_t: macOS's is a 128-byte union. Wide characters are off in our
// libc++ configuration.
#ifndef MB2_DARWIN_WCHAR_H
#define MB2_DARWIN_WCHAR_H

#include "_mb2_darwin.h"

typedef union {
  char __mbstate8[128];
  long long _mbstateL;
} mbstate_t;
typedef int wint_t;

#endif
