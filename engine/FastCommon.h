// What every fast block processor shares: the chain's steps and lane types
// (ChainSteps.h), the block's coefficients in lanes, the pass states in lanes, the
// guard and the recovery from non-finite results. The dither (DitherBits.h) and the
// x87 polynomial (SineX87Triple.h) are included by the path's file first. Included by
// FastBlockProcessors.h, inside each instruction set path's own anonymous namespace.
//
// Expects: MB2_MAX_WIDTH (2, 4 or 8), the widest lane type the includer builds.

// Named as in the plain operations, whose signatures the scalar steps share:
// detail::processOutputStage is this build's, mb2::processOutputStage the plain one.
namespace detail {
#include "ChainSteps.h"
}  // namespace detail
using namespace detail;

constexpr int kChunkFrames = 512;

// The block's coefficients as the processors load them: each stage's coefficient
// and its complement, the band weights and the pass gain, each repeated across
// eight lanes so that any width loads it.
struct alignas(64) CoefficientLanes {
  double coef[kNumStages][8];
  double oneMinus[kNumStages][8];
  double weight[kNumBands][8];
  double gain[8];
};

inline void fillLanes(double (&dst)[8], double v) noexcept {
  for (double& d : dst) d = v;
}

// The band weights and the gain, which follow the parameters.
inline void spreadParameterCoefficients(CoefficientLanes& k, const BlockCoefficients& c) noexcept {
  for (int j = 0; j < kNumBands; ++j) fillLanes(k.weight[j], c.bandWeight[j]);
  fillLanes(k.gain, c.passGain);
}

inline void spreadCoefficients(CoefficientLanes& k, const BlockCoefficients& c) noexcept {
  forEachStageCoefficient(c, [&](int j, double coef) noexcept {
    fillLanes(k.coef[j], coef);
    fillLanes(k.oneMinus[j], 1.0 - coef);
  });
  spreadParameterCoefficients(k, c);
}

// Pass states of all channels in lanes: lane = pass * C + channel, so the lanes of
// consecutive passes are one contiguous run. Rows are padded to whole 64-byte
// lines, so no group's load or store splits one. Wavefront and segmented keep these rows.
template <int C>
struct alignas(64) PassLanes {
  static constexpr int kLanes = (kNumPasses * C + 7) / 8 * 8;
  double level[kNumStages][kLanes];
  double delta[kNumStages][kLanes];
  double excess[kLanes];
  double diff1[kLanes];
  double diff2[kLanes];
  double diff3[kLanes];
  // The coefficients that follow the parameters, for the frame each lane works on:
  // when a parameter changes inside a chunk, the passes of one step work on frames
  // on both sides of the change, so each lane carries its own.
  double gain[kLanes];
  double weight[kNumBands][kLanes];
};

// Every lane takes the gain and band weights of c.
template <int C>
inline void fillCoefficientRows(PassLanes<C>& w, const BlockCoefficients& c) noexcept {
  for (int lane = 0; lane < PassLanes<C>::kLanes; ++lane) {
    w.gain[lane] = c.passGain;
    for (int j = 0; j < kNumBands; ++j) w.weight[j][lane] = c.bandWeight[j];
  }
}

// The lanes of one pass take c's gain (if withGain) and its band weights
// [firstBand, endBand): the part of the pass that reached a frame from which c holds.
template <int C>
inline void takePassCoefficients(PassLanes<C>& w, int pass, const BlockCoefficients& c,
                                 bool withGain, int firstBand, int endBand) noexcept {
  if constexpr (C == 2) {  // both channels in one store
    const int lane = pass * C;
    if (withGain) Lanes<2>::store(w.gain + lane, Lanes<2>::splat(c.passGain));
    for (int j = firstBand; j < endBand; ++j)
      Lanes<2>::store(w.weight[j] + lane, Lanes<2>::splat(c.bandWeight[j]));
  } else {
    for (int k = 0; k < C; ++k) {
      const int lane = pass * C + k;
      if (withGain) w.gain[lane] = c.passGain;
      for (int j = firstBand; j < endBand; ++j) w.weight[j][lane] = c.bandWeight[j];
    }
  }
}

// Moves the pass states of C channels between their records and lane rows, into
// the rows (ToLanes) or back: pass p of channel k has its slope history in lane
// p * C + k, and stage j's level and delta where stageAt(j, lane) says, as {row,
// lane}. The wavefront and segmented rows hold stage j in row j; the packed
// schedule's hold the second half of the stages in later lanes of the first
// half's rows.
template <bool ToLanes>
inline void moveValue(double& record, double& lane) noexcept {
  if constexpr (ToLanes)
    lane = record;
  else
    record = lane;
}

template <bool ToLanes, int C, class Rows, class StageAt>
inline void movePassStates(Rows& w, ChannelState* const* ch, StageAt stageAt) noexcept {
  for (int p = 0; p < kNumPasses; ++p) {
    for (int k = 0; k < C; ++k) {
      PassState& s = ch[k]->passes[p];
      const int lane = p * C + k;
      moveValue<ToLanes>(s.slope.excess, w.excess[lane]);
      moveValue<ToLanes>(s.slope.diff1, w.diff1[lane]);
      moveValue<ToLanes>(s.slope.diff2, w.diff2[lane]);
      moveValue<ToLanes>(s.slope.diff3, w.diff3[lane]);
      for (int j = 0; j < kNumStages; ++j) {
        const auto [row, at] = stageAt(j, lane);
        moveValue<ToLanes>(s.stageLevel[j], w.level[row][at]);
        moveValue<ToLanes>(s.stageDelta[j], w.delta[row][at]);
      }
    }
  }
}

struct StageInRow {
  std::pair<int, int> operator()(int j, int lane) const noexcept { return {j, lane}; }
};

template <int C>
inline void loadPassStates(PassLanes<C>& w, ChannelState* const* ch) noexcept {
  movePassStates<true, C>(w, ch, StageInRow{});
}

template <int C>
inline void storePassStates(PassLanes<C>& w, ChannelState* const* ch) noexcept {
  movePassStates<false, C>(w, ch, StageInRow{});
}

// The rare way out of a chunk whose output turned non-finite: again, frame by
// frame, from the state the chunk started with, by the plain chain, which owns the
// recovery, each frame with its own coefficients. Hands sink(frame, y) each frame's
// results, channel i in y[i].
template <int C, bool Extended, class Frames, class Sink>
void recoverChunk(ChannelState* const* ch, Frames& frames, const double* xin, int n, double limit,
                  Sink&& sink) noexcept {
  frames.replay(n, [&](int f, const BlockCoefficients& c) noexcept {
    Vec2 y{};
    for (int i = 0; i < C; ++i) {
      double x = xin[f * C + i];
      if constexpr (Extended)
        x = processPassChainExtended(ch[i]->passes, c, x);
      else
        x = processPassChain(ch[i]->passes, c, x);
      double v = detail::processOutputStage(ch[i]->clip, c, x);
      if (!fitsOutput(v, limit)) {
        clearFilterState(*ch[i]);
        v = 0.0;
      }
      y[i] = v;
    }
    sink(f, y);
  });
}

// The guard of the chain's input, after a non-finite sample became 0.0.
inline double guard(double x, std::uint32_t state) noexcept {
  return denormalGuard(sanitizeInput(x), state);
}

// The output stage's state of up to two channels in the two lanes of a vector, with
// ClipState's fields; a single channel fills both lanes.
struct ClipLanes {
  Vec2 clipLast;
  Mask2 wasHigh;
  Mask2 wasLow;
  Vec2 clipHistory[kClipHistoryLength];
  SlopeLanes<Vec2> outSlope;

  static Mask2 flags(bool a, bool b) noexcept { return Mask2{a ? -1LL : 0LL, b ? -1LL : 0LL}; }

  void load(const ClipState& a, const ClipState& b) noexcept {
    clipLast = Vec2{a.clipLast, b.clipLast};
    wasHigh = flags(a.wasHigh, b.wasHigh);
    wasLow = flags(a.wasLow, b.wasLow);
    for (int i = 0; i < kClipHistoryLength; ++i)
      clipHistory[i] = Vec2{a.clipHistory[i], b.clipHistory[i]};
    outSlope = {Vec2{a.outSlope.excess, b.outSlope.excess},
                Vec2{a.outSlope.diff1, b.outSlope.diff1}, Vec2{a.outSlope.diff2, b.outSlope.diff2},
                Vec2{a.outSlope.diff3, b.outSlope.diff3}};
  }

  void storeLane(ClipState& c, int i) const noexcept {
    c.clipLast = clipLast[i];
    c.wasHigh = wasHigh[i] != 0;
    c.wasLow = wasLow[i] != 0;
    for (int h = 0; h < kClipHistoryLength; ++h) c.clipHistory[h] = clipHistory[h][i];
    c.outSlope = {outSlope.excess[i], outSlope.diff1[i], outSlope.diff2[i], outSlope.diff3[i]};
  }
};

// At the edges of a pipelined chunk: whether some unit of [firstUnit, lastUnit] has a
// frame at this step. Unit u works on frame step - u, which a chunk of `frames`
// frames has when it lies in [0, frames).
constexpr bool someUnitHasFrame(int firstUnit, int lastUnit, int step, int frames) noexcept {
  return firstUnit <= step && lastUnit > step - frames;
}

inline bool bothFit(Vec2 y, double limit) noexcept {
  const Mask2 fits = (Mask2)(y <= Lanes<2>::splat(limit)) & (Mask2)(y >= Lanes<2>::splat(-limit));
  return (fits[0] & fits[1]) != 0;
}

// The chunk loop of the pipelined schedules (segmented and packed): n frames of C
// channels from guarded inputs xin (C per frame) through the passes, step by step,
// each frame's output stage as soon as it leaves the last pass, its results handed
// to sink(frame, y) in frame order (channel i in y[i]). Steps at the pipeline's
// edges, where some units have no frame, run masked. Where parameters change inside
// the chunk (Frames::kChanging), each unit takes a frame's new coefficients as it
// reaches that frame. A result that is not finite or beyond limit sends the chunk to
// the recovery.
template <class Pipeline, int C, class Frames, class Sink>
void runPipelinedChunk(ChannelState* const* ch, Frames& frames, const CoefficientLanes& k,
                       typename Pipeline::WorkT& w, const double* xin, int n, double limit,
                       Sink&& sink) noexcept {
  constexpr int kDepth = Pipeline::kDepth;
  Pipeline::load(w, ch, k, frames.first());
  const int spacing = frames.first().clipSpacing;
  ClipLanes out;
  out.load(ch[0]->clip, ch[C - 1]->clip);
  bool finite = true;
  w.frames = n;
  for (int s = 0; s < n + kDepth; ++s) {
    if constexpr (Frames::kChanging)
      frames.step(s, kDepth, [&](int unit, const BlockCoefficients& set) noexcept {
        Pipeline::takeCoefficients(w, unit, set);
      });
    w.input = xin + (s < n ? s : n - 1) * C;  // past the end, pass 0 has no frame
    if (s >= kDepth && s < n) {
      Pipeline::template run<false>(w, k);
    } else {
      w.step = s;
      Pipeline::template run<true>(w, k);
    }
    if (s >= kDepth) {
      const double* chainOut = Pipeline::chainOutput(w);
      const int f = s - kDepth;
      const Vec2 y = processOutputStage<Lanes<2>>(out, frames.trimAt(f), spacing,
                                                  Vec2{chainOut[0], chainOut[C - 1]});
      finite = bothFit(y, limit);
      if (!finite) break;
      sink(f, y);
    }
  }
  if (finite) {
    Pipeline::store(w, ch);
    for (int i = 0; i < C; ++i) out.storeLane(ch[i]->clip, i);
    return;
  }
  recoverChunk<C, Pipeline::kExtended>(ch, frames, xin, n, limit, sink);
}

// The coefficients of a chunk in which no parameter changes: one set.
struct FixedCoefficients {
  static constexpr bool kChanging = false;
  const BlockCoefficients& c;
  const BlockCoefficients& first() const noexcept { return c; }
  double trimAt(int) const noexcept { return c.outputTrim; }
  template <class Take>
  void step(int, int, Take&&) const noexcept {}
  template <class Visit>
  void replay(int n, Visit&& visit) const noexcept {
    for (int f = 0; f < n; ++f) visit(f, c);
  }
};

// A block whose parameters stay as they are: the kernel's, and processFloatBlock's.
struct FixedBlock {
  static constexpr bool kCanChange = false;
  const BlockCoefficients& c;
  const BlockCoefficients& current() const noexcept { return c; }
  void applyAt(std::size_t) noexcept {}
};

// A block in which parameters change at frames: the changes go into the engine's
// parameters at their frames, as a render cut at those frames would apply them, and
// every frame where one takes effect gets a new set of coefficients. A change
// before an earlier one's frame applies at that frame; one at or past the block's
// end is left for applyRest; an index outside the table is ignored.
class ChangingBlock {
 public:
  static constexpr bool kCanChange = true;

  ChangingBlock(ParameterSet& params, double rate, const AutomationPoint* points,
                std::int32_t count) noexcept
      : params_(params),
        points_(points),
        count_(count),
        current_(computeBlockCoefficients(rate, params)) {}

  const BlockCoefficients& current() const noexcept { return current_; }

  // Applies the changes that take effect at frame f (called for rising f); true
  // when any did, and current() is then the new set.
  bool applyAt(std::size_t f) noexcept {
    bool changed = false;
    for (; next_ < count_ && points_[next_].frame <= static_cast<std::int64_t>(f); ++next_)
      changed = apply(points_[next_]) || changed;
    if (changed) updateParameterCoefficients(current_, params_);
    return changed;
  }

  // The frames of [start, start + n), counted from start, at which a change in the
  // table takes effect (each once, rising), into starts; how many. The changes up to
  // start are applied already.
  int startsIn(std::size_t start, int n, int* starts) const noexcept {
    int count = 0;
    auto at = static_cast<std::int64_t>(start);
    const std::int64_t end = at + n;
    for (std::int32_t i = next_; i < count_; ++i) {
      at = points_[i].frame > at ? points_[i].frame : at;
      if (at >= end) break;
      const int frame = static_cast<int>(at - static_cast<std::int64_t>(start));
      if (inTable(points_[i]) && (count == 0 || starts[count - 1] != frame))
        starts[count++] = frame;
    }
    return count;
  }

  // Whether a change waits to take effect before frame end.
  bool changesBefore(std::size_t end) const noexcept {
    return next_ < count_ && points_[next_].frame < static_cast<std::int64_t>(end);
  }

  // The changes at or past the block's end, which hold from the next block on.
  void applyRest() noexcept {
    for (; next_ < count_; ++next_) apply(points_[next_]);
  }

  // Where a chunk starts, so that its recovery can go through its frames again.
  struct Mark {
    std::int32_t next;
    BlockCoefficients current;
    float values[kNumParameters];
  };
  Mark mark() const noexcept {
    Mark m{next_, current_, {}};
    for (int i = 0; i < kNumParameters; ++i) m.values[i] = params_.get(i);
    return m;
  }
  void rewind(const Mark& m) noexcept {
    next_ = m.next;
    current_ = m.current;
    for (int i = 0; i < kNumParameters; ++i) params_.set(i, m.values[i]);
  }

 private:
  static bool inTable(const AutomationPoint& p) noexcept {
    return static_cast<std::uint32_t>(p.parameter) < static_cast<std::uint32_t>(kNumParameters);
  }
  bool apply(const AutomationPoint& p) noexcept {
    if (!inTable(p)) return false;
    params_.set(p.parameter, p.value);
    return true;
  }

  ParameterSet& params_;
  const AutomationPoint* points_;
  std::int32_t count_;
  std::int32_t next_ = 0;
  BlockCoefficients current_;
};

// The coefficients of the frames of a chunk in which parameters change. A frame
// where a change takes effect starts a new set, made as the frame enters the
// pipeline; each unit takes it into its lanes as it reaches that frame, so the
// schedule runs on through the change. Steps between such frames cost a comparison.
// The sets live in a ring that holds more of them than any pipeline has in flight.
class ChunkCoefficients {
 public:
  static constexpr bool kChanging = true;
  static constexpr int kRing = 32;  // a power of two

  ChunkCoefficients(ChangingBlock& block, std::size_t start, int n) noexcept
      : block_(block),
        start_(start),
        mark_(block.mark()),
        first_(block.current()),
        trim_(first_.outputTrim),
        count_(block.startsIn(start, n, starts_)) {}

  const BlockCoefficients& first() const noexcept { return first_; }

  // Step s of a pipeline whose units 0 .. deepestUnit work on frames s .. s -
  // deepestUnit: makes the set of a frame entering now that starts one, then hands
  // take(unit, set) each unit that reaches a frame where a set starts.
  template <class Take>
  void step(int s, int deepestUnit, Take&& take) noexcept {
    if (made_ < count_ && starts_[made_] == s) {
      block_.applyAt(start_ + static_cast<std::size_t>(s));
      ring_[made_ & (kRing - 1)] = block_.current();
      trims_[made_] = block_.current().outputTrim;
      ++made_;
    }
    while (oldest_ < made_ && starts_[oldest_] < s - deepestUnit) ++oldest_;
    for (int i = oldest_; i < made_; ++i) take(s - starts_[i], ring_[i & (kRing - 1)]);
  }

  // The output trim of frame f, asked for rising f once the frame left the passes
  // (the wavefront's output stages run after the whole chunk's, so the trims are
  // kept apart from the ring).
  double trimAt(int f) noexcept {
    for (; trimmed_ < made_ && starts_[trimmed_] <= f; ++trimmed_) trim_ = trims_[trimmed_];
    return trim_;
  }

  // The chunk's frames again with their sets, from the chunk's start; the
  // parameters end where the first pass left them.
  template <class Visit>
  void replay(int n, Visit&& visit) noexcept {
    block_.rewind(mark_);
    for (int f = 0; f < n; ++f) {
      if (f > 0) block_.applyAt(start_ + static_cast<std::size_t>(f));
      visit(f, block_.current());
    }
  }

 private:
  ChangingBlock& block_;
  std::size_t start_;
  ChangingBlock::Mark mark_;
  BlockCoefficients first_;
  double trim_;
  int starts_[kChunkFrames];    // the frames that start a set, rising
  double trims_[kChunkFrames];  // their sets' output trims
  int count_;
  int made_ = 0;     // sets made so far
  int oldest_ = 0;   // the first set some unit may still have to take
  int trimmed_ = 0;  // sets whose trim the output stage took
  BlockCoefficients ring_[kRing];
};
