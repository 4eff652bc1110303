// The steps of the chain, each written once, generic over the lane type: Lanes<1>
// is a plain double, Lanes<2>, <4> and <8> are vectors of doubles. The plain
// operations run them on one lane; the fast processors differ only in how they
// schedule passes and channels across lanes.
//
// No include guard: each user includes this file inside its own namespace, so that
// every instruction-set build compiles these bodies for its own target (a template
// defined before a target switch stays baseline code). Expects <cmath>, <cstdint>,
// <cstring>, <utility>, Engine.h and ChainConstants.h included first, and
// MB2_MAX_WIDTH (2, 4 or 8) where vector lanes are wanted.

#if MB2_MAX_WIDTH >= 2
typedef double Vec2 __attribute__((vector_size(16)));
typedef long long Mask2 __attribute__((vector_size(16)));
#endif
#if MB2_MAX_WIDTH >= 4
typedef double Vec4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));
#endif
#if MB2_MAX_WIDTH >= 8
typedef double Vec8 __attribute__((vector_size(64)));
typedef long long Mask8 __attribute__((vector_size(64)));
#endif

// Lane operations for each width. max and min keep the C library's rule for the
// one operand that can be NaN (the first): fmax(NaN, c) and fmin(NaN, c) are c.
template <int W>
struct Lanes;

template <>
struct Lanes<1> {
  using V = double;
  using M = bool;
  static constexpr int kWidth = 1;
  static V load(const double* p) noexcept { return *p; }
  static void store(double* p, V v) noexcept { *p = v; }
  static V splat(double x) noexcept { return x; }
  static V select(M m, V a, V b) noexcept { return m ? a : b; }
  static V maxOr(V v, V c) noexcept { return v > c ? v : c; }
  static V minOr(V v, V c) noexcept { return v < c ? v : c; }
  static V abs(V v) noexcept { return std::fabs(v); }
};

#if MB2_MAX_WIDTH >= 2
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
    if constexpr (kWidth == 2)
      return __builtin_ia32_maxpd(v, c);
    else if constexpr (kWidth == 4)
      return __builtin_ia32_maxpd256(v, c);
    else
#endif
      return select((M)(v > c), v, c);
  }
  static V minOr(V v, V c) noexcept {
#if defined(__SSE2__)
    if constexpr (kWidth == 2)
      return __builtin_ia32_minpd(v, c);
    else if constexpr (kWidth == 4)
      return __builtin_ia32_minpd256(v, c);
    else
#endif
      return select((M)(v < c), v, c);
  }
  static V abs(V v) noexcept {
    const M mask =
        repeat<M>(0x7fffffffffffffffLL, std::make_index_sequence<kWidth>{});  // all but the sign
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
#endif  // MB2_MAX_WIDTH >= 2

// The pass's input bounded to plus or minus pi/2 (the polynomial's domain), with
// the C library's rule for a NaN input: fmin(fmax(NaN, -pi/2), pi/2) is -pi/2.
template <class L>
inline typename L::V boundToHalfPi(typename L::V v) noexcept {
  // b = min(max(v, −π/2), π/2)
  return L::minOr(L::maxOr(v, L::splat(-kHalfPi)), L::splat(kHalfPi));
}

// Stage j of a cascade runs with the first stage's coefficient times stageRatio j
// times, formed by repeated multiplication: visit(j, coef) for j = 0 .. 13.
template <class Visit>
inline void forEachStageCoefficient(const BlockCoefficients& c, Visit&& visit) noexcept {
  double coef = c.firstStageCoeff;  // c[0]
  for (int j = 0; j < kNumStages; ++j) {
    visit(j, coef);
    coef = coef * c.stageRatio;  // c[j + 1] = c[j]·r
  }
}

// A slope history in lanes; SlopeHistory is the one-lane record.
template <class V>
struct SlopeLanes {
  V excess;
  V diff1;
  V diff2;
  V diff3;
};

// The slope weighting. Differences are previous minus current. The factor rises
// with |d2| and with the change of d3, and falls with |d3|; a constant or a
// straight ramp gives 1.
template <class L, class History>
inline typename L::V slopeWeight(History& h, typename L::V value) noexcept {
  using V = typename L::V;
  const V d1 = h.excess - value;  // d1[n] = x[n−1] − x[n]
  h.excess = value;
  const V d2 = h.diff1 - d1;  // d2[n] = d1[n−1] − d1[n]
  h.diff1 = d1;
  const V d3 = h.diff2 - d2;  // d3[n] = d2[n−1] − d2[n]
  h.diff2 = d2;
  const V old = h.diff3;
  h.diff3 = d3;
  // k = ((a·|d2[n]| + 1) − b·|d3[n]|) + c·|d3[n−1] − d3[n]|
  return ((L::abs(d2) * L::splat(kSlopeCurveWeight) + L::splat(1.0)) -
          L::abs(d3) * L::splat(kSlopeJerkWeight)) +
         L::abs(old - d3) * L::splat(kSlopeJerkChangeWeight);
}

// One two-state low-pass stage of the cascade, coefficient coef and oneMinus =
// 1 - coef: its band (input u minus output low) is weighted into the sum, and
// low goes on as the next stage's input.
template <class V>
inline void cascadeStage(V& u, V& sum, V& level, V& delta, V coef, V oneMinus,
                         V bandWeight) noexcept {
  delta = (u - level) * coef + oneMinus * delta;  // delta[n] = c·(u − level) + (1 − c)·delta[n−1]
  const V t = (delta * coef + level) * oneMinus;  // t = (c·delta[n] + level[n−1])·(1 − c)
  const V low = u * coef + t;                     // low = c·u + t
  level = low * coef + t;                         // level[n] = c·low + t
  sum = sum + (u - low) * bandWeight;             // sum += w·(u − low)
  u = low;                                        // the next stage's input
}

// Term k of the sine series on the bounded input b, which starts as sum = b,
// x2 = b * b, power = x2 * b: the power rises by x2 after the first term, and the
// terms are subtracted and added in turn.
template <class L>
inline void sineTerm(int k, typename L::V& sum, typename L::V& power, typename L::V x2) noexcept {
  if (k > 0) power = power * x2;                                      // b^(2k+3)
  const typename L::V term = power * L::splat(kSineCoefficients[k]);  // b^(2k+3) / (2k+3)!
  sum = (k % 2 == 0) ? sum - term : sum + term;                       // sum ∓= term
}

// sin(x) ~ x - x^3/3! + x^5/5! - ... + x^21/21!, summed in rising order of power.
template <class L>
inline typename L::V sineSeries(typename L::V x) noexcept {
  const typename L::V x2 = x * x;
  typename L::V power = x2 * x;
  typename L::V sum = x;
  for (int k = 0; k < 10; ++k) sineTerm<L>(k, sum, power, x2);
  return sum;
}

// A pass in the phases the schedules interleave: passInput and boundToHalfPi, the
// sine series, passDrive, the cascade from passSumStart, then passOutput. A schedule
// may run the phases of different passes and frames side by side, or run the
// stages in parts, but each pass's operations are these, in this order.

// The pass's input scaled by its gain.
template <class L>
inline typename L::V passInput(typename L::V x, typename L::V gain) noexcept {
  return x * gain;  // v = g·x
}

// The drive into the cascade from v (the pass's scaled input) and s, its sine: the
// slope weighting of what the bound and the polynomial shaved off, times s.
template <class L, class History>
inline typename L::V passDrive(History& h, typename L::V v, typename L::V s) noexcept {
  return slopeWeight<L>(h, v - s) * s;  // u = k(v − s)·s
}

// The band sum before the first band. The first band is added to +0.0, so a -0.0
// band gives +0.0, as it must; a sum started at the first band would keep -0.0.
template <class L>
inline typename L::V passSumStart() noexcept {
  return L::splat(0.0);  // sum = +0
}

// What passed all fourteen stages, u, gets the last band's weight.
template <class L>
inline typename L::V passOutput(typename L::V sum, typename L::V u,
                                typename L::V lastWeight) noexcept {
  return sum + u * lastWeight;  // y = sum + w[14]·u
}

// One saturating pass on one lane, with the sine polynomial as a parameter so the
// kernel's extended evaluation shares every other step.
template <double (*Sine)(double) noexcept>
inline double processPass(PassState& state, const BlockCoefficients& c, double x) noexcept {
  using L = Lanes<1>;
  const double v = passInput<L>(x, c.passGain);
  double u = passDrive<L>(state.slope, v, Sine(boundToHalfPi<L>(v)));
  double sum = passSumStart<L>();
  forEachStageCoefficient(c, [&](int j, double coef) noexcept {
    cascadeStage(u, sum, state.stageLevel[j], state.stageDelta[j], coef, 1.0 - coef,
                 c.bandWeight[j]);
  });
  return passOutput<L>(sum, u, c.bandWeight[kNumBands - 1]);
}

// The output stage: trim, bound, spaced soft clipper, slope weighting and trim
// again. Clip is ClipState on one lane, or the same fields in lanes (ClipLanes).
// Every choice is a select between the values each branch would compute, so one
// body serves one lane and a vector of lanes with the same bits.
// The trim and the spacing are the block's outputTrim and clipSpacing, passed on
// their own where the trim changes from frame to frame.
template <class L, class Clip>
inline typename L::V processOutputStage(Clip& clip, double outputTrim, int clipSpacing,
                                        typename L::V x) noexcept {
  using V = typename L::V;
  using M = typename L::M;
  const bool trim = outputTrim < 1.0;
  const V trimFactor = L::splat(outputTrim);
  if (trim) x = x * trimFactor;  // x = g·x where g < 1
  const V bound = L::splat(kClipInputBound);
  const V threshold = L::splat(kClipThreshold);
  const V followWeight = L::splat(kFollowWeight);
  const V followOffset = L::splat(kFollowOffset);
  const V releaseWeight = L::splat(kReleaseWeight);
  const V releaseOffset = L::splat(kReleaseOffset);
  V b = L::select(M(x > bound), bound, L::select(M(x < -bound), -bound, x));  // b = clamp(x, ±4)

  // A flag set at the last sample releases the memory now: it follows b when b
  // falls back inside it, and otherwise decays toward the threshold.
  const V followHigh = b * followWeight + followOffset;                 // f = a·b + o
  const V releaseHigh = clip.clipLast * releaseWeight + releaseOffset;  // r = a'·m + o'
  clip.clipLast = L::select(clip.wasHigh, L::select(M(b < clip.clipLast), followHigh, releaseHigh),
                            clip.clipLast);
  clip.wasHigh = M(b > threshold);
  b = L::select(clip.wasHigh, clip.clipLast * followWeight + followOffset, b);  // b = a·m + o

  const V followLow = b * followWeight - followOffset;                 // f = a·b − o
  const V releaseLow = clip.clipLast * releaseWeight - releaseOffset;  // r = a'·m − o'
  clip.clipLast =
      L::select(clip.wasLow, L::select(M(b > clip.clipLast), followLow, releaseLow), clip.clipLast);
  clip.wasLow = M(b < -threshold);
  b = L::select(clip.wasLow, clip.clipLast * followWeight - followOffset, b);  // b = a·m − o

  // The newest value enters at clipSpacing and is emitted clipSpacing samples later.
  const int spacing = clipSpacing;
  clip.clipHistory[spacing] = b;
  const V clipOut = clip.clipLast;
  for (int i = 0; i < spacing; ++i) clip.clipHistory[i] = clip.clipHistory[i + 1];
  clip.clipLast = clip.clipHistory[0];

  V y = clipOut * slopeWeight<L>(clip.outSlope, x - clipOut);  // y = k(x − h)·h
  if (trim) y = y * trimFactor;                                // y = g·y where g < 1
  return y;
}

template <class L, class Clip>
inline typename L::V processOutputStage(Clip& clip, const BlockCoefficients& c,
                                        typename L::V x) noexcept {
  return processOutputStage<L>(clip, c.outputTrim, c.clipSpacing, x);
}

inline double processOutputStage(ClipState& clip, const BlockCoefficients& c, double x) noexcept {
  return processOutputStage<Lanes<1>>(clip, c, x);
}
