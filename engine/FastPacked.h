// The packed schedule, for the Audio Unit kernel's long chunks on processors
// with wide vectors. Each pass is cut into three units: the front (gain, bound, the
// x87 polynomial, slope weighting), the first half of the stages (0 to 6) and the
// second half (7 to 13). The units run as a wavefront: at step s the unit
// u = 3 * pass + part works on frame s - u, so every unit of a step is independent of
// the others. Both halves do the same arithmetic with their own coefficients, so
// they share vectors: the stage lanes hold the first halves of all passes, then the
// second halves right after them, with each lane's coefficients in rows made once
// per chunk. One channel's eighteen half-passes fill three vectors of eight where
// the segmented schedule's halves took four. At the chunk's edges every vector unit
// computes and only those with a frame keep their state; the polynomial of a lane
// without a frame runs on zero, and a triple of them without any frame not at all. (Two channels
// measured slower this way than in the segmented schedule, so the stereo paths keep that.) Included
// by FastBlockProcessors.h after FastCommon.h.

namespace packed {

constexpr int kHalfStages = kNumStages / 2;

// Lane numbers: front lane and first-half lane p * C + channel; second-half lane N
// plus that, N = passes * channels. Rows are padded to whole vectors.
template <int W, int C>
struct alignas(64) PackedLanes {
  static constexpr int kPassLanes = kNumPasses * C;
  static constexpr int kFrontLanes = (kPassLanes + W - 1) / W * W;
  static constexpr int kStageLanes = (2 * kPassLanes + W - 1) / W * W;
  // Stage state and coefficients: row i holds stage i in first-half lanes and stage
  // 7 + i in second-half lanes; the padding lanes have zero coefficients.
  double level[kHalfStages][kStageLanes];
  double delta[kHalfStages][kStageLanes];
  double coef[kHalfStages][kStageLanes];
  double oneMinus[kHalfStages][kStageLanes];
  double weight[kHalfStages][kStageLanes];
  double lastWeight[kStageLanes];  // the last band's weight in second-half lanes
  double excess[kFrontLanes];
  double diff1[kFrontLanes];
  double diff2[kFrontLanes];
  double diff3[kFrontLanes];
  // What a step hands on to the next: the fronts' drives; what the stages leave (u
  // and the band sum); and the passes' outputs (sum + u * last weight, meaningful
  // in second-half lanes), which the next fronts read 8 C lanes further down.
  double front[kFrontLanes];
  double stageU[kStageLanes];
  double stageSum[kStageLanes];
  double passOut[kStageLanes];
  // The extended polynomial goes through memory: the x87 unit has no vectors.
  alignas(64) double bounded[kFrontLanes];
  alignas(64) double sines[kFrontLanes];
  // The frame entering pass 0 at this step (C values); at the pipeline's edges, the
  // step number and the chunk's frame count, from which a lane tells whether its
  // unit has a frame.
  const double* input;
  double step;
  double frames;
};

inline void fill(double* p, int n, double value) noexcept {
  for (int i = 0; i < n; ++i) p[i] = value;
}

// Stage j < 7 in row j at the pass lane, stage 7 + i in row i, N lanes further.
template <int W, int C>
struct StageInHalves {
  std::pair<int, int> operator()(int j, int lane) const noexcept {
    return j < kHalfStages
               ? std::pair<int, int>{j, lane}
               : std::pair<int, int>{j - kHalfStages, PackedLanes<W, C>::kPassLanes + lane};
  }
};

template <int W, int C>
inline void loadWork(PackedLanes<W, C>& w, ChannelState* const* ch,
                     const CoefficientLanes& k) noexcept {
  using WorkT = PackedLanes<W, C>;
  constexpr int N = WorkT::kPassLanes;
  constexpr int S = WorkT::kStageLanes;
  constexpr int F = WorkT::kFrontLanes;
  for (int i = 0; i < kHalfStages; ++i) {
    fill(w.level[i], S, 0.0);
    fill(w.delta[i], S, 0.0);
    fill(w.coef[i], S, 0.0);
    fill(w.oneMinus[i], S, 0.0);
    fill(w.weight[i], S, 0.0);
  }
  for (double* row : {w.lastWeight, w.stageU, w.stageSum, w.passOut}) fill(row, S, 0.0);
  for (double* row : {w.excess, w.diff1, w.diff2, w.diff3, w.front, w.bounded, w.sines})
    fill(row, F, 0.0);
  movePassStates<true, C>(w, ch, StageInHalves<W, C>{});
  for (int lane = 0; lane < N; ++lane) {
    for (int i = 0; i < kHalfStages; ++i) {
      w.coef[i][lane] = k.coef[i][0];
      w.oneMinus[i][lane] = k.oneMinus[i][0];
      w.weight[i][lane] = k.weight[i][0];
      w.coef[i][N + lane] = k.coef[kHalfStages + i][0];
      w.oneMinus[i][N + lane] = k.oneMinus[kHalfStages + i][0];
      w.weight[i][N + lane] = k.weight[kHalfStages + i][0];
    }
    w.lastWeight[N + lane] = k.weight[kNumBands - 1][0];
  }
}

// The unit number of every lane; padding lanes never have a frame.
template <int W, int C>
struct UnitNumbers {
  using WorkT = PackedLanes<W, C>;
  static constexpr int N = WorkT::kPassLanes;
  static constexpr auto kFront = [] {
    std::array<double, WorkT::kFrontLanes> t{};
    for (int lane = 0; lane < WorkT::kFrontLanes; ++lane) t[lane] = lane < N ? 3 * (lane / C) : 1e9;
    return t;
  }();
  static constexpr auto kStage = [] {
    std::array<double, WorkT::kStageLanes> t{};
    for (int lane = 0; lane < WorkT::kStageLanes; ++lane)
      t[lane] = lane < N ? 3 * (lane / C) + 1 : lane < 2 * N ? 3 * ((lane - N) / C) + 2 : 1e9;
    return t;
  }();
};

template <int W, int C, bool Masked>
struct Step {
  using WorkT = PackedLanes<W, C>;
  static constexpr int N = WorkT::kPassLanes;
  static constexpr int kFrontGroups = WorkT::kFrontLanes / W;
  static constexpr int kStageGroups = WorkT::kStageLanes / W;
  using L = Lanes<W>;
  using V = typename L::V;
  using M = typename L::M;

  // Lanes [R, R + W) of the pair (a, b).
  template <int R, std::size_t... I>
  static V window(V a, V b, std::index_sequence<I...>) noexcept {
    return __builtin_shufflevector(a, b, (R + static_cast<int>(I))...);
  }

  static M activity(const double* units, const V step, const V frames) noexcept {
    const V frame = step - L::load(units);
    return (M)(frame >= L::splat(0.0)) & (M)(frame < frames);
  }

  // At the edges a unit without a frame computes, but its state keeps its value.
  template <int G>
  static void put(double* p, V value, V old, const M (&active)[G], int g) noexcept {
    if constexpr (Masked)
      L::store(p, L::select(active[g], value, old));
    else
      L::store(p, value);
  }

  [[gnu::flatten]] static void run(WorkT& w, const CoefficientLanes& k) noexcept {
    M activeFront[Masked ? kFrontGroups : 1];
    M activeStage[Masked ? kStageGroups : 1];
    if constexpr (Masked) {
      const V step = L::splat(w.step);
      const V frames = L::splat(w.frames);
      for (int g = 0; g < kFrontGroups; ++g)
        activeFront[g] = activity(UnitNumbers<W, C>::kFront.data() + g * W, step, frames);
      for (int g = 0; g < kStageGroups; ++g)
        activeStage[g] = activity(UnitNumbers<W, C>::kStage.data() + g * W, step, frames);
    }

    // Fronts: pass p takes pass p - 1's output, 8 C lanes further up in the passes'
    // outputs; pass 0 takes the frame.
    V v[kFrontGroups];
    V s[kFrontGroups];
    {
      const V gain = L::load(k.gain);
      for (int g = 0; g < kFrontGroups; ++g) {
        V x = L::load(w.passOut + 8 * C + g * W);
        if (g == 0)
          for (int i = 0; i < C; ++i) x[i] = w.input[i];
        v[g] = passInput<L>(x, gain);
        // A lane without a frame computes on zero: stale values can be tiny, and
        // their powers would be subnormal, which the processor handles slowly.
        if constexpr (Masked) v[g] = L::select(activeFront[g], v[g], L::splat(0.0));
        const V b = boundToHalfPi<L>(v[g]);
        // The triples fill in the passes' lanes; the padding keeps b.
        L::store(w.bounded + g * W, b);
        L::store(w.sines + g * W, b);
      }
    }

    // Stage inputs: first halves take the drive their fronts made at the last step,
    // with the band sum at 0.0; second halves take what their first halves left,
    // N lanes further down.
    V u[kStageGroups];
    V sum[kStageGroups];
    {
      V firstHalfU[kStageGroups];
      V firstHalfSum[kStageGroups];
      for (int g = 0; g < kStageGroups; ++g) {
        firstHalfU[g] = L::load(w.stageU + g * W);
        firstHalfSum[g] = L::load(w.stageSum + g * W);
      }
      stageInputs(w, firstHalfU, firstHalfSum, u, sum,
                  std::make_integer_sequence<int, kStageGroups>{});
    }

    // The stages, with the fronts' polynomial in between (its x87 chains overlap
    // the stages' vector work: three lanes after each of the first three stages)
    // and their slope weighting before the last stage.
    // At the pipeline's edges a triple whose three fronts have no frame is left out:
    // their sines stay the bounded inputs stored above, finite values the masks drop.
    static_assert(kNumPasses * C == 9, "three triples of polynomial lanes");
    stage(w, u, sum, activeStage, 0);
    if (!Masked || tripleLive(w, 0)) sineSeriesX87Triple(w.bounded, w.sines);
    stage(w, u, sum, activeStage, 1);
    if (!Masked || tripleLive(w, 1)) sineSeriesX87Triple(w.bounded + 3, w.sines + 3);
    stage(w, u, sum, activeStage, 2);
    if (!Masked || tripleLive(w, 2)) sineSeriesX87Triple(w.bounded + 6, w.sines + 6);
    stage(w, u, sum, activeStage, 3);
    stage(w, u, sum, activeStage, 4);
    stage(w, u, sum, activeStage, 5);
    weigh(w, v, s, activeFront);
    stage(w, u, sum, activeStage, 6);

    for (int g = 0; g < kStageGroups; ++g) {
      L::store(w.stageU + g * W, u[g]);
      L::store(w.stageSum + g * W, sum[g]);
      L::store(w.passOut + g * W, passOutput<L>(sum[g], u[g], L::load(w.lastWeight + g * W)));
    }
  }

  template <int... G>
  static void stageInputs(const WorkT& w, const V (&firstHalfU)[kStageGroups],
                          const V (&firstHalfSum)[kStageGroups], V (&u)[kStageGroups],
                          V (&sum)[kStageGroups], std::integer_sequence<int, G...>) noexcept {
    (stageInput<G>(w, firstHalfU, firstHalfSum, u, sum), ...);
  }

  // The input (u and the band sum so far) of stage group G, the lanes [G W, G W + W):
  // a group of first halves takes its fronts' drive and a sum of 0.0; a group of
  // second halves takes what the first halves left at the last step, N lanes
  // below, shifted into place across two vectors; the group where the first
  // halves end and the second ones begin takes each lane from its side.
  template <int G>
  static void stageInput(const WorkT& w, const V (&firstHalfU)[kStageGroups],
                         const V (&firstHalfSum)[kStageGroups], V (&u)[kStageGroups],
                         V (&sum)[kStageGroups]) noexcept {
    constexpr int kBase = G * W;
    if constexpr (kBase + W <= N) {
      u[G] = L::load(w.front + kBase);
      sum[G] = passSumStart<L>();
    } else {
      // Lanes [kBase - N, kBase - N + W) of what the stages left.
      constexpr int kFrom = kBase - N;
      constexpr int kQ = kFrom >= 0 ? kFrom / W : -1;
      constexpr int kR = kFrom - kQ * W;
      const V zero = L::splat(0.0);
      const V aU = kQ >= 0 ? firstHalfU[kQ >= 0 ? kQ : 0] : zero;
      const V aSum = kQ >= 0 ? firstHalfSum[kQ >= 0 ? kQ : 0] : zero;
      const V shiftedU = window<kR>(aU, firstHalfU[kQ + 1], std::make_index_sequence<W>{});
      const V shiftedSum = window<kR>(aSum, firstHalfSum[kQ + 1], std::make_index_sequence<W>{});
      if constexpr (kBase >= N) {
        u[G] = shiftedU;
        sum[G] = shiftedSum;
      } else {
        // The group where the first halves end and the second halves begin.
        M second{};
        for (int i = 0; i < W; ++i) second[i] = kBase + i >= N ? -1 : 0;
        u[G] = L::select(second, shiftedU, L::load(w.front + kBase));
        sum[G] = L::select(second, shiftedSum, passSumStart<L>());
      }
    }
  }

  // Whether some front of triple t (passes 3 t to 3 t + 2, units 3 p) has a frame.
  static bool tripleLive(const WorkT& w, int t) noexcept {
    return someUnitHasFrame(3 * (3 * t), 3 * (3 * t + 2), static_cast<int>(w.step),
                            static_cast<int>(w.frames));
  }

  static void stage(WorkT& w, V (&u)[kStageGroups], V (&sum)[kStageGroups],
                    const M (&active)[Masked ? kStageGroups : 1], int i) noexcept {
    for (int g = 0; g < kStageGroups; ++g) {
      const int lane = g * W;
      const V coef = L::load(w.coef[i] + lane);
      const V oneMinus = L::load(w.oneMinus[i] + lane);
      const V bandWeight = L::load(w.weight[i] + lane);
      const V oldLevel = L::load(w.level[i] + lane);
      const V oldDelta = L::load(w.delta[i] + lane);
      V level = oldLevel;
      V delta = oldDelta;
      cascadeStage(u[g], sum[g], level, delta, coef, oneMinus, bandWeight);
      put(w.delta[i] + lane, delta, oldDelta, active, g);
      put(w.level[i] + lane, level, oldLevel, active, g);
    }
  }

  static void weigh(WorkT& w, const V (&v)[kFrontGroups], V (&s)[kFrontGroups],
                    const M (&active)[Masked ? kFrontGroups : 1]) noexcept {
    // Lane by lane: the x87 unit stored them one by one, and a vector load over
    // several stores would wait for them to reach the cache.
    for (int g = 0; g < kFrontGroups; ++g)
      for (int i = 0; i < W; ++i) s[g][i] = w.sines[g * W + i];
    for (int g = 0; g < kFrontGroups; ++g) {
      const int lane = g * W;
      const SlopeLanes<V> before{L::load(w.excess + lane), L::load(w.diff1 + lane),
                                 L::load(w.diff2 + lane), L::load(w.diff3 + lane)};
      SlopeLanes<V> h = before;
      const V drive = passDrive<L>(h, v[g], s[g]);
      put(w.excess + lane, h.excess, before.excess, active, g);
      put(w.diff1 + lane, h.diff1, before.diff1, active, g);
      put(w.diff2 + lane, h.diff2, before.diff2, active, g);
      put(w.diff3 + lane, h.diff3, before.diff3, active, g);
      L::store(w.front + lane, drive);
    }
  }
};

// The order in which the packed chunk runs its steps, for the pipelined chunk loop
// (runPipelinedChunk).
template <int W, int C>
struct Pipeline {
  using WorkT = PackedLanes<W, C>;
  static constexpr bool kExtended = true;
  static constexpr int kDepth = 3 * kNumPasses - 1;  // steps a frame needs to clear the passes
  // The kernel's parameters do not change inside a block: the set is k's.
  static void load(WorkT& w, ChannelState* const* ch, const CoefficientLanes& k,
                   const BlockCoefficients&) noexcept {
    loadWork(w, ch, k);
  }
  template <bool Masked>
  static void run(WorkT& w, const CoefficientLanes& k) noexcept {
    Step<W, C, Masked>::run(w, k);
  }
  // The last pass's second half.
  static const double* chainOutput(const WorkT& w) noexcept {
    return w.passOut + 2 * WorkT::kPassLanes - C;
  }
  static void store(WorkT& w, ChannelState* const* ch) noexcept {
    movePassStates<false, C>(w, ch, StageInHalves<W, C>{});
  }
};

}  // namespace packed
