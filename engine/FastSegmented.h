// The segmented schedule, for long stereo chunks on processors with wide vectors.
// Each pass is cut in two segments: the front (gain, bound, polynomial, slope
// weighting) with stages 0 to 4, and the back with stages 5 to 13 and the last
// band, which balances their latencies. The segments run as a wavefront too: at
// step s the unit u = 2 * pass + segment works on frame s - u, so every unit of
// a step is independent of the others. Units of one segment share vectors, and the
// segments' dependency chains are interleaved, so a step costs about its arithmetic
// rather than the latency of a whole pass. At the chunk's edges a step leaves out
// the groups of lanes where no unit has a frame; in the others every unit computes
// and only those with a frame keep their results, and the polynomial of a lane
// without a frame runs on zero. The output stage of a frame runs, without
// branches, as soon as the frame leaves the last pass, so it overlaps the next
// step. Included by FastBlockProcessors.h after FastCommon.h.

namespace segmented {

// Two segments per pass, cut after stage kFrontStages - 1. The cut is fixed:
// step() interleaves the two segments' phases by hand for it.
constexpr int kSegments = 2;
constexpr int kFrontStages = 5;

// Pass states of all channels, lane = pass * channels + channel, so a segment's
// lanes are one contiguous run. Each stage belongs to one segment, so the state
// rows are the same whatever the cut.
template <int C>
struct alignas(64) SegmentedLanes : PassLanes<C> {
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
  static constexpr int kLanes = SegmentedLanes<C>::kLanes;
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
inline void loadWork(SegmentedLanes<C>& w, ChannelState* const* ch) noexcept {
  constexpr int lanes = SegmentedLanes<C>::kLanes;
  loadPassStates<C>(w, ch);
  for (int lane = kNumPasses * C; lane < lanes; ++lane) {
    w.excess[lane] = w.diff1[lane] = w.diff2[lane] = w.diff3[lane] = 0.0;
    for (int j = 0; j < kNumStages; ++j) w.level[j][lane] = w.delta[j][lane] = 0.0;
  }
  for (double* row : {w.passOut, w.backU, w.backSum})
    for (int lane = 0; lane < lanes; ++lane) row[lane] = 0.0;
}

// The units of one segment (Q = 0 the front, 1 the back), in groups of W lanes:
// the groups [G0, G1) of all passes and channels. A step at the pipeline's edges
// leaves out the groups where no unit has a frame (liveGroups).
template <int W, int C, bool Masked, int Q, int G0, int G1>
struct SegmentUnits {
  using WorkT = SegmentedLanes<C>;
  static constexpr int kGroups = WorkT::kLanes / W;
  static_assert(0 <= G0 && G0 < G1 && G1 <= kGroups);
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

  inline void load(WorkT& w) noexcept {
    if constexpr (Masked) {
      const V step = L::splat(w.step);
      const V frames = L::splat(w.frames);
      for (int g = G0; g < G1; ++g) {
        const V frame = step - L::load(UnitNumbers<C>::kTable[Q].data() + g * W);
        active[g] = (M)(frame >= L::splat(0.0)) & (M)(frame < frames);
      }
    }
    if constexpr (Q == 0) {
      // Pass p takes pass p - 1's output from the lanes C below; pass 0 the frame.
      V below{};
      if constexpr (G0 == 0)
        for (int i = 0; i < C; ++i) below[W - C + i] = w.input[i];
      else
        below = L::load(w.passOut + (G0 - 1) * W);
      for (int g = G0; g < G1; ++g) {
        const V outputs = L::load(w.passOut + g * W);
        v[g] = passInput<L>(shiftUp(below, outputs), L::load(w.gain + g * W));
        // A lane without a frame computes on zero: stale values can be tiny, and
        // their powers would be subnormal, which the processor handles slowly.
        if constexpr (Masked) v[g] = L::select(active[g], v[g], L::splat(0.0));
        below = outputs;
        const V b = boundToHalfPi<L>(v[g]);
        x2[g] = b * b;
        power[g] = x2[g] * b;
        u[g] = b;  // the polynomial's running sum, until the slope weighting
      }
    } else {
      for (int g = G0; g < G1; ++g) {
        u[g] = L::load(w.backU + g * W);
        sum[g] = L::load(w.backSum + g * W);
      }
    }
  }

  inline void term(int t) noexcept {
    for (int g = G0; g < G1; ++g) sineTerm<L>(t, u[g], power[g], x2[g]);
  }

  inline void weigh(WorkT& w) noexcept {
    for (int g = G0; g < G1; ++g) {
      const int lane = g * W;
      const SlopeLanes<V> before{L::load(w.excess + lane), L::load(w.diff1 + lane),
                                 L::load(w.diff2 + lane), L::load(w.diff3 + lane)};
      SlopeLanes<V> h = before;
      u[g] = passDrive<L>(h, v[g], u[g]);
      put(w.excess + lane, h.excess, before.excess, g);
      put(w.diff1 + lane, h.diff1, before.diff1, g);
      put(w.diff2 + lane, h.diff2, before.diff2, g);
      put(w.diff3 + lane, h.diff3, before.diff3, g);
      sum[g] = passSumStart<L>();
    }
  }

  inline void stage(WorkT& w, const CoefficientLanes& k, int j) noexcept {
    const V coef = L::load(k.coef[j]);
    const V oneMinus = L::load(k.oneMinus[j]);
    for (int g = G0; g < G1; ++g) {
      const int lane = g * W;
      const V oldLevel = L::load(w.level[j] + lane);
      const V oldDelta = L::load(w.delta[j] + lane);
      V level = oldLevel;
      V delta = oldDelta;
      cascadeStage(u[g], sum[g], level, delta, coef, oneMinus, L::load(w.weight[j] + lane));
      put(w.delta[j] + lane, delta, oldDelta, g);
      put(w.level[j] + lane, level, oldLevel, g);
    }
  }

  inline void store(WorkT& w) noexcept {
    if constexpr (Q == 0) {
      for (int g = G0; g < G1; ++g) {
        L::store(w.backU + g * W, u[g]);
        L::store(w.backSum + g * W, sum[g]);
      }
    } else {
      for (int g = G0; g < G1; ++g) {
        const V last = L::load(w.weight[kNumBands - 1] + g * W);
        L::store(w.passOut + g * W, passOutput<L>(sum[g], u[g], last));
      }
    }
  }
};

// One wavefront step: every unit of both segments. Their dependency chains are
// interleaved by rough latencies (in multiply-add pairs: a term 2, the slope
// weighting 8, a stage 7), each phase placed where its segment's previous phase
// would end. Every input is loaded before any output is stored. One function with
// everything inlined, so the units' vectors live in registers.
template <int W, int C, bool Masked, int G0, int G1>
[[gnu::flatten]] void step(SegmentedLanes<C>& w, const CoefficientLanes& k) noexcept {
  static_assert(kSegments == 2 && kFrontStages == 5, "the phases below are laid out for this cut");
  SegmentUnits<W, C, Masked, 0, G0, G1> front;
  SegmentUnits<W, C, Masked, 1, G0, G1> back;
  front.load(w);
  back.load(w);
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
  back.store(w);
  front.store(w);
}

// The groups [first, end) in which some unit has a frame at a step of the pipeline's
// edges; group g holds the passes [g W / C, (g + 1) W / C), units kSegments p + q. The live groups
// are one run, and never none: at every step of a chunk some unit has a frame. Leaving the others
// out is safe: a unit with a frame reads only carries that a unit with a frame wrote
// at the step before, and a left-out group keeps its state.
template <int W, int C>
constexpr std::pair<int, int> liveGroups(int step, int frames) noexcept {
  constexpr int kGroups = SegmentedLanes<C>::kLanes / W;
  int first = kGroups;
  int end = 0;
  for (int g = 0; g < kGroups; ++g) {
    const int firstPass = g * W / C;
    const int lastPass = ((g + 1) * W / C < kNumPasses ? (g + 1) * W / C : kNumPasses) - 1;
    const int firstUnit = kSegments * firstPass;
    const int lastUnit = kSegments * lastPass + kSegments - 1;
    if (firstPass <= lastPass && someUnitHasFrame(firstUnit, lastUnit, step, frames)) {
      first = first < g ? first : g;
      end = g + 1;
    }
  }
  return {first, end};
}

// The masked steps, one for each run of groups [G0, G1), indexed by G0 * (groups
// + 1) + G1. Only up to four groups (eight lanes): narrower vectors would need
// many more copies of the step, and run the segmented schedule only in tests.
template <int W, int C>
struct EdgeSteps {
  static constexpr int kGroups = SegmentedLanes<C>::kLanes / W;
  static constexpr bool kByRun = kGroups <= 4;
  using Function = void (*)(SegmentedLanes<C>&, const CoefficientLanes&) noexcept;

  template <int I>
  static constexpr Function entry() noexcept {
    constexpr int g0 = I / (kGroups + 1);
    constexpr int g1 = I % (kGroups + 1);
    if constexpr (kByRun && g0 < g1)
      return &step<W, C, true, g0, g1>;
    else
      return nullptr;
  }
  template <std::size_t... I>
  static constexpr std::array<Function, sizeof...(I)> table(std::index_sequence<I...>) noexcept {
    return {entry<static_cast<int>(I)>()...};
  }
  static constexpr auto kByRunTable =
      table(std::make_index_sequence<(kGroups + 1) * (kGroups + 1)>{});

  static void run(SegmentedLanes<C>& w, const CoefficientLanes& k) noexcept {
    if constexpr (kByRun) {
      const auto [first, end] =
          liveGroups<W, C>(static_cast<int>(w.step), static_cast<int>(w.frames));
      kByRunTable[first * (kGroups + 1) + end](w, k);
    } else {
      step<W, C, true, 0, kGroups>(w, k);
    }
  }
};

// The order in which the segmented chunk runs its steps, for the pipelined
// chunk loop (runPipelinedChunk).
template <int W, int C>
struct Pipeline {
  using WorkT = SegmentedLanes<C>;
  static constexpr bool kExtended = false;
  static constexpr int kDepth =
      kNumPasses * kSegments - 1;  // steps a frame needs to clear the passes
  static void load(WorkT& w, ChannelState* const* ch, const CoefficientLanes&,
                   const BlockCoefficients& first) noexcept {
    loadWork(w, ch);
    fillCoefficientRows<C>(w, first);
  }
  // Where parameters change inside the chunk, unit u = 2 p + segment reaching a
  // frame that starts a new set: the front takes the gain and its band weights, the
  // back the other band weights.
  static void takeCoefficients(WorkT& w, int unit, const BlockCoefficients& set) noexcept {
    const auto u = static_cast<unsigned>(unit);  // never negative
    const int pass = static_cast<int>(u / kSegments);
    if (u % kSegments == 0)
      takePassCoefficients<C>(w, pass, set, true, 0, kFrontStages);
    else
      takePassCoefficients<C>(w, pass, set, false, kFrontStages, kNumBands);
  }
  template <bool Masked>
  static void run(WorkT& w, const CoefficientLanes& k) noexcept {
    if constexpr (Masked)
      EdgeSteps<W, C>::run(w, k);
    else
      step<W, C, false, 0, SegmentedLanes<C>::kLanes / W>(w, k);
  }
  static const double* chainOutput(const WorkT& w) noexcept {
    return w.passOut + (kNumPasses - 1) * C;
  }
  static void store(WorkT& w, ChannelState* const* ch) noexcept { storePassStates<C>(w, ch); }
};

}  // namespace segmented
