// The fast block processors, as templates over the vector width. Each instruction
// set path includes this file once, inside an anonymous namespace and, for the
// wider paths, after switching the compiler's target, so nothing in here escapes
// its translation unit. Everything it needs is included by that file first.
//
// Every operation is the one the plain chain performs, with the same operands in
// the same order and rounded to double; only the order in which independent work
// is done changes:
//  - the two channels of a stereo block share the lanes of one vector;
//  - the nine passes run as a wavefront: at step s pass p works on frame s - p, so
//    every pass of a step is independent of the others and they share vectors too;
//  - the noise sequence does not depend on the signal, so a chunk's generator values
//    are drawn before its samples are processed.
// A chunk whose output turns non-finite is processed again from its starting state
// by the plain per-frame chain, which owns the recovery from non-finite samples.
//
// Expects: MB2_KERNEL_WIDTH (2, 4 or 8) defined by the includer.

typedef double Vec2 __attribute__((vector_size(16)));
typedef long long Mask2 __attribute__((vector_size(16)));
#if MB2_KERNEL_WIDTH >= 4
typedef double Vec4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));
#endif
#if MB2_KERNEL_WIDTH >= 8
typedef double Vec8 __attribute__((vector_size(64)));
typedef long long Mask8 __attribute__((vector_size(64)));
#endif

constexpr int kKernelWidth = MB2_KERNEL_WIDTH;
constexpr int kChunkFrames = 512;  // 20 kB of stack for the stereo path
constexpr int kPipelineDepth = kNumPasses - 1;  // steps a frame needs to clear the passes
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

template <>
struct Lanes<2> {
  using V = Vec2;
  using M = Mask2;
  static V load(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
  static V splat(double x) noexcept { return V{x, x}; }
  static V select(M m, V a, V b) noexcept { return (V)(((M)a & m) | ((M)b & ~m)); }
  static V maxOr(V v, V c) noexcept { return select((M)(v > c), v, c); }
  static V minOr(V v, V c) noexcept { return select((M)(v < c), v, c); }
  static V abs(V v) noexcept {
    const M mask = {(long long)kAbsMask, (long long)kAbsMask};
    return (V)((M)v & mask);
  }
};

#if MB2_KERNEL_WIDTH >= 4
template <>
struct Lanes<4> {
  using V = Vec4;
  using M = Mask4;
  static V load(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
  static V splat(double x) noexcept { return V{x, x, x, x}; }
  static V select(M m, V a, V b) noexcept { return (V)(((M)a & m) | ((M)b & ~m)); }
  static V maxOr(V v, V c) noexcept { return select((M)(v > c), v, c); }
  static V minOr(V v, V c) noexcept { return select((M)(v < c), v, c); }
  static V abs(V v) noexcept {
    const long long a = (long long)kAbsMask;
    const M mask = {a, a, a, a};
    return (V)((M)v & mask);
  }
};
#endif

#if MB2_KERNEL_WIDTH >= 8
template <>
struct Lanes<8> {
  using V = Vec8;
  using M = Mask8;
  static V load(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
  static V splat(double x) noexcept { return V{x, x, x, x, x, x, x, x}; }
  static V select(M m, V a, V b) noexcept { return (V)(((M)a & m) | ((M)b & ~m)); }
  static V maxOr(V v, V c) noexcept { return select((M)(v > c), v, c); }
  static V minOr(V v, V c) noexcept { return select((M)(v < c), v, c); }
  static V abs(V v) noexcept {
    const long long a = (long long)kAbsMask;
    const M mask = {a, a, a, a, a, a, a, a};
    return (V)((M)v & mask);
  }
};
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

// Pass states of all channels, lane = pass * channels + channel, so a step's
// active lanes are one contiguous run.
template <int C>
struct alignas(64) Work {
  // Rows padded to whole 64-byte lines, so no group's load or store splits one.
  static constexpr int kLanes = (kNumPasses * C + 7) / 8 * 8;
  double level[kNumStages][kLanes];
  double delta[kNumStages][kLanes];
  double excess[kLanes];
  double diff1[kLanes];
  double diff2[kLanes];
  double diff3[kLanes];
  // carry[p * C + ch] is the input of pass p; pass 8 writes the chain's output
  // into the slots after it.
  alignas(32) double carry[(kNumPasses + 1) * C];
};

template <int C>
inline void loadWork(Work<C>& w, ChannelState* const* ch) noexcept {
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
inline void storeWork(const Work<C>& w, ChannelState* const* ch) noexcept {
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

// The extended-precision polynomial of the Audio Unit kernel. The x87 unit has no
// vectors; two lanes side by side, straight-line code, is what keeps its chains
// overlapping (more would not fit its eight registers).
inline double sineExtended(double x) noexcept {
  const long double xe = x;
  const long double x2 = xe * xe;
  long double p = x2 * xe;
  double s = x;
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) {
    if (k > 0) p = p * x2;
    const long double term = p * static_cast<long double>(kSine[k]);
    const long double sum = (k % 2 == 0) ? static_cast<long double>(s) - term
                                         : static_cast<long double>(s) + term;
    s = static_cast<double>(sum);
  }
  return s;
}

inline void sineExtendedPair(const double* x, double* out) noexcept {
  const long double ae = x[0];
  const long double be = x[1];
  const long double a2 = ae * ae;
  const long double b2 = be * be;
  long double pa = a2 * ae;
  long double pb = b2 * be;
  double sa = x[0];
  double sb = x[1];
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) {
    if (k > 0) {
      pa = pa * a2;
      pb = pb * b2;
    }
    const long double coefficient = static_cast<long double>(kSine[k]);
    const long double ta = pa * coefficient;
    const long double tb = pb * coefficient;
    if (k % 2 == 0) {
      sa = static_cast<double>(static_cast<long double>(sa) - ta);
      sb = static_cast<double>(static_cast<long double>(sb) - tb);
    } else {
      sa = static_cast<double>(static_cast<long double>(sa) + ta);
      sb = static_cast<double>(static_cast<long double>(sb) + tb);
    }
  }
  out[0] = sa;
  out[1] = sb;
}

template <int N>
inline void sineExtendedAll(const double* x, double* out) noexcept {
  if constexpr (N >= 2) {
    sineExtendedPair(x, out);
    sineExtendedAll<N - 2>(x + 2, out + 2);
  } else if constexpr (N == 1) {
    out[0] = sineExtended(x[0]);
  }
}

// N groups of W lanes each, the first at lane `first`, side by side.
template <int W, int N, bool Extended>
struct Groups {
  using L = Lanes<W>;
  using V = typename L::V;
  static constexpr int kSlots = N > 0 ? N : 1;
  int first;
  V u[kSlots];
  V sum[kSlots];
  V v[kSlots];
  V x2[kSlots];
  V power[kSlots];

  // The front of the pass (gain, bound, polynomial, slope weighting) in phases, so
  // the step can interleave the groups' dependency chains.
  // The extended polynomial is left to the step, which runs it for all lanes at
  // once: the bounded inputs go to bounded[lane - lane0].
  template <int C>
  inline void bound(const Work<C>& w, const Constants& k, double* bounded, int lane0) noexcept {
    const V gain = L::load(k.gain);
    const V lowBound = L::splat(-kHalfPiValue);
    const V highBound = L::splat(kHalfPiValue);
    for (int g = 0; g < N; ++g) {
      v[g] = L::load(w.carry + first + g * W) * gain;
      const V b = L::minOr(L::maxOr(v[g], lowBound), highBound);
      if constexpr (Extended) {
        L::store(bounded + first + g * W - lane0, b);
      } else {
        x2[g] = b * b;
        power[g] = x2[g] * b;
        u[g] = b;  // the polynomial's running sum, until the slope weighting
      }
    }
  }

  inline void takeSine(const double* sines, int lane0) noexcept {
    for (int g = 0; g < N; ++g) u[g] = L::load(sines + first + g * W - lane0);
  }

  inline void sineTerm(int t) noexcept {
    const V coefficient = L::splat(kSine[t]);
    for (int g = 0; g < N; ++g) {
      if (t > 0) power[g] = power[g] * x2[g];
      const V term = power[g] * coefficient;
      u[g] = (t % 2 == 0) ? u[g] - term : u[g] + term;
    }
  }

  template <int C>
  inline void weigh(Work<C>& w) noexcept {
    for (int g = 0; g < N; ++g) {
      const int lane = first + g * W;
      const V s = u[g];
      const V e = v[g] - s;
      // The slope weighting, differences taken as previous minus current.
      const V d1 = L::load(w.excess + lane) - e;
      L::store(w.excess + lane, e);
      const V d2 = L::load(w.diff1 + lane) - d1;
      L::store(w.diff1 + lane, d1);
      const V d3 = L::load(w.diff2 + lane) - d2;
      L::store(w.diff2 + lane, d2);
      const V old = L::load(w.diff3 + lane);
      L::store(w.diff3 + lane, d3);
      const V weight = ((L::abs(d2) * L::splat(0.0618) + L::splat(1.0)) -
                        L::abs(d3) * L::splat(0.05982)) +
                       L::abs(old - d3) * L::splat(0.0206);
      u[g] = weight * s;
      sum[g] = L::splat(0.0);  // 0.0 + the first band: -0.0 becomes +0.0, as in the chain
    }
  }

  template <int C>
  inline void stage(Work<C>& w, const Constants& k, int j) noexcept {
    const V coef = L::load(k.coef[j]);
    const V oneMinus = L::load(k.oneMinus[j]);
    const V bandWeight = L::load(k.weight[j]);
    for (int g = 0; g < N; ++g) {
      const int lane = first + g * W;
      const V level = L::load(w.level[j] + lane);
      const V delta = (u[g] - level) * coef + oneMinus * L::load(w.delta[j] + lane);
      L::store(w.delta[j] + lane, delta);
      const V t = (delta * coef + level) * oneMinus;
      const V low = u[g] * coef + t;
      L::store(w.level[j] + lane, low * coef + t);
      sum[g] = sum[g] + (u[g] - low) * bandWeight;
      u[g] = low;
    }
  }

  template <int C>
  inline void back(const Constants& k, double (&out)[(kNumPasses + 1) * C]) noexcept {
    const V last = L::load(k.weight[kNumBands - 1]);
    for (int g = 0; g < N; ++g) L::store(out + first + g * W + C, sum[g] + u[g] * last);
  }
};

// Stands in for the groups of a width that a step does not use.
struct NoGroups {
  template <int C>
  void bound(const Work<C>&, const Constants&, double*, int) noexcept {}
  void takeSine(const double*, int) noexcept {}
  void sineTerm(int) noexcept {}
  template <int C>
  void weigh(Work<C>&) noexcept {}
  template <int C>
  void stage(Work<C>&, const Constants&, int) noexcept {}
  template <int C>
  void back(const Constants&, double (&)[(kNumPasses + 1) * C]) noexcept {}
};

template <int W, int N, bool Extended>
using GroupsOf = std::conditional_t<(N > 0), Groups<W, N, Extended>, NoGroups>;

// One wavefront step over the active lanes [lane0, lane0 + 8 N8 + 4 N4 + 2 N2 + N1):
// the groups are interleaved phase by phase and stage by stage so that their
// dependency chains overlap.
template <int C, bool Extended, int N8, int N4, int N2, int N1>
void step(Work<C>& w, const Constants& k, int lane0) noexcept {
  GroupsOf<8, N8, Extended> g8{};
  GroupsOf<4, N4, Extended> g4{};
  GroupsOf<2, N2, Extended> g2{};
  GroupsOf<1, N1, Extended> g1{};
  if constexpr (N8 > 0) g8.first = lane0;
  if constexpr (N4 > 0) g4.first = lane0 + 8 * N8;
  if constexpr (N2 > 0) g2.first = lane0 + 8 * N8 + 4 * N4;
  if constexpr (N1 > 0) g1.first = lane0 + 8 * N8 + 4 * N4 + 2 * N2;
  constexpr int kActiveLanes = 8 * N8 + 4 * N4 + 2 * N2 + N1;
  double bounded[kActiveLanes];
  g8.bound(w, k, bounded, lane0);
  g4.bound(w, k, bounded, lane0);
  g2.bound(w, k, bounded, lane0);
  g1.bound(w, k, bounded, lane0);
  if constexpr (Extended) {
    double sines[kActiveLanes];
    sineExtendedAll<kActiveLanes>(bounded, sines);
    g8.takeSine(sines, lane0);
    g4.takeSine(sines, lane0);
    g2.takeSine(sines, lane0);
    g1.takeSine(sines, lane0);
  } else {
    for (int t = 0; t < 10; ++t) {
      g8.sineTerm(t);
      g4.sineTerm(t);
      g2.sineTerm(t);
      g1.sineTerm(t);
    }
  }
  g8.weigh(w);
  g4.weigh(w);
  g2.weigh(w);
  g1.weigh(w);
  for (int j = 0; j < kNumStages; ++j) {
    g8.stage(w, k, j);
    g4.stage(w, k, j);
    g2.stage(w, k, j);
    g1.stage(w, k, j);
  }
  // The outputs go one pass further up, after every input of the step was read.
  g8.template back<C>(k, w.carry);
  g4.template back<C>(k, w.carry);
  g2.template back<C>(k, w.carry);
  g1.template back<C>(k, w.carry);
}

template <int C, bool Extended>
using StepFunction = void (*)(Work<C>&, const Constants&, int) noexcept;

// The step for `active` consecutive passes, split into the widest groups that fit.
template <int C, bool Extended, int Active>
constexpr StepFunction<C, Extended> stepFor() noexcept {
  constexpr int lanes = Active * C;
  constexpr int n8 = kKernelWidth >= 8 ? lanes / 8 : 0;
  constexpr int n4 = kKernelWidth >= 4 ? (lanes - 8 * n8) / 4 : 0;
  constexpr int n2 = (lanes - 8 * n8 - 4 * n4) / 2;
  constexpr int n1 = lanes - 8 * n8 - 4 * n4 - 2 * n2;
  return &step<C, Extended, n8, n4, n2, n1>;
}

template <int C, bool Extended>
struct StepTable {
  static constexpr StepFunction<C, Extended> byActive[kNumPasses + 1] = {
      nullptr,
      stepFor<C, Extended, 1>(),
      stepFor<C, Extended, 2>(),
      stepFor<C, Extended, 3>(),
      stepFor<C, Extended, 4>(),
      stepFor<C, Extended, 5>(),
      stepFor<C, Extended, 6>(),
      stepFor<C, Extended, 7>(),
      stepFor<C, Extended, 8>(),
      stepFor<C, Extended, 9>()};
};

// Runs n frames (guarded inputs xin, C per frame) through the nine passes, filling
// the wavefront at the start and draining it at the end; chain outputs go to xc.
template <int C, bool Extended>
void runPasses(Work<C>& w, const Constants& k, const double* xin, double* xc, int n) noexcept {
  for (int s = 0; s < n + kPipelineDepth; ++s) {
    const int lo = s - n + 1 > 0 ? s - n + 1 : 0;
    const int hi = s < kPipelineDepth ? s : kPipelineDepth;
    if (s < n)
      for (int ch = 0; ch < C; ++ch) w.carry[ch] = xin[s * C + ch];
    StepTable<C, Extended>::byActive[hi - lo + 1](w, k, lo * C);
    if (hi == kPipelineDepth)
      for (int ch = 0; ch < C; ++ch) xc[(s - kPipelineDepth) * C + ch] = w.carry[kNumPasses * C + ch];
  }
}

// The output stage of n frames. Apart from the vector work: its branches depend on
// the signal, and a mispredicted one would throw away a step's work in flight.
// Returns false, early, when a result is not finite or beyond limit, the largest
// magnitude the output format holds.
template <int C>
bool runOutputStages(const BlockCoefficients& c, ClipState* clip, const double* xc, double* y,
                     int n, double limit) noexcept {
  for (int f = 0; f < n; ++f) {
    bool finite = true;
    for (int ch = 0; ch < C; ++ch) {
      const double v = detail::runOutputStage(clip[ch], c, xc[f * C + ch]);
      finite = finite && fitsOutput(v, limit);
      y[f * C + ch] = v;
    }
    if (!finite) return false;
  }
  return true;
}

// The chain of n frames for C channels from guarded inputs to output-stage results
// y (C per frame), with the recovery from non-finite results of the plain chain.
template <int C, bool Extended>
void runChunk(ChannelState* const* ch, const BlockCoefficients& c, const Constants& k,
              Work<C>& w, const double* xin, double* y, int n, double limit) noexcept {
  loadWork<C>(w, ch);
  ClipState clip[C];
  for (int i = 0; i < C; ++i) clip[i] = ch[i]->clip;
  runPasses<C, Extended>(w, k, xin, y, n);  // y holds the chain outputs for a moment
  if (runOutputStages<C>(c, clip, y, y, n, limit)) {
    storeWork<C>(w, ch);
    for (int i = 0; i < C; ++i) ch[i]->clip = clip[i];
    return;
  }
  // Rare: again, frame by frame, from the state the chunk started with.
  for (int f = 0; f < n; ++f) {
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
      y[f * C + i] = v;
    }
  }
}

// frexp's exponent of the float the sample becomes: 0 for zero, infinity and NaN.
inline int floatExponent(double y) noexcept {
  const float f = static_cast<float>(y);
  if (f == 0.0f || !std::isfinite(f)) return 0;
  const double d = static_cast<double>(f);  // a float is always a normal double
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<int>((bits >> 52) & 0x7ff) - 1022;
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

template <class Sample, bool Dither>
void stereoBlock(StereoEngine& engine, const Sample* const* inputs, Sample* const* outputs,
                 std::int32_t frames) noexcept {
  const BlockCoefficients& c = engine.coefficients;
  Constants k;
  makeConstants(k, c);
  Work<2> w;
  ChannelState* ch[2] = {&engine.left, &engine.right};
  std::uint32_t noiseL[kChunkFrames + 1];
  std::uint32_t noiseR[kChunkFrames + 1];
  double xin[2 * kChunkFrames];
  double y[2 * kChunkFrames];
  for (std::int32_t start = 0; start < frames; start += kChunkFrames) {
    const int n = frames - start < kChunkFrames ? static_cast<int>(frames - start) : kChunkFrames;
    // The generators run ahead; frame f is guarded with noise[f] and dithered with
    // noise[f + 1]. Both paths advance them alike, separation rule included.
    std::uint32_t l = engine.left.noiseState;
    std::uint32_t r = engine.right.noiseState;
    noiseL[0] = l;
    noiseR[0] = r;
    for (int f = 0; f < n; ++f) {
      stepNoise(l);
      stepNoise(r);
      if (l - r < 0x40000000u || r - l < 0x40000000u) stepNoise(r);  // the separation rule
      noiseL[f + 1] = l;
      noiseR[f + 1] = r;
    }
    // Both inputs of every frame are read before anything is written, so in-place
    // and crossed buffers behave as separate ones.
    for (int f = 0; f < n; ++f) {
      xin[2 * f] = guard(static_cast<double>(inputs[0][start + f]), noiseL[f]);
      xin[2 * f + 1] = guard(static_cast<double>(inputs[1][start + f]), noiseR[f]);
    }
    runChunk<2, false>(ch, c, k, w, xin, y, n, Dither ? kFloatOutputLimit : kDoubleOutputLimit);
    for (int f = 0; f < n; ++f) {
      if constexpr (Dither) {
        outputs[0][start + f] = static_cast<float>(dither(y[2 * f], noiseL[f + 1]));
        outputs[1][start + f] = static_cast<float>(dither(y[2 * f + 1], noiseR[f + 1]));
      } else {
        outputs[0][start + f] = y[2 * f];
        outputs[1][start + f] = y[2 * f + 1];
      }
    }
    engine.left.noiseState = l;
    engine.right.noiseState = r;
  }
}

void floatBlock(StereoEngine& engine, const float* const* inputs, float* const* outputs,
                std::int32_t frames) noexcept {
  stereoBlock<float, true>(engine, inputs, outputs, frames);
}

void doubleBlock(StereoEngine& engine, const double* const* inputs, double* const* outputs,
                 std::int32_t frames) noexcept {
  stereoBlock<double, false>(engine, inputs, outputs, frames);
}

void channelExtended(ChannelState& channel, const BlockCoefficients& c, const float* source,
                     float* destination, std::uint32_t frames, std::uint32_t stride) noexcept {
  Constants k;
  makeConstants(k, c);
  Work<1> w;
  ChannelState* ch[1] = {&channel};
  std::uint32_t noise[kChunkFrames + 1];
  double xin[kChunkFrames];
  double y[kChunkFrames];
  for (std::uint32_t start = 0; start < frames; start += kChunkFrames) {
    const int n = frames - start < kChunkFrames ? static_cast<int>(frames - start) : kChunkFrames;
    std::uint32_t s = channel.noiseState;
    noise[0] = s;
    for (int f = 0; f < n; ++f) {
      stepNoise(s);
      noise[f + 1] = s;
    }
    for (int f = 0; f < n; ++f)
      xin[f] = guard(static_cast<double>(source[static_cast<std::size_t>(start + f) * stride]),
                     noise[f]);
    runChunk<1, true>(ch, c, k, w, xin, y, n, kFloatOutputLimit);
    for (int f = 0; f < n; ++f)
      destination[static_cast<std::size_t>(start + f) * stride] =
          static_cast<float>(ditherExtended(y[f], noise[f + 1]));
    channel.noiseState = s;
  }
}
