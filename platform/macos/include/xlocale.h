// The locale-taking conversions of macOS's libSystem; a null locale is the C locale.
#ifndef MB2_DARWIN_XLOCALE_H
#define MB2_DARWIN_XLOCALE_H

#include "_mb2_darwin.h"

MB2_BEGIN_C
typedef struct _xlocale* locale_t;
double strtod_l(const char*, char**, locale_t);
MB2_END_C

#endif
