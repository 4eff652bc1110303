// The C maths library as macOS's libSystem declares it: Darwin's classification
// numbers (they differ from glibc's) and the functions libc++'s <cmath> refers to.
// The engine may call only the exactly rounded ones; the build's import list
// (platform/macos/imports) enforces that for the shipped bundles.
#ifndef MB2_DARWIN_MATH_H
#define MB2_DARWIN_MATH_H

#include "_mb2_darwin.h"

// Darwin's classes start at 1, so a classification result is compared with these names and not
// tested for being nonzero.
#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5
#define FP_SUPERNORMAL 6

// Builtins make these constant expressions, usable in static initialisers without a library call.
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
// Spelled as a subtraction because 2147483648 does not fit in an int. Both names have the same
// value, so ilogb's result cannot tell zero from NaN; test the argument instead.
#define FP_ILOGB0 (-2147483647 - 1)
#define FP_ILOGBNAN (-2147483647 - 1)
#define MATH_ERRNO 1
#define MATH_ERREXCEPT 2
// Errors show up in the floating-point exception flags alone, so checking errno after a call such
// as sqrt(-1.0) finds nothing.
#define math_errhandling MATH_ERREXCEPT

typedef float float_t;
typedef double double_t;

MB2_BEGIN_C
// Each function in its double, float and long double forms.
#define MB2_MATH1(name) \
  double name(double);  \
  float name##f(float); \
  long double name##l(long double)
#define MB2_MATH2(name)        \
  double name(double, double); \
  float name##f(float, float); \
  long double name##l(long double, long double)
MB2_MATH1(acos);
// Pasting gives asin, asinf and asinl. The macro body leaves off the last semicolon, so each use
// must supply it.
MB2_MATH1(asin);
MB2_MATH1(atan);
MB2_MATH1(cos);
MB2_MATH1(sin);
MB2_MATH1(tan);
MB2_MATH1(acosh);
MB2_MATH1(asinh);
MB2_MATH1(atanh);
MB2_MATH1(cosh);
MB2_MATH1(sinh);
MB2_MATH1(tanh);
MB2_MATH1(exp);
MB2_MATH1(exp2);
MB2_MATH1(expm1);
MB2_MATH1(log);
MB2_MATH1(log10);
MB2_MATH1(log2);
MB2_MATH1(log1p);
MB2_MATH1(logb);
MB2_MATH1(fabs);
MB2_MATH1(cbrt);
MB2_MATH1(sqrt);
MB2_MATH1(erf);
MB2_MATH1(erfc);
MB2_MATH1(lgamma);
MB2_MATH1(tgamma);
MB2_MATH1(ceil);
MB2_MATH1(floor);
MB2_MATH1(nearbyint);
MB2_MATH1(rint);
MB2_MATH1(round);
MB2_MATH1(trunc);
MB2_MATH2(atan2);
MB2_MATH2(hypot);
MB2_MATH2(pow);
MB2_MATH2(fmod);
// The quotient goes to the nearest integer here but is cut in fmod: remainder(5, 3) is -1 while
// fmod(5, 3) is 2.
MB2_MATH2(remainder);
MB2_MATH2(copysign);
MB2_MATH2(nextafter);
MB2_MATH2(fdim);
MB2_MATH2(fmax);
MB2_MATH2(fmin);
#undef MB2_MATH1
#undef MB2_MATH2
// The fraction's magnitude lies in [0.5, 1): 8.0 gives 0.5 and stores 4, which ldexp(0.5, 4) turns
// back into 8.0.
double frexp(double, int*);
float frexpf(float, int*);
long double frexpl(long double, int*);
double ldexp(double, int);
float ldexpf(float, int);
long double ldexpl(long double, int);
double scalbn(double, int);
float scalbnf(float, int);
long double scalbnl(long double, int);
double scalbln(double, long);
float scalblnf(float, long);
long double scalblnl(long double, long);
int ilogb(double);
int ilogbf(float);
int ilogbl(long double);
long lrint(double);
long lrintf(float);
long lrintl(long double);
long long llrint(double);
long long llrintf(float);
long long llrintl(long double);
// Halves go away from zero whatever the rounding mode, unlike lrint: in the default mode 2.5 gives
// 3 here and 2 there.
long lround(double);
long lroundf(float);
long lroundl(long double);
long long llround(double);
long long llroundf(float);
long long llroundl(long double);
double modf(double, double*);
float modff(float, float*);
long double modfl(long double, long double*);
double remquo(double, double, int*);
float remquof(float, float, int*);
long double remquol(long double, long double, int*);
// Rounds once, after the addition, so swapping it with x * y + z can change the last bit.
double fma(double, double, double);
float fmaf(float, float, float);
long double fmal(long double, long double, long double);
double nan(const char*);
float nanf(const char*);
long double nanl(const char*);
// The second argument is long double in all three forms, which is why MB2_MATH2 cannot declare
// them.
double nexttoward(double, long double);
float nexttowardf(float, long double);
long double nexttowardl(long double, long double);
MB2_END_C

#endif
