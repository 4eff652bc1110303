// What every fast block processor shares: lane types and operations, the block's
// constants, the extended polynomial, the dither, the guard, the noise and the
// recovery from non-finite results. Included by FastBlockProcessors.h, inside each
// instruction set path's own anonymous namespace.
//
// Expects: MB2_MAX_WIDTH (2, 4 or 8), the widest lane type the includer builds.

typedef double Vec2 __attribute__((vector_size(16)));
typedef long long Mask2 __attribute__((vector_size(16)));
#if MB2_MAX_WIDTH >= 4
typedef double Vec4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));
#endif
#if MB2_MAX_WIDTH >= 8
typedef double Vec8 __attribute__((vector_size(64)));
typedef long long Mask8 __attribute__((vector_size(64)));
#endif

constexpr int kChunkFrames = 512;
constexpr std::uint64_t kAbsMask = 0x7fffffffffffffffull;

constexpr double kHalfPiValue = 1.5707963267948966;
constexpr double kSine[10] = {
    0.16666666666666666,    0.008333333333333333,   0.0001984126984126984, 2.7557319223985893e-6,
    2.505210838544172e-8,   1.6059043836821613e-10, 7.647163731819816e-13, 2.8114572543455206e-15,
    8.22063524662433e-18,   1.957294106339126e-20};
constexpr double kDitherCentreValue = 2147483647.0;
constexpr double kDitherScaleValue = 3.553e-44;
constexpr long double kDitherScaleExtendedValue = 3.553e-44L;

// Lane operations for each width. max and min keep the C library's rule for the
// one operand that can be NaN (the first): fmax(NaN, c) and fmin(NaN, c) are c.
template <int W>
struct Lanes;

template <>
struct Lanes<1> {
  using V = double;
  static V load(const double* p) noexcept { return *p; }
  static void store(double* p, V v) noexcept { *p = v; }
  static V splat(double x) noexcept { return x; }
  static V maxOr(V v, V c) noexcept { return v > c ? v : c; }
  static V minOr(V v, V c) noexcept { return v < c ? v : c; }
  static V abs(V v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= kAbsMask;
    std::memcpy(&v, &bits, sizeof bits);
    return v;
  }
};

// The vector widths share their operations; only the vector and mask types differ.
template <class VecT, class MaskT>
struct VectorLanes {
  using V = VecT;
  using M = MaskT;
  static constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));
  static V load(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
  // Every lane set to x itself: adding x to a zero vector would turn -0.0 into +0.0.
  static V splat(double x) noexcept { return repeat<V>(x, std::make_index_sequence<kWidth>{}); }
  static V select(M m, V a, V b) noexcept { return (V)(((M)a & m) | ((M)b & ~m)); }
  // Two and four lanes on x86: the processor's max and min return their second
  // operand when either is NaN, which is this rule. GCC built the select for them
  // with a round trip through the stack. Eight lanes keep the select, measured no
  // slower, and so does the baseline path where there is no SSE2.
  static V maxOr(V v, V c) noexcept {
#if defined(__SSE2__)
    if constexpr (kWidth == 2) return __builtin_ia32_maxpd(v, c);
    else if constexpr (kWidth == 4) return __builtin_ia32_maxpd256(v, c);
    else
#endif
      return select((M)(v > c), v, c);
  }
  static V minOr(V v, V c) noexcept {
#if defined(__SSE2__)
    if constexpr (kWidth == 2) return __builtin_ia32_minpd(v, c);
    else if constexpr (kWidth == 4) return __builtin_ia32_minpd256(v, c);
    else
#endif
      return select((M)(v < c), v, c);
  }
  static V abs(V v) noexcept {
    const M mask = repeat<M>(static_cast<long long>(kAbsMask), std::make_index_sequence<kWidth>{});
    return (V)((M)v & mask);
  }

 private:
  template <class T, class E, std::size_t... I>
  static T repeat(E x, std::index_sequence<I...>) noexcept {
    return T{(static_cast<void>(I), x)...};
  }
};

template <>
struct Lanes<2> : VectorLanes<Vec2, Mask2> {};

#if MB2_MAX_WIDTH >= 4
template <>
struct Lanes<4> : VectorLanes<Vec4, Mask4> {};
#endif

#if MB2_MAX_WIDTH >= 8
template <>
struct Lanes<8> : VectorLanes<Vec8, Mask8> {};
#endif

// The block's values, each repeated across eight lanes so any width loads it.
struct alignas(64) Constants {
  double coef[kNumStages][8];
  double oneMinus[kNumStages][8];
  double weight[kNumBands][8];
  double gain[8];
};

inline void fillLanes(double (&dst)[8], double v) noexcept {
  for (double& d : dst) d = v;
}

inline void makeConstants(Constants& k, const BlockCoefficients& c) noexcept {
  // Stage j's coefficient is the first one times stageRatio j times, formed by
  // repeated multiplication exactly as the chain forms it.
  double coef = c.firstStageCoeff;
  for (int j = 0; j < kNumStages; ++j) {
    fillLanes(k.coef[j], coef);
    fillLanes(k.oneMinus[j], 1.0 - coef);
    coef = coef * c.stageRatio;
  }
  for (int j = 0; j < kNumBands; ++j) fillLanes(k.weight[j], c.bandWeight[j]);
  fillLanes(k.gain, c.passGain);
}

// The extended-precision polynomial of the Audio Unit kernel for three lanes side
// by side. The x87 unit has no vectors; three chains in straight-line code keep it
// busy, and they fit its eight registers (x2 and the power of each, and one more)
// only when laid out by hand: compiled code spills 80-bit values and juggles the
// register stack. Each running sum goes through memory as a double, which is the
// rounding to double the chain asks for after every term.
alignas(64) constexpr double kSineTable[10] = {
    kSine[0], kSine[1], kSine[2], kSine[3], kSine[4],
    kSine[5], kSine[6], kSine[7], kSine[8], kSine[9]};

inline void sineExtendedTriple(const double* x, double* out) noexcept {
  out[0] = x[0];
  out[1] = x[1];
  out[2] = x[2];
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // Register stack after the set-up: x2c, pc, x2b, pb, x2a, pa. Term k of a chain:
  // p = p * x2 (k > 0), t = coefficient k * p, sum = s -+ t, s = sum as a double.
  // Before each power's multiplication an exchange brings that power to the top:
  // exchanges are done by renaming registers, where a copy would be one more
  // operation. So the order of the registers changes from term to term, and each
  // instruction names the places they hold at that point.
  asm volatile(
      "fldl 0(%[x])\n\t"
      "fld %%st(0)\n\t"
      "fmul %%st(1), %%st\n\t"
      "fmul %%st, %%st(1)\n\t"
      "fldl 8(%[x])\n\t"
      "fld %%st(0)\n\t"
      "fmul %%st(1), %%st\n\t"
      "fmul %%st, %%st(1)\n\t"
      "fldl 16(%[x])\n\t"
      "fld %%st(0)\n\t"
      "fmul %%st(1), %%st\n\t"
      "fmul %%st, %%st(1)\n\t"
      "fldl 0(%[c])\n\t"
      "fmul %%st(6), %%st\n\t"
      "fsubrl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fldl 0(%[c])\n\t"
      "fmul %%st(4), %%st\n\t"
      "fsubrl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fldl 0(%[c])\n\t"
      "fmul %%st(2), %%st\n\t"
      "fsubrl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(5)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 8(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 8(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 8(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 16(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 16(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 16(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 24(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 24(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 24(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 32(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 32(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 32(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 40(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 40(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 40(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 48(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 48(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 48(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 56(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 56(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 56(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 64(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 64(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 64(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fsubrl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(4), %%st\n\t"
      "fldl 72(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 0(%[s])\n\t"
      "fstpl 0(%[s])\n\t"
      "fxch %%st(3)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fldl 72(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 8(%[s])\n\t"
      "fstpl 8(%[s])\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fldl 72(%[c])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddl 16(%[s])\n\t"
      "fstpl 16(%[s])\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      :
      : [x] "r"(x), [s] "r"(out), [c] "r"(kSineTable)
      : "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
#else
  for (int i = 0; i < 3; ++i) out[i] = sineSeriesExtended(x[i]);
#endif
}

// Pass states of all channels in lanes: lane = pass * C + channel, so the lanes of
// consecutive passes are one contiguous run. Rows are padded to whole 64-byte
// lines, so no group's load or store splits one. Both processors keep these rows.
template <int C>
struct alignas(64) PassLanes {
  static constexpr int kLanes = (kNumPasses * C + 7) / 8 * 8;
  double level[kNumStages][kLanes];
  double delta[kNumStages][kLanes];
  double excess[kLanes];
  double diff1[kLanes];
  double diff2[kLanes];
  double diff3[kLanes];
};

template <int C>
inline void loadPassStates(PassLanes<C>& w, ChannelState* const* ch) noexcept {
  for (int p = 0; p < kNumPasses; ++p) {
    for (int k = 0; k < C; ++k) {
      const PassState& s = ch[k]->passes[p];
      const int lane = p * C + k;
      w.excess[lane] = s.slope.excess;
      w.diff1[lane] = s.slope.diff1;
      w.diff2[lane] = s.slope.diff2;
      w.diff3[lane] = s.slope.diff3;
      for (int j = 0; j < kNumStages; ++j) {
        w.level[j][lane] = s.stageLevel[j];
        w.delta[j][lane] = s.stageDelta[j];
      }
    }
  }
}

template <int C>
inline void storePassStates(const PassLanes<C>& w, ChannelState* const* ch) noexcept {
  for (int p = 0; p < kNumPasses; ++p) {
    for (int k = 0; k < C; ++k) {
      PassState& s = ch[k]->passes[p];
      const int lane = p * C + k;
      s.slope.excess = w.excess[lane];
      s.slope.diff1 = w.diff1[lane];
      s.slope.diff2 = w.diff2[lane];
      s.slope.diff3 = w.diff3[lane];
      for (int j = 0; j < kNumStages; ++j) {
        s.stageLevel[j] = w.level[j][lane];
        s.stageDelta[j] = w.delta[j][lane];
      }
    }
  }
}

// The rare way out of a chunk whose output turned non-finite: again, frame by
// frame, from the state the chunk started with, by the plain chain, which owns the
// recovery. Hands sink(frame, y) each frame's results, channel i in y[i].
template <int C, bool Extended, class Sink>
void recoverChunk(ChannelState* const* ch, const BlockCoefficients& c, const double* xin, int n,
                  double limit, Sink&& sink) noexcept {
  for (int f = 0; f < n; ++f) {
    Vec2 y{};
    for (int i = 0; i < C; ++i) {
      double x = xin[f * C + i];
      if constexpr (Extended)
        x = processPassChainExtended(ch[i]->passes, c, x);
      else
        x = processPassChain(ch[i]->passes, c, x);
      double v = detail::runOutputStage(ch[i]->clip, c, x);
      if (!fitsOutput(v, limit)) {
        clearFilterState(*ch[i]);
        v = 0.0;
      }
      y[i] = v;
    }
    sink(f, y);
  }
}

// frexp's exponent of the float the sample becomes: 0 for zero, infinity and NaN.
inline int floatExponent(double y) noexcept {
  const double d = static_cast<double>(static_cast<float>(y));  // a float is always a normal double
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  return biased == 0 || biased == 0x7ff ? 0 : biased - 1022;
}

// 2^e for the exponents the dither uses (-86..190), exactly as pow(2.0, e) gives it.
inline double powerOfTwo(int e) noexcept {
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline double dither(double y, std::uint32_t state) noexcept {
  const int exponent = floatExponent(y);
  const double t = (static_cast<double>(state) - kDitherCentreValue) * kDitherScaleValue;
  const double d = powerOfTwo(exponent + 62) * t;
  return y + d;
}

inline double ditherExtended(double y, std::uint32_t state) noexcept {
  const int exponent = floatExponent(y);
  const double t = static_cast<double>(state) - kDitherCentreValue;
  const long double d = static_cast<long double>(t) * kDitherScaleExtendedValue *
                        static_cast<long double>(powerOfTwo(exponent + 62));
  return static_cast<double>(static_cast<long double>(y) + d);
}

inline void stepNoise(std::uint32_t& s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
}

inline double guard(double x, std::uint32_t state) noexcept {
  if (!std::isfinite(x)) x = 0.0;
  return std::fabs(x) < 1.18e-23 ? static_cast<double>(state) * 1.18e-17 : x;
}

