// What every fast block processor shares: the chain's steps and lane types
// (ChainSteps.h), the block's coefficients in lanes, the extended polynomial, the
// pass states in lanes, the dither, the guard and the recovery from non-finite
// results. Included by FastBlockProcessors.h, inside each
// instruction set path's own anonymous namespace.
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

inline void spreadCoefficients(CoefficientLanes& k, const BlockCoefficients& c) noexcept {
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
      : [x] "r"(x), [s] "r"(out), [c] "r"(kSineCoefficients)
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

// Moves the pass states of C channels between their records and lane rows, into
// the rows (ToLanes) or back: pass p of channel k has its slope history in lane
// p * C + k, and stage j's level and delta where stageAt(j, lane) says, as {row,
// lane}. The wavefront and segmented rows hold stage j in row j; the packed
// processor's hold the second half of the stages in later lanes of the first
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
      double v = detail::processOutputStage(ch[i]->clip, c, x);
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
  const double t = (static_cast<double>(state) - kDitherCentre) * kDitherScale;
  const double d = powerOfTwo(exponent + kDitherExponentOffset) * t;
  return y + d;
}

// The kernel's dither: in x87 extended precision on x86, and where there is no wider
// format than double (every other processor), the double dither.
inline double ditherExtended(double y, std::uint32_t state) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  const int exponent = floatExponent(y);
  const double t = static_cast<double>(state) - kDitherCentre;
  const long double d = static_cast<long double>(t) * kDitherScaleExtended *
                        static_cast<long double>(powerOfTwo(exponent + kDitherExponentOffset));
  return static_cast<double>(static_cast<long double>(y) + d);
#else
  return dither(y, state);
#endif
}

// The guard of the chain's input, after a non-finite sample became 0.0.
inline double guard(double x, std::uint32_t state) noexcept {
  return denormalGuard(sanitizeInput(x), state);
}
