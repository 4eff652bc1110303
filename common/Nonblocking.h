// Marks a function that must never allocate, lock or block: the processing entry
// points. Under clang's RealtimeSanitizer (-fsanitize=realtime) any such call made
// while one of them runs, however deep, stops the process with a report; other
// compilers ignore the mark. Place it after the parameter list (and after
// noexcept), before override: void f() noexcept MB2_NONBLOCKING;
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define MB2_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef MB2_NONBLOCKING
#define MB2_NONBLOCKING
#endif
