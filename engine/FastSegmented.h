// The segmented block processor, for long chunks on processors with wide vectors.
// Each pass is cut into segments (the front with the polynomial and the first
// stages, then the other stages), and the segments run as a wavefront too: at step
// s the unit u = pass * segments + segment works on frame s - u, so every unit of
// a step is independent of the others. Units of one segment share vectors, and the
// segments' dependency chains are interleaved, so a step costs about its arithmetic
// rather than the latency of a whole pass. At the chunk's edges every unit
// computes and only those with a frame keep their results; the polynomial of a
// lane without a frame runs on zero. The output stage of a frame runs, without
// branches, as soon as the frame leaves the last pass, so it overlaps the next
// step. Included by FastBlockProcessors.h after FastCommon.h.

namespace segmented {

// How a pass is cut into pipeline segments. The first segment starts at the pass
// input (gain, bound, polynomial); the slope weighting turns the polynomial into
// the drive; the stages [firstStage, endStage) follow; the segment that ends with
// the last stage also adds the last band and hands the result to the next pass.
struct Segment {
  bool polynomial;
  bool weigh;
  int firstStage;
  int endStage;
};

constexpr int kMaxSegments = 2;

struct Plan {
  int count;
  Segment segment[kMaxSegments];
};

// The cut: the front and stages 0 to 4, then stages 5 to 13, which balances the two
// segments' latencies.
constexpr Plan kPlan = {2, {{true, true, 0, 5}, {false, false, 5, kNumStages}}};

// Pass states of all channels, lane = pass * channels + channel, so a segment's
// lanes are one contiguous run. Each stage belongs to one segment, so the state
// rows are the same whatever the cut.
template <int C>
struct alignas(64) Work : PassLanes<C> {
  using PassLanes<C>::kLanes;  // the padding lanes start from zeros
  // What each segment's units hand on at a step, read by the next units at the
  // next step: segment 0 keeps every pass's output in its own lane (the step
  // moves them one pass up in registers, so every load matches the store that
  // wrote it and is forwarded); segment q > 0 keeps its inputs, u in A and the
  // band sum in B.
  double carryA[kMaxSegments][kLanes];
  double carryB[kMaxSegments][kLanes];
  // The frame entering pass 0 at this step (C values).
  const double* input;
  // At the pipeline's edges: the step number and the chunk's frame count, from
  // which each lane tells whether its unit has a frame.
  double step;
  double frames;
};

// The unit number of every lane of segment q (lane = pass * C + channel); the
// padding lanes never have a frame.
template <int C, int K>
struct UnitNumbers {
  static constexpr int kLanes = Work<C>::kLanes;
  static constexpr auto kTable = [] {
    std::array<std::array<double, kLanes>, K> t{};
    for (int q = 0; q < K; ++q)
      for (int lane = 0; lane < kLanes; ++lane)
        t[q][lane] = lane < kNumPasses * C ? (lane / C) * K + q : 1e9;
    return t;
  }();
};

// The pass states, and zeros in the padding lanes and the carries: the padding
// computes like more passes, on finite values only.
template <int C>
inline void loadWork(Work<C>& w, ChannelState* const* ch) noexcept {
  constexpr int lanes = Work<C>::kLanes;
  loadPassStates<C>(w, ch);
  for (int lane = kNumPasses * C; lane < lanes; ++lane) {
    w.excess[lane] = w.diff1[lane] = w.diff2[lane] = w.diff3[lane] = 0.0;
    for (int j = 0; j < kNumStages; ++j) w.level[j][lane] = w.delta[j][lane] = 0.0;
  }
  for (int q = 0; q < kMaxSegments; ++q) {
    for (double& d : w.carryA[q]) d = 0.0;
    for (double& d : w.carryB[q]) d = 0.0;
  }
}

// The phases of one segment, in order: 0 loads the inputs (and bounds the scaled
// input where the polynomial starts), then the polynomial's terms, the slope
// weighting, the stages, and last the store of the outputs. Rough latencies, in multiply-add pairs, interleave the segments.
enum class PhaseKind { kLoad, kTerm, kWeigh, kStage, kStore };

struct Phase {
  PhaseKind kind;
  int index;  // term or stage number
};

constexpr int phaseCount(const Segment& s) noexcept {
  int n = 2;  // load and store
  if (s.polynomial) n += 10;
  if (s.weigh) n += 1;
  return n + (s.endStage - s.firstStage);
}

constexpr Phase phaseOf(const Segment& s, int i) noexcept {
  if (i == 0) return {PhaseKind::kLoad, 0};
  --i;
  if (s.polynomial) {
    if (i < 10) return {PhaseKind::kTerm, i};
    i -= 10;
  }
  if (s.weigh) {
    if (i == 0) return {PhaseKind::kWeigh, 0};
    --i;
  }
  if (i < s.endStage - s.firstStage) return {PhaseKind::kStage, s.firstStage + i};
  return {PhaseKind::kStore, 0};
}

constexpr int phaseCost(const Phase& p, bool polynomialSegment) noexcept {
  switch (p.kind) {
    case PhaseKind::kLoad: return polynomialSegment ? 3 : 0;
    case PhaseKind::kTerm: return 2;
    case PhaseKind::kWeigh: return 8;
    case PhaseKind::kStage: return 7;
    case PhaseKind::kStore: return 1;
  }
  return 0;
}

struct ScheduleEntry {
  int segment;
  int phase;
  int start;
};

struct Schedule {
  static constexpr int kCount = [] {
    int n = 0;
    for (int q = 0; q < kPlan.count; ++q) n += phaseCount(kPlan.segment[q]);
    return n;
  }();
  // Every segment's phases in order, merged by their estimated start so that the
  // chains of all segments advance together. Loads start at 0, so every input is
  // read before any segment stores its outputs.
  static constexpr std::array<ScheduleEntry, kCount> kEntries = [] {
    std::array<ScheduleEntry, kCount> e{};
    int n = 0;
    for (int q = 0; q < kPlan.count; ++q) {
      const Segment& s = kPlan.segment[q];
      int t = 0;
      for (int i = 0; i < phaseCount(s); ++i) {
        e[n++] = {q, i, t};
        t += phaseCost(phaseOf(s, i), s.polynomial);
      }
    }
    for (int i = 1; i < n; ++i)  // insertion sort, stable
      for (int j = i; j > 0 && (e[j].start < e[j - 1].start ||
                                (e[j].start == e[j - 1].start && e[j].segment < e[j - 1].segment));
           --j) {
        const ScheduleEntry x = e[j];
        e[j] = e[j - 1];
        e[j - 1] = x;
      }
    return e;
  }();
};

// The units of one segment, all passes and channels, in groups of W lanes.
template <int W, int C, bool Masked, int Q>
struct SegmentUnits {
  static constexpr Segment kShape = kPlan.segment[Q];
  // The shapes these units handle: the first segment runs the front, the others
  // only stages.
  static_assert(kShape.polynomial == (Q == 0) && kShape.weigh == (Q == 0));
  static constexpr int K = kPlan.count;
  using WorkT = Work<C>;
  static constexpr int kGroups = WorkT::kLanes / W;
  using L = Lanes<W>;
  using V = typename L::V;
  using M = typename L::M;

  V v[kGroups];
  V u[kGroups];
  V sum[kGroups];
  V x2[kGroups];
  V power[kGroups];
  M active[Masked ? kGroups : 1];

  // The lanes of b moved C places up, the top C lanes of a entering at the bottom.
  template <std::size_t... I>
  static V shiftUp(V a, V b, std::index_sequence<I...>) noexcept {
    return __builtin_shufflevector(a, b, (W - C + static_cast<int>(I))...);
  }
  static V shiftUp(V a, V b) noexcept { return shiftUp(a, b, std::make_index_sequence<W>{}); }

  // At the edges a unit without a frame computes, but its state keeps its value.
  inline void put(double* p, V value, V old, int g) noexcept {
    if constexpr (Masked)
      L::store(p, L::select(active[g], value, old));
    else
      L::store(p, value);
  }

  template <int I>
  inline void run(WorkT& w, const Constants& k) noexcept {
    constexpr Phase phase = phaseOf(kShape, I);
    if constexpr (phase.kind == PhaseKind::kLoad)
      load(w, k);
    else if constexpr (phase.kind == PhaseKind::kTerm)
      term(phase.index);
    else if constexpr (phase.kind == PhaseKind::kWeigh)
      weigh(w);
    else if constexpr (phase.kind == PhaseKind::kStage)
      stage(w, k, phase.index);
    else
      store(w, k);

  }

  inline void load(WorkT& w, const Constants& k) noexcept {
    if constexpr (Masked) {
      const V step = L::splat(w.step);
      const V frames = L::splat(w.frames);
      for (int g = 0; g < kGroups; ++g) {
        const V frame = step - L::load(UnitNumbers<C, K>::kTable[Q].data() + g * W);
        active[g] = (M)(frame >= L::splat(0.0)) & (M)(frame < frames);
      }
    }
    if constexpr (kShape.polynomial) {
      const V gain = L::load(k.gain);
      const V lowBound = L::splat(-kHalfPi);
      const V highBound = L::splat(kHalfPi);
      // Pass p takes pass p - 1's output from the lanes C below; pass 0 the frame.
      V below{};
      for (int i = 0; i < C; ++i) below[W - C + i] = w.input[i];
      for (int g = 0; g < kGroups; ++g) {
        const V outputs = L::load(w.carryA[0] + g * W);
        v[g] = shiftUp(below, outputs) * gain;
        // A lane without a frame computes on zero: stale values can be tiny, and
        // their powers would be subnormal, which the processor handles slowly.
        if constexpr (Masked) v[g] = L::select(active[g], v[g], L::splat(0.0));
        below = outputs;
        const V b = L::minOr(L::maxOr(v[g], lowBound), highBound);
        x2[g] = b * b;
        power[g] = x2[g] * b;
        u[g] = b;  // the polynomial's running sum, until the slope weighting
      }
    } else {
      for (int g = 0; g < kGroups; ++g) {
        u[g] = L::load(w.carryA[Q] + g * W);
        sum[g] = L::load(w.carryB[Q] + g * W);
      }
    }
  }

  inline void term(int t) noexcept {
    for (int g = 0; g < kGroups; ++g) sineTerm<L>(t, u[g], power[g], x2[g]);
  }

  inline void weigh(WorkT& w) noexcept {
    for (int g = 0; g < kGroups; ++g) {
      const int lane = g * W;
      const V s = u[g];
      const SlopeLanes<V> before{L::load(w.excess + lane), L::load(w.diff1 + lane),
                                 L::load(w.diff2 + lane), L::load(w.diff3 + lane)};
      SlopeLanes<V> h = before;
      const V weight = slopeWeight<L>(h, v[g] - s);
      put(w.excess + lane, h.excess, before.excess, g);
      put(w.diff1 + lane, h.diff1, before.diff1, g);
      put(w.diff2 + lane, h.diff2, before.diff2, g);
      put(w.diff3 + lane, h.diff3, before.diff3, g);
      u[g] = weight * s;
      sum[g] = L::splat(0.0);  // 0.0 + the first band: -0.0 becomes +0.0, as in the chain
    }
  }

  inline void stage(WorkT& w, const Constants& k, int j) noexcept {
    const V coef = L::load(k.coef[j]);
    const V oneMinus = L::load(k.oneMinus[j]);
    const V bandWeight = L::load(k.weight[j]);
    for (int g = 0; g < kGroups; ++g) {
      const int lane = g * W;
      const V oldLevel = L::load(w.level[j] + lane);
      const V oldDelta = L::load(w.delta[j] + lane);
      V level = oldLevel;
      V delta = oldDelta;
      cascadeStage(u[g], sum[g], level, delta, coef, oneMinus, bandWeight);
      put(w.delta[j] + lane, delta, oldDelta, g);
      put(w.level[j] + lane, level, oldLevel, g);
    }
  }

  inline void store(WorkT& w, const Constants& k) noexcept {
    if constexpr (kShape.endStage == kNumStages) {
      const V last = L::load(k.weight[kNumBands - 1]);
      for (int g = 0; g < kGroups; ++g) L::store(w.carryA[0] + g * W, sum[g] + u[g] * last);
    } else {
      for (int g = 0; g < kGroups; ++g) {
        L::store(w.carryA[Q + 1] + g * W, u[g]);
        L::store(w.carryB[Q + 1] + g * W, sum[g]);
      }
    }
  }
};

// One wavefront step: every unit of every segment, phases interleaved as the
// schedule says.
template <int W, int C, bool Masked>
struct Step {
  using WorkT = Work<C>;
  using Sched = Schedule;

  template <int... Q>
  using Units = std::tuple<SegmentUnits<W, C, Masked, Q>...>;

  template <int... Q>
  static auto makeUnits(std::integer_sequence<int, Q...>) -> Units<Q...>;

  using AllUnits = decltype(makeUnits(std::make_integer_sequence<int, kPlan.count>{}));

  // One function with everything inlined, so the units' vectors live in registers.
  template <int... E>
  [[gnu::flatten]] static void runAll(WorkT& w, const Constants& k,
                                      std::integer_sequence<int, E...>) noexcept {
    AllUnits units;
    (std::get<Sched::kEntries[E].segment>(units).template run<Sched::kEntries[E].phase>(w, k), ...);
  }

  static void run(WorkT& w, const Constants& k) noexcept {
    runAll(w, k, std::make_integer_sequence<int, Sched::kCount>{});
  }
};

// The output stage of up to two channels in the two lanes of a vector, without
// branches: every choice is a select between values that the plain stage would
// compute on its branch, so the bits are the same.
struct OutputLanes {
  using L = Lanes<2>;
  Vec2 last;
  Mask2 wasHigh;
  Mask2 wasLow;
  Vec2 history[kClipHistoryLength];
  Vec2 excess;
  Vec2 diff1;
  Vec2 diff2;
  Vec2 diff3;

  static Mask2 flags(bool a, bool b) noexcept { return Mask2{a ? -1LL : 0LL, b ? -1LL : 0LL}; }

  // A single channel fills both lanes.
  void load(const ClipState& a, const ClipState& b) noexcept {
    last = Vec2{a.clipLast, b.clipLast};
    wasHigh = flags(a.wasHigh, b.wasHigh);
    wasLow = flags(a.wasLow, b.wasLow);
    for (int i = 0; i < kClipHistoryLength; ++i) history[i] = Vec2{a.clipHistory[i], b.clipHistory[i]};
    excess = Vec2{a.outSlope.excess, b.outSlope.excess};
    diff1 = Vec2{a.outSlope.diff1, b.outSlope.diff1};
    diff2 = Vec2{a.outSlope.diff2, b.outSlope.diff2};
    diff3 = Vec2{a.outSlope.diff3, b.outSlope.diff3};
  }

  void storeLane(ClipState& c, int i) const noexcept {
    c.clipLast = last[i];
    c.wasHigh = wasHigh[i] != 0;
    c.wasLow = wasLow[i] != 0;
    for (int h = 0; h < kClipHistoryLength; ++h) c.clipHistory[h] = history[h][i];
    c.outSlope.excess = excess[i];
    c.outSlope.diff1 = diff1[i];
    c.outSlope.diff2 = diff2[i];
    c.outSlope.diff3 = diff3[i];
  }

  Vec2 run(const BlockCoefficients& c, Vec2 x) noexcept {
    const bool trim = c.outputTrim < 1.0;
    const Vec2 trimFactor = L::splat(c.outputTrim);
    if (trim) x = x * trimFactor;
    const Vec2 bound = L::splat(kClipInputBound);
    const Vec2 threshold = L::splat(kClipThreshold);
    const Vec2 followWeight = L::splat(kFollowWeight);
    const Vec2 followOffset = L::splat(kFollowOffset);
    const Vec2 releaseWeight = L::splat(kReleaseWeight);
    const Vec2 releaseOffset = L::splat(kReleaseOffset);
    Vec2 b = L::select((Mask2)(x > bound), bound, L::select((Mask2)(x < -bound), -bound, x));

    const Vec2 followHigh = b * followWeight + followOffset;
    const Vec2 releaseHigh = last * releaseWeight + releaseOffset;
    last = L::select(wasHigh, L::select((Mask2)(b < last), followHigh, releaseHigh), last);
    wasHigh = (Mask2)(b > threshold);
    b = L::select(wasHigh, last * followWeight + followOffset, b);

    const Vec2 followLow = b * followWeight - followOffset;
    const Vec2 releaseLow = last * releaseWeight - releaseOffset;
    last = L::select(wasLow, L::select((Mask2)(b > last), followLow, releaseLow), last);
    wasLow = (Mask2)(b < -threshold);
    b = L::select(wasLow, last * followWeight - followOffset, b);

    const int spacing = c.clipSpacing;
    history[spacing] = b;
    const Vec2 clipOut = last;
    for (int i = 0; i < spacing; ++i) history[i] = history[i + 1];
    last = history[0];

    const Vec2 weight = slopeWeight<L>(*this, x - clipOut);
    Vec2 y = clipOut * weight;
    if (trim) y = y * trimFactor;
    return y;
  }
};

inline bool bothFit(Vec2 y, double limit) noexcept {
  const Mask2 fits = (Mask2)(y <= Lanes<2>::splat(limit)) & (Mask2)(y >= Lanes<2>::splat(-limit));
  return (fits[0] & fits[1]) != 0;
}

// The chain of n frames for C channels, from guarded inputs xin (C per frame) to
// output-stage results handed to sink(frame, y) in frame order, with the recovery
// from non-finite results of the plain chain. Channel i's result is y[i].
template <int W, int C, class Sink>
void runChunk(ChannelState* const* ch, const BlockCoefficients& c, const Constants& k,
              Work<C>& w, const double* xin, int n, double limit, Sink&& sink) noexcept {
  constexpr int kSegments = kPlan.count;
  constexpr int kDepth = kNumPasses * kSegments - 1;  // steps a frame needs to clear the passes
  loadWork(w, ch);
  OutputLanes out;
  out.load(ch[0]->clip, ch[C - 1]->clip);
  bool finite = true;
  w.frames = n;
  for (int s = 0; s < n + kDepth; ++s) {
    w.input = xin + (s < n ? s : n - 1) * C;  // past the end, pass 0 has no frame
    if (s >= kDepth && s < n) {
      Step<W, C, false>::run(w, k);
    } else {
      w.step = s;
      Step<W, C, true>::run(w, k);
    }
    if (s >= kDepth) {
      const double* chainOut = w.carryA[0] + (kNumPasses - 1) * C;
      const Vec2 y = out.run(c, Vec2{chainOut[0], chainOut[C - 1]});
      finite = bothFit(y, limit);
      if (!finite) break;
      sink(s - kDepth, y);
    }
  }
  if (finite) {
    storePassStates<C>(w, ch);
    for (int i = 0; i < C; ++i) out.storeLane(ch[i]->clip, i);
    return;
  }
  recoverChunk<C, false>(ch, c, xin, n, limit, sink);
}

}  // namespace segmented
