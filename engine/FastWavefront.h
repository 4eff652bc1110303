// The wavefront schedule. Step s runs pass p on frame s - p, so the passes
// of a step never wait for each other, and the passes of all channels share the
// lanes of vectors. n frames take n + 8 steps:
//
//            step:  0    1    2   ...   8    9   ...  n+7
//   pass 0         f0   f1   f2   ...  f8   f9
//   pass 1              f0   f1   ...  f7   f8
//    ...                          ...
//   pass 8                             f0   f1   ...  f(n-1)
//
// Frame f enters pass 0 at step f and leaves pass 8 at step f + 8. Steps at the
// edges of a chunk take only the passes that have a frame, so short chunks cost
// little more than their frames. The segmented and packed schedules run the same
// wavefront over finer units, parts of passes. Included by FastBlockProcessors.h
// after FastCommon.h.

namespace wavefront {

constexpr int kPipelineDepth = kNumPasses - 1;  // steps a frame needs to clear the passes

// Pass states of all channels, lane = pass * channels + channel, so a step's
// active lanes are one contiguous run.
template <int C>
struct alignas(64) WavefrontLanes : PassLanes<C> {
  // carry[p * C + ch] is the input of pass p; pass 8 writes the chain's output
  // into the slots after it.
  alignas(32) double carry[(kNumPasses + 1) * C];
};

// Three lanes at a time in the x87 unit's registers; the one or two left over at a
// chunk's edges take the plain evaluation.
template <int N>
inline void sineExtendedAll(const double* x, double* out) noexcept {
  if constexpr (N >= 3) {
    sineSeriesX87Triple(x, out);
    sineExtendedAll<N - 3>(x + 3, out + 3);
  } else {
    for (int i = 0; i < N; ++i) out[i] = sineSeriesExtended(x[i]);
  }
}

// N groups of W lanes each, the first at lane `first`, side by side.
// PerLane: the gain and band weights come from each lane's rows (a chunk in which
// parameters change), else from the chunk's one set in k, loaded once per stage.
template <int W, int N, bool Extended, bool PerLane>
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
  inline void bound(const WavefrontLanes<C>& w, const CoefficientLanes& k, double* bounded,
                    int lane0) noexcept {
    for (int g = 0; g < N; ++g) {
      const V gain = PerLane ? L::load(w.gain + first + g * W) : L::load(k.gain);
      v[g] = passInput<L>(L::load(w.carry + first + g * W), gain);
      const V b = boundToHalfPi<L>(v[g]);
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

  // One group's polynomial after another: the out-of-order core overlaps their
  // chains anyway, and with the groups' terms side by side the compiler computed
  // every power first and kept them on the stack.
  inline void sine() noexcept {
    for (int g = 0; g < N; ++g)
      for (int t = 0; t < 10; ++t) sineTerm<L>(t, u[g], power[g], x2[g]);
  }

  template <int C>
  inline void weigh(WavefrontLanes<C>& w) noexcept {
    for (int g = 0; g < N; ++g) {
      const int lane = first + g * W;
      SlopeLanes<V> h{L::load(w.excess + lane), L::load(w.diff1 + lane), L::load(w.diff2 + lane),
                      L::load(w.diff3 + lane)};
      u[g] = passDrive<L>(h, v[g], u[g]);
      L::store(w.excess + lane, h.excess);
      L::store(w.diff1 + lane, h.diff1);
      L::store(w.diff2 + lane, h.diff2);
      L::store(w.diff3 + lane, h.diff3);
      sum[g] = passSumStart<L>();
    }
  }

  template <int C>
  inline void stage(WavefrontLanes<C>& w, const CoefficientLanes& k, int j) noexcept {
    const V coef = L::load(k.coef[j]);
    const V oneMinus = L::load(k.oneMinus[j]);
    const V weight = L::load(k.weight[j]);
    for (int g = 0; g < N; ++g) {
      const int lane = first + g * W;
      V level = L::load(w.level[j] + lane);
      V delta = L::load(w.delta[j] + lane);
      cascadeStage(u[g], sum[g], level, delta, coef, oneMinus,
                   PerLane ? L::load(w.weight[j] + lane) : weight);
      L::store(w.delta[j] + lane, delta);
      L::store(w.level[j] + lane, level);
    }
  }

  // The outputs go one pass further up.
  template <int C>
  inline void back(WavefrontLanes<C>& w, const CoefficientLanes& k) noexcept {
    for (int g = 0; g < N; ++g) {
      const int lane = first + g * W;
      const V last =
          PerLane ? L::load(w.weight[kNumBands - 1] + lane) : L::load(k.weight[kNumBands - 1]);
      L::store(w.carry + lane + C, passOutput<L>(sum[g], u[g], last));
    }
  }
};

// Stands in for the groups of a width that a step does not use.
struct NoGroups {
  template <int C>
  void bound(const WavefrontLanes<C>&, const CoefficientLanes&, double*, int) noexcept {}
  void takeSine(const double*, int) noexcept {}
  void sine() noexcept {}
  template <int C>
  void weigh(WavefrontLanes<C>&) noexcept {}
  template <int C>
  void stage(WavefrontLanes<C>&, const CoefficientLanes&, int) noexcept {}
  template <int C>
  void back(WavefrontLanes<C>&, const CoefficientLanes&) noexcept {}
};

template <int W, int N, bool Extended, bool PerLane>
using GroupsOf = std::conditional_t<(N > 0), Groups<W, N, Extended, PerLane>, NoGroups>;

// One wavefront step over the active lanes [lane0, lane0 + 8 N8 + 4 N4 + 2 N2 + N1):
// the groups are interleaved phase by phase and stage by stage so that their
// dependency chains overlap.
template <int C, bool Extended, bool PerLane, int N8, int N4, int N2, int N1>
void step(WavefrontLanes<C>& w, const CoefficientLanes& k, int lane0) noexcept {
  GroupsOf<8, N8, Extended, PerLane> g8{};
  GroupsOf<4, N4, Extended, PerLane> g4{};
  GroupsOf<2, N2, Extended, PerLane> g2{};
  GroupsOf<1, N1, Extended, PerLane> g1{};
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
    g8.sine();
    g4.sine();
    g2.sine();
    g1.sine();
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
  g8.back(w, k);
  g4.back(w, k);
  g2.back(w, k);
  g1.back(w, k);
}

template <int C, bool Extended>
using StepFunction = void (*)(WavefrontLanes<C>&, const CoefficientLanes&, int) noexcept;

// The step for `active` consecutive passes, split into the widest groups that fit
// in W lanes.
template <int W, int C, bool Extended, bool PerLane, int Active>
constexpr StepFunction<C, Extended> stepFor() noexcept {
  constexpr int lanes = Active * C;
  constexpr int n8 = W >= 8 ? lanes / 8 : 0;
  constexpr int n4 = W >= 4 ? (lanes - 8 * n8) / 4 : 0;
  constexpr int n2 = (lanes - 8 * n8 - 4 * n4) / 2;
  constexpr int n1 = lanes - 8 * n8 - 4 * n4 - 2 * n2;
  return &step<C, Extended, PerLane, n8, n4, n2, n1>;
}

template <int W, int C, bool Extended, bool PerLane>
struct StepTable {
  static constexpr StepFunction<C, Extended> byActive[kNumPasses + 1] = {
      nullptr,
      stepFor<W, C, Extended, PerLane, 1>(),
      stepFor<W, C, Extended, PerLane, 2>(),
      stepFor<W, C, Extended, PerLane, 3>(),
      stepFor<W, C, Extended, PerLane, 4>(),
      stepFor<W, C, Extended, PerLane, 5>(),
      stepFor<W, C, Extended, PerLane, 6>(),
      stepFor<W, C, Extended, PerLane, 7>(),
      stepFor<W, C, Extended, PerLane, 8>(),
      stepFor<W, C, Extended, PerLane, 9>()};
};

// Runs n frames (guarded inputs xin, C per frame) through the nine passes, filling
// the wavefront at the start and draining it at the end; chain outputs go to xc.
// Where parameters change inside the chunk, pass p takes the new coefficients of
// frame f at step f + p, as it reaches that frame.
template <int W, int C, bool Extended, class Frames>
void runPasses(WavefrontLanes<C>& w, const CoefficientLanes& k, Frames& frames, const double* xin,
               double* xc, int n) noexcept {
  for (int s = 0; s < n + kPipelineDepth; ++s) {
    const int lo = s - n + 1 > 0 ? s - n + 1 : 0;
    const int hi = s < kPipelineDepth ? s : kPipelineDepth;
    frames.step(s, kPipelineDepth, [&](int pass, const BlockCoefficients& set) noexcept {
      takePassCoefficients<C>(w, pass, set, true, 0, kNumBands);
    });
    if (s < n)
      for (int ch = 0; ch < C; ++ch) w.carry[ch] = xin[s * C + ch];
    StepTable<W, C, Extended, Frames::kChanging>::byActive[hi - lo + 1](w, k, lo * C);
    if (hi == kPipelineDepth)
      for (int ch = 0; ch < C; ++ch)
        xc[(s - kPipelineDepth) * C + ch] = w.carry[kNumPasses * C + ch];
  }
}

// The output stage's state through a chunk: two channels in the two lanes of a
// vector, one channel on its own (two lanes of one channel would cost twice).
template <int C>
using OutputClip = std::conditional_t<C == 2, ClipLanes, ClipState>;

inline void loadClip(ClipLanes& clip, ChannelState* const* ch) noexcept {
  clip.load(ch[0]->clip, ch[1]->clip);
}
inline void loadClip(ClipState& clip, ChannelState* const* ch) noexcept { clip = ch[0]->clip; }
inline void storeClip(const ClipLanes& clip, ChannelState* const* ch) noexcept {
  clip.storeLane(ch[0]->clip, 0);
  clip.storeLane(ch[1]->clip, 1);
}
inline void storeClip(const ClipState& clip, ChannelState* const* ch) noexcept {
  ch[0]->clip = clip;
}

// The output stage of n frames, after the passes, without branches. Returns false,
// early, when a result is not finite or beyond limit, the largest magnitude the
// output format holds.
template <int C, class Frames>
bool runOutputStages(Frames& frames, OutputClip<C>& clip, const double* xc, double* y, int n,
                     double limit) noexcept {
  const int spacing = frames.first().clipSpacing;
  for (int f = 0; f < n; ++f) {
    if constexpr (C == 2) {
      const Vec2 v = processOutputStage<Lanes<2>>(clip, frames.trimAt(f), spacing,
                                                  Vec2{xc[2 * f], xc[2 * f + 1]});
      if (!bothFit(v, limit)) return false;
      y[2 * f] = v[0];
      y[2 * f + 1] = v[1];
    } else {
      const double v = processOutputStage<Lanes<1>>(clip, frames.trimAt(f), spacing, xc[f]);
      if (!fitsOutput(v, limit)) return false;
      y[f] = v;
    }
  }
  return true;
}

// The chain of n frames for C channels, from guarded inputs xin (C per frame) to
// output-stage results handed to sink(frame, y) in frame order (channel i in y[i]),
// with the recovery from non-finite results of the plain chain.
template <int W, int C, bool Extended, class Frames, class Sink>
void runChunk(ChannelState* const* ch, Frames& frames, const CoefficientLanes& k,
              WavefrontLanes<C>& w, const double* xin, double* y, int n, double limit,
              Sink&& sink) noexcept {
  loadPassStates<C>(w, ch);
  if constexpr (Frames::kChanging) fillCoefficientRows<C>(w, frames.first());
  OutputClip<C> clip;
  loadClip(clip, ch);
  runPasses<W, C, Extended>(w, k, frames, xin, y, n);  // y holds the chain outputs for a moment
  if (runOutputStages<C>(frames, clip, y, y, n, limit)) {
    storePassStates<C>(w, ch);
    storeClip(clip, ch);
    for (int f = 0; f < n; ++f) sink(f, Vec2{y[f * C], y[f * C + C - 1]});
    return;
  }
  recoverChunk<C, Extended>(ch, frames, xin, n, limit, sink);
}

}  // namespace wavefront
