/*
 * Gives a Mach-O image running in this Linux process the C library, maths and C++ runtime calls it
 * imports from libSystem and libc++abi. makeLibSystem pairs each Mach-O name with an address:
 * glibc's own function where name and calling shape agree, a small shim where Darwin's differ.
 * libSystemImports builds that table at its first call and hands out the same one afterwards, and
 * mergeImports joins it with other tables. C++ runtime names can also be looked up one by one with
 * cxxRuntimeSymbol, which asks the running process. The shims share this process's heap, errno and
 * rand state with the host code.
 */
#include "DarwinRuntime.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <locale.h>
#include <pthread.h>

#include <bit>
#include <cstdarg>
#include <new>
#include <string>
#include <string_view>

namespace mb2::test::macho {

namespace {

// Darwin names and conventions with no glibc function of the same name and shape.
struct SinCos {
  // The sine stays first: the image picks the two results by position, so swapping the fields
  // would swap them silently.
  double sine, cosine;
};
struct SinCosF {
  float sine, cosine;
};
// Returned in two floating registers both on Apple's and on this ABI.
SinCos sincosStret(double x) { return {std::sin(x), std::cos(x)}; }
// The float argument selects the float overloads of std::sin and std::cos, so the results are
// single precision throughout, not rounded doubles.
SinCosF sincosfStret(float x) { return {std::sin(x), std::cos(x)}; }
double exp10Darwin(double x) { return std::pow(10.0, x); }

void bzeroDarwin(void* p, std::size_t n) { std::memset(p, 0, n); }
// Repeats the 16 pattern bytes over n bytes, and n need not be a multiple of 16: for n = 20 the
// last four bytes are pattern bytes 0 to 3. Going byte by byte asks no alignment of either
// pointer.
void memsetPattern16(void* p, const void* pattern, std::size_t n) {
  auto* out = static_cast<unsigned char*>(p);
  const auto* in = static_cast<const unsigned char*>(pattern);
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i % 16];
}
// Darwin's errno macro dereferences what __error() returns, so the image reads and writes the
// calling thread's own errno here.
int* errorDarwin() { return &errno; }

// The canary the image's stack protector compares with.
std::uintptr_t stackGuard = 0x5A17C0DEu;
// Must not return: the caller's frame has been overwritten, its return address perhaps included.
// Stopping here keeps the failure near its cause.
[[noreturn]] void stackCheckFail() {
  std::fputs("Mach-O image: stack smashing detected\n", stderr);
  std::abort();
}
// A call through a lazy pointer that was left unbound would end here, with a message in place of a
// jump to a stray address.
[[noreturn]] void stubBinder() {
  std::fputs("Mach-O image: lazy binding called, but every import is bound at load\n", stderr);
  std::abort();
}
[[noreturn]] void pureVirtual() {
  std::fputs("Mach-O image: pure virtual function called\n", stderr);
  std::abort();
}

// Darwin's strtod_l, whose null locale is the C locale.
double strtodL(const char* text, char** end, void*) {
  // Made once, at the first call, and kept for the life of the process. The caller's locale
  // argument is ignored, so the decimal point is '.' whatever setlocale has chosen.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text, end, c);
}

// Darwin's pthread_mutex_t: a signature word, then 56 opaque bytes, which here hold
// glibc's mutex (40 bytes on x86-64, 48 on arm64). PTHREAD_MUTEX_INITIALIZER on a
// Mac is the signature 0x32AAABA7 and zeros, and zeros are glibc's initializer too.
static_assert(sizeof(pthread_mutex_t) <= 56);
// Skipping 8 bytes steps over the signature and keeps the 8-byte alignment glibc's mutex needs. A
// statically initialised mutex can therefore go straight to mutexLock without mutexInit: glibc
// sees just the zeros.
pthread_mutex_t* glibcMutex(void* darwin) {
  return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(darwin) + 8);
}
// The attributes are not read; glibc gets null and makes a default mutex.
int mutexInit(void* m, const void*) {
  // Clears the whole Darwin object, 8 + 56 bytes, so this has to come before the signature is
  // written.
  std::memset(m, 0, 64);
  *static_cast<long*>(m) = 0x32AAABA7;
  return pthread_mutex_init(glibcMutex(m), nullptr);
}
int mutexDestroy(void* m) { return pthread_mutex_destroy(glibcMutex(m)); }
int mutexLock(void* m) { return pthread_mutex_lock(glibcMutex(m)); }
int mutexTryLock(void* m) { return pthread_mutex_trylock(glibcMutex(m)); }
int mutexUnlock(void* m) { return pthread_mutex_unlock(glibcMutex(m)); }

#if defined(__aarch64__)
// snprintf as an Apple arm64 caller calls it: the three fixed arguments in x0-x2 and
// every variadic one on the stack in an 8-byte slot. Named x3-x7 take the unused
// registers, so that the slots are this function's own stack arguments; each
// conversion is then formatted by glibc with its slot read as the right type.
std::size_t formatSlot(char* out, std::size_t room, const std::string& directive, char conversion,
                       std::string_view length, std::uint64_t slot) {
  // The directive holds exactly one conversion with any '*' already replaced by digits, so glibc
  // takes exactly one argument, whose type the switch must match. The result is the length the
  // text wants, which can exceed room, as with snprintf.
  const char* f = directive.c_str();
  int n = 0;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
      // Without a length, or with h or hh, the argument was passed as an int, so the slot's low 32
      // bits count; glibc narrows further for h and hh. The other lengths accepted (l, ll, q, j,
      // z, t) are 64 bits wide here.
      n = length.empty() || length == "h" || length == "hh"
              ? std::snprintf(out, room, f, static_cast<int>(slot))
              : std::snprintf(out, room, f, static_cast<long long>(slot));
      break;
    case 's':
    case 'p':
      n = std::snprintf(out, room, f, reinterpret_cast<void*>(slot));
      break;
    default:  // f F e E g G a A
      // The slot carries the double's raw bits, so they are reinterpreted; a numeric conversion
      // from the integer would give a different value.
      n = std::snprintf(out, room, f, std::bit_cast<double>(slot));
      break;
  }
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Walks the format, copying plain text and rebuilding each conversion as a directive of its own
// for formatSlot. For "%-8.*f" with slots 3 and 1.5, the directive becomes "%-8.3f" and the piece
// "1.500" followed by three spaces.
int snprintfApple(char* buffer, std::size_t size, const char* format, long, long, long, long,
                  long x7, ...) {
  va_list slots;
  va_start(slots, x7);  // past every register: each va_arg is a stack slot
  std::string out;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    // One conversion: flags, width, precision (each '*' takes a slot), length.
    std::string directive = "%";
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) directive.push_back(*q++);
    // Part 0 reads the width and part 1 the precision, which needs its '.' first. A '.' with no
    // digits is kept as it is, and means precision 0.
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*q != '.') break;
        directive.push_back(*q++);
      }
      if (*q == '*') {
        // An int fills just the low half of its slot, hence the cast. A negative width comes out
        // as "-5", which reads as the '-' flag and width 5, as C defines it.
        directive += std::to_string(static_cast<int>(va_arg(slots, long)));
        ++q;
      }
      while (*q >= '0' && *q <= '9') directive.push_back(*q++);
    }
    const char* lengthStart = q;
    while (*q != '\0' && std::strchr("hlqjzt", *q) != nullptr) ++q;
    const std::string_view length(lengthStart, static_cast<std::size_t>(q - lengthStart));
    directive.append(lengthStart, q);
    // The end of the string is tested separately because strchr also finds the terminating zero.
    // Anything outside the list, %n included, aborts: guessing its slot would shift the arguments
    // after it.
    if (*q == '\0' || std::strchr("diuoxXcspfFeEgGaA", *q) == nullptr) {
      std::fputs("Mach-O image: snprintf conversion not supported here\n", stderr);
      std::abort();
    }
    const char conversion = *q++;
    directive.push_back(conversion);
    // Taken after the '*' slots, since C passes width and precision before the value they apply
    // to.
    const auto slot = static_cast<std::uint64_t>(va_arg(slots, long));
    char piece[512];
    const std::size_t n = formatSlot(piece, sizeof piece, directive, conversion, length, slot);
    // n is the wanted length and may be larger than piece, so the copy stops at the 511 characters
    // that can be there.
    out.append(piece, std::min(n, sizeof piece - 1));
    p = q;
  }
  va_end(slots);
  // With size 0 nothing is written, so buffer may be null.
  if (size != 0) {
    const std::size_t copied = std::min(out.size(), size - 1);
    std::memcpy(buffer, out.data(), copied);
    buffer[copied] = '\0';
  }
  // The full length, not the copied one: "hello" into a buffer of 4 stores "hel" and returns 5,
  // which tells the caller it was cut.
  return static_cast<int>(out.size());
}
#endif

int cxaAtexitEntry(void (*function)(void*), void* argument, void* dso) {
  return cxaAtexit(function, argument, dso);
}

// operator new and delete by their Itanium names, as they are in libc++abi.
void* newScalar(std::size_t n) { return ::operator new(n); }
// Each wrapper fixes one signature, because fn cannot deduce a type from the overloaded operator's
// name.
void* newArray(std::size_t n) { return ::operator new[](n); }
// Reports failure by returning null, and the image tests for that; the forms without nothrow throw
// std::bad_alloc instead.
void* newScalarNothrow(std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new(n, t);
}
void* newArrayNothrow(std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new[](n, t);
}
void* newAligned(std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* newArrayAligned(std::size_t n, std::align_val_t a) { return ::operator new[](n, a); }
// These go to the same allocator as the new wrappers above, so both sides of a new/delete pair
// must stay bound here; replacing one alone would free memory the other allocator does not know.
void deleteScalar(void* p) noexcept { ::operator delete(p); }
void deleteArray(void* p) noexcept { ::operator delete[](p); }
void deleteSized(void* p, std::size_t n) noexcept { ::operator delete(p, n); }
void deleteArraySized(void* p, std::size_t n) noexcept { ::operator delete[](p, n); }
void deleteAligned(void* p, std::align_val_t a) noexcept { ::operator delete(p, a); }
void deleteArrayAligned(void* p, std::align_val_t a) noexcept { ::operator delete[](p, a); }
void deleteSizedAligned(void* p, std::size_t n, std::align_val_t a) noexcept {
  ::operator delete(p, n, a);
}
void deleteArraySizedAligned(void* p, std::size_t n, std::align_val_t a) noexcept {
  ::operator delete[](p, n, a);
}

// libstdc++ defines this constructor inline only; the object's layout (a vtable
// pointer) is the same in both libraries.
void badArrayNewLengthConstruct(void* p) { new (p) std::bad_array_new_length(); }

// Deduces any single function type and drops it, since the table keeps bare addresses. The
// signatures are thus unchecked: a shim with the wrong shape compiles and fails when the image
// calls it.
const void* fn(auto* function) { return reinterpret_cast<const void*>(function); }

// Mach-O puts one more underscore before a C name, so __error is entered as "___error" and malloc
// as "_malloc". Keys must match the image's spelling exactly.
ImportTable makeLibSystem() {
  ImportTable t;
  // C library
  t["_malloc"] = fn(&std::malloc);
  t["_calloc"] = fn(&std::calloc);
  t["_realloc"] = fn(&std::realloc);
  t["_free"] = fn(&std::free);
  t["_posix_memalign"] = fn(&posix_memalign);
  t["_aligned_alloc"] = fn(&std::aligned_alloc);
  t["_memcpy"] = fn(&std::memcpy);
  t["_memmove"] = fn(&std::memmove);
  t["_memset"] = fn(&std::memset);
  t["_memcmp"] = fn(&std::memcmp);
  // The cast picks one of the C++ overloads of memchr; strchr, strrchr and strstr below need the
  // same.
  t["_memchr"] = fn(static_cast<const void* (*)(const void*, int, std::size_t)>(&std::memchr));
  t["_strlen"] = fn(&std::strlen);
  t["_strnlen"] = fn(&strnlen);
  t["_strcmp"] = fn(&std::strcmp);
  t["_strncmp"] = fn(&std::strncmp);
  t["_strcpy"] = fn(&std::strcpy);
  t["_strncpy"] = fn(&std::strncpy);
  t["_strchr"] = fn(static_cast<const char* (*)(const char*, int)>(&std::strchr));
  t["_strrchr"] = fn(static_cast<const char* (*)(const char*, int)>(&std::strrchr));
  t["_strstr"] = fn(static_cast<const char* (*)(const char*, const char*)>(&std::strstr));
  t["_strtod"] = fn(&std::strtod);
  t["_strtol"] = fn(&std::strtol);
  t["_strtoul"] = fn(&std::strtoul);
  t["_strtod_l"] = fn(&strtodL);
  // The generator is this process's own: an srand in the test seeds what the image draws, and each
  // draw on either side advances the other's sequence.
  t["_rand"] = fn(&std::rand);
  t["_srand"] = fn(&std::srand);
  t["_pthread_mutex_init"] = fn(&mutexInit);
  t["_pthread_mutex_destroy"] = fn(&mutexDestroy);
  t["_pthread_mutex_lock"] = fn(&mutexLock);
  t["_pthread_mutex_trylock"] = fn(&mutexTryLock);
  t["_pthread_mutex_unlock"] = fn(&mutexUnlock);
#if defined(__aarch64__)
  t["_snprintf"] = fn(&snprintfApple);
#else
  t["_snprintf"] = fn(&std::snprintf);  // the same variadic convention on x86-64
#endif
  t["_abort"] = fn(&std::abort);
  t["_bzero"] = fn(&bzeroDarwin);
  t["___bzero"] = fn(&bzeroDarwin);
  t["_memset_pattern16"] = fn(&memsetPattern16);
  t["___error"] = fn(&errorDarwin);
  // An imported variable is entered by its address, not its value, as the image loads the canary
  // through it.
  t["___stack_chk_guard"] = &stackGuard;
  t["___stack_chk_fail"] = fn(&stackCheckFail);
  // This name has no leading underscore in Mach-O.
  t["dyld_stub_binder"] = fn(&stubBinder);

  // Maths library: the C functions by their own names, Darwin's extra entries by shims.
  using D1 = double (*)(double);
  using D2 = double (*)(double, double);
  using F1 = float (*)(float);
  using F2 = float (*)(float, float);
  // The pair's type gives &::sin and the others a target, which selects the double version where
  // the headers declare several overloads. The casts further down do this for functions of other
  // shapes.
  const std::pair<const char*, D1> d1[] = {{"_sin", &::sin},
                                           {"_cos", &::cos},
                                           {"_tan", &::tan},
                                           {"_asin", &::asin},
                                           {"_acos", &::acos},
                                           {"_atan", &::atan},
                                           {"_sinh", &::sinh},
                                           {"_cosh", &::cosh},
                                           {"_tanh", &::tanh},
                                           {"_exp", &::exp},
                                           {"_exp2", &::exp2},
                                           {"_expm1", &::expm1},
                                           {"_log", &::log},
                                           {"_log2", &::log2},
                                           {"_log10", &::log10},
                                           {"_log1p", &::log1p},
                                           {"_sqrt", &::sqrt},
                                           {"_cbrt", &::cbrt},
                                           {"_floor", &::floor},
                                           {"_ceil", &::ceil},
                                           {"_round", &::round},
                                           {"_trunc", &::trunc},
                                           {"_rint", &::rint},
                                           {"_fabs", &::fabs},
                                           {"_nearbyint", &::nearbyint}};
  for (const auto& [name, f] : d1) t[name] = fn(f);
  const std::pair<const char*, D2> d2[] = {
      {"_pow", &::pow},           {"_atan2", &::atan2},        {"_fmod", &::fmod},
      {"_hypot", &::hypot},       {"_fmin", &::fmin},          {"_fmax", &::fmax},
      {"_copysign", &::copysign}, {"_remainder", &::remainder}};
  for (const auto& [name, f] : d2) t[name] = fn(f);
  const std::pair<const char*, F1> f1[] = {
      {"_sinf", &::sinf},     {"_cosf", &::cosf},     {"_tanf", &::tanf},     {"_tanhf", &::tanhf},
      {"_expf", &::expf},     {"_exp2f", &::exp2f},   {"_logf", &::logf},     {"_log2f", &::log2f},
      {"_log10f", &::log10f}, {"_sqrtf", &::sqrtf},   {"_floorf", &::floorf}, {"_ceilf", &::ceilf},
      {"_roundf", &::roundf}, {"_truncf", &::truncf}, {"_fabsf", &::fabsf},   {"_rintf", &::rintf}};
  for (const auto& [name, f] : f1) t[name] = fn(f);
  const std::pair<const char*, F2> f2[] = {{"_powf", &::powf},   {"_atan2f", &::atan2f},
                                           {"_fmodf", &::fmodf}, {"_fminf", &::fminf},
                                           {"_fmaxf", &::fmaxf}, {"_copysignf", &::copysignf}};
  for (const auto& [name, f] : f2) t[name] = fn(f);
  t["_nextafter"] = fn(static_cast<double (*)(double, double)>(&::nextafter));
  t["_nextafterf"] = fn(static_cast<float (*)(float, float)>(&::nextafterf));
  t["_frexp"] = fn(static_cast<double (*)(double, int*)>(&::frexp));
  t["_ldexp"] = fn(static_cast<double (*)(double, int)>(&::ldexp));
  t["_scalbn"] = fn(static_cast<double (*)(double, int)>(&::scalbn));
  t["_modf"] = fn(static_cast<double (*)(double, double*)>(&::modf));
  t["_frexpf"] = fn(static_cast<float (*)(float, int*)>(&::frexpf));
  t["_ldexpf"] = fn(static_cast<float (*)(float, int)>(&::ldexpf));
  t["_lround"] = fn(static_cast<long (*)(double)>(&::lround));
  t["_llround"] = fn(static_cast<long long (*)(double)>(&::llround));
  t["_lrint"] = fn(static_cast<long (*)(double)>(&::lrint));
  t["___sincos_stret"] = fn(&sincosStret);
  t["___sincosf_stret"] = fn(&sincosfStret);
  t["___exp10"] = fn(&exp10Darwin);
#if defined(__x86_64__)
  // x86-64 macOS's long double is the x87 80-bit format, as here; on arm64 macOS
  // it is double, and the l functions would need double shims.
  t["_sinl"] = fn(static_cast<long double (*)(long double)>(&::sinl));
  t["_cosl"] = fn(static_cast<long double (*)(long double)>(&::cosl));
  t["_sqrtl"] = fn(static_cast<long double (*)(long double)>(&::sqrtl));
  t["_floorl"] = fn(static_cast<long double (*)(long double)>(&::floorl));
  t["_ldexpl"] = fn(static_cast<long double (*)(long double, int)>(&::ldexpl));
  t["_frexpl"] = fn(static_cast<long double (*)(long double, int*)>(&::frexpl));
#endif

  // C++ runtime support (libc++abi).
  t["__Znwm"] = fn(&newScalar);
  // In these names nw and na are new and new[], dl and da are delete and delete[], and m is an
  // unsigned long, the type of size_t on both systems. A name bound to the wrong wrapper would
  // misread its arguments.
  t["__Znam"] = fn(&newArray);
  t["__ZnwmRKSt9nothrow_t"] = fn(&newScalarNothrow);
  t["__ZnamRKSt9nothrow_t"] = fn(&newArrayNothrow);
  t["__ZnwmSt11align_val_t"] = fn(&newAligned);
  t["__ZnamSt11align_val_t"] = fn(&newArrayAligned);
  t["__ZdlPv"] = fn(&deleteScalar);
  t["__ZdaPv"] = fn(&deleteArray);
  t["__ZdlPvm"] = fn(&deleteSized);
  t["__ZdaPvm"] = fn(&deleteArraySized);
  t["__ZdlPvSt11align_val_t"] = fn(&deleteAligned);
  t["__ZdaPvSt11align_val_t"] = fn(&deleteArrayAligned);
  t["__ZdlPvmSt11align_val_t"] = fn(&deleteSizedAligned);
  t["__ZdaPvmSt11align_val_t"] = fn(&deleteArraySizedAligned);
  t["___cxa_atexit"] = fn(&cxaAtexitEntry);
  // The image's function-local statics are initialised once across threads through these. The
  // abort entry reopens the guard when an initializer throws, so the next caller tries again.
  t["___cxa_guard_acquire"] = fn(&__cxxabiv1::__cxa_guard_acquire);
  t["___cxa_guard_release"] = fn(&__cxxabiv1::__cxa_guard_release);
  t["___cxa_guard_abort"] = fn(&__cxxabiv1::__cxa_guard_abort);
  t["___cxa_pure_virtual"] = fn(&pureVirtual);
  // A constructor receives the object's address as its first argument, so a plain function taking
  // a pointer can stand in for it.
  t["__ZNSt20bad_array_new_lengthC1Ev"] = fn(&badArrayNewLengthConstruct);
  return t;
}

}  // namespace

// Returns null for a name outside the C++ runtime, and also when no loaded library exports it.
// "___cxa_throw" is looked up as "__cxa_throw", while "_malloc" gives null at once.
const void* cxxRuntimeSymbol(std::string_view machOName) {
  // The Itanium C++ ABI's runtime and the standard library's exception classes have
  // the same names in libc++abi as in this process's libstdc++ (std::, not std::__1).
  const bool cxx = machOName.starts_with("__Z") || machOName.starts_with("___cxa_") ||
                   machOName == "___gxx_personality_v0" || machOName == "__Unwind_Resume";
  // Names in std::__1 belong to libc++, whose classes are laid out differently from libstdc++'s,
  // so they are refused before any lookup.
  if (!cxx || machOName.starts_with("__ZNSt3__1")) return nullptr;
  // Drops Mach-O's extra underscore. The copy also supplies the terminating zero that dlsym needs
  // and a string_view does not promise.
  const std::string name(machOName.substr(1));
  return dlsym(RTLD_DEFAULT, name.c_str());
}

const ImportTable& libSystemImports() {
  static const ImportTable table = makeLibSystem();
  return table;
}

// Later tables win: a name found in two of them keeps the address from the last. The pointers must
// not be null, and the result is a copy independent of the tables given.
ImportTable mergeImports(std::initializer_list<const ImportTable*> tables) {
  ImportTable merged;
  for (const ImportTable* table : tables)
    for (const auto& [name, address] : *table) merged[name] = address;
  return merged;
}

}  // namespace mb2::test::macho
