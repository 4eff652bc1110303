// The segmented block processor, for long chunks on processors with wide vectors.
// Each pass is cut in two segments: the front (gain, bound, polynomial, slope
// weighting) with stages 0 to 4, and the back with stages 5 to 13 and the last
// band, which balances their latencies. The segments run as a wavefront too: at
// step s the unit u = 2 * pass + segment works on frame s - u, so every unit of
// a step is independent of the others. Units of one segment share vectors, and the
// segments' dependency chains are interleaved, so a step costs about its arithmetic
// rather than the latency of a whole pass. At the chunk's edges every unit
// computes and only those with a frame keep their results; the polynomial of a
// lane without a frame runs on zero. The output stage of a frame runs, without
// branches, as soon as the frame leaves the last pass, so it overlaps the next
// step. Included by FastBlockProcessors.h after FastCommon.h.

namespace segmented {

constexpr int kSegments = 2;

// Pass states of all channels, lane = pass * channels + channel, so a segment's
// lanes are one contiguous run. Each stage belongs to one segment, so the state
// rows are the same whatever the cut.
template <int C>
struct alignas(64) Work : PassLanes<C> {
  using PassLanes<C>::kLanes;  // the padding lanes start from zeros
  // What the units hand on at a step, read by the next units at the next step:
  // every pass's output in its own lane (the front moves them one pass up in
  // registers, so every load matches the store that wrote it and is forwarded),
  // and the back's inputs, u and the band sum, as the front left them.
  double passOut[kLanes];
  double backU[kLanes];
  double backSum[kLanes];
  // The frame entering pass 0 at this step (C values).
  const double* input;
  // At the pipeline's edges: the step number and the chunk's frame count, from
  // which each lane tells whether its unit has a frame.
  double step;
  double frames;
};

// The unit number of every lane of segment q (lane = pass * C + channel); the
// padding lanes never have a frame.
template <int C>
struct UnitNumbers {
  static constexpr int kLanes = Work<C>::kLanes;
  static constexpr auto kTable = [] {
    std::array<std::array<double, kLanes>, kSegments> t{};
    for (int q = 0; q < kSegments; ++q)
      for (int lane = 0; lane < kLanes; ++lane)
        t[q][lane] = lane < kNumPasses * C ? (lane / C) * kSegments + q : 1e9;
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
  for (double* row : {w.passOut, w.backU, w.backSum})
    for (int lane = 0; lane < lanes; ++lane) row[lane] = 0.0;
}

// The units of one segment (Q = 0 the front, 1 the back), all passes and
// channels, in groups of W lanes.
template <int W, int C, bool Masked, int Q>
struct SegmentUnits {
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

  inline void load(WorkT& w, const CoefficientLanes& k) noexcept {
    if constexpr (Masked) {
      const V step = L::splat(w.step);
      const V frames = L::splat(w.frames);
      for (int g = 0; g < kGroups; ++g) {
        const V frame = step - L::load(UnitNumbers<C>::kTable[Q].data() + g * W);
        active[g] = (M)(frame >= L::splat(0.0)) & (M)(frame < frames);
      }
    }
    if constexpr (Q == 0) {
      const V gain = L::load(k.gain);
      const V lowBound = L::splat(-kHalfPi);
      const V highBound = L::splat(kHalfPi);
      // Pass p takes pass p - 1's output from the lanes C below; pass 0 the frame.
      V below{};
      for (int i = 0; i < C; ++i) below[W - C + i] = w.input[i];
      for (int g = 0; g < kGroups; ++g) {
        const V outputs = L::load(w.passOut + g * W);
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
        u[g] = L::load(w.backU + g * W);
        sum[g] = L::load(w.backSum + g * W);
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

  inline void stage(WorkT& w, const CoefficientLanes& k, int j) noexcept {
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

  inline void store(WorkT& w, const CoefficientLanes& k) noexcept {
    if constexpr (Q == 0) {
      for (int g = 0; g < kGroups; ++g) {
        L::store(w.backU + g * W, u[g]);
        L::store(w.backSum + g * W, sum[g]);
      }
    } else {
      const V last = L::load(k.weight[kNumBands - 1]);
      for (int g = 0; g < kGroups; ++g) L::store(w.passOut + g * W, sum[g] + u[g] * last);
    }
  }
};

// One wavefront step: every unit of both segments. Their dependency chains are
// interleaved by rough latencies (in multiply-add pairs: a term 2, the slope
// weighting 8, a stage 7), each phase placed where its segment's previous phase
// would end. Every input is loaded before any output is stored. One function with
// everything inlined, so the units' vectors live in registers.
template <int W, int C, bool Masked>
[[gnu::flatten]] void step(Work<C>& w, const CoefficientLanes& k) noexcept {
  SegmentUnits<W, C, Masked, 0> front;
  SegmentUnits<W, C, Masked, 1> back;
  front.load(w, k);
  back.load(w, k);
  back.stage(w, k, 5);
  front.term(0);
  front.term(1);
  front.term(2);
  back.stage(w, k, 6);
  front.term(3);
  front.term(4);
  front.term(5);
  back.stage(w, k, 7);
  front.term(6);
  front.term(7);
  front.term(8);
  front.term(9);
  back.stage(w, k, 8);
  front.weigh(w);
  back.stage(w, k, 9);
  front.stage(w, k, 0);
  back.stage(w, k, 10);
  front.stage(w, k, 1);
  back.stage(w, k, 11);
  front.stage(w, k, 2);
  back.stage(w, k, 12);
  front.stage(w, k, 3);
  back.stage(w, k, 13);
  front.stage(w, k, 4);
  back.store(w, k);
  front.store(w, k);
}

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
    for (int i = 0; i < kClipHistoryLength; ++i)
      history[i] = Vec2{a.clipHistory[i], b.clipHistory[i]};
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
void runChunk(ChannelState* const* ch, const BlockCoefficients& c, const CoefficientLanes& k,
              Work<C>& w, const double* xin, int n, double limit, Sink&& sink) noexcept {
  constexpr int kDepth = kNumPasses * kSegments - 1;  // steps a frame needs to clear the passes
  loadWork(w, ch);
  OutputLanes out;
  out.load(ch[0]->clip, ch[C - 1]->clip);
  bool finite = true;
  w.frames = n;
  for (int s = 0; s < n + kDepth; ++s) {
    w.input = xin + (s < n ? s : n - 1) * C;  // past the end, pass 0 has no frame
    if (s >= kDepth && s < n) {
      step<W, C, false>(w, k);
    } else {
      w.step = s;
      step<W, C, true>(w, k);
    }
    if (s >= kDepth) {
      const double* chainOut = w.passOut + (kNumPasses - 1) * C;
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
