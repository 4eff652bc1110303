// The fast block processors, as templates over the vector width. Each instruction
// set path includes this file once, inside an anonymous namespace and, for the
// wider paths, after switching the compiler's target, so nothing in here escapes
// its translation unit. Everything it needs is included by that file first.
//
// Every operation is the one the plain chain performs, with the same operands in
// the same order and rounded to double; only the order in which independent work
// is done changes: the channels of a block and the passes of a frame share the
// lanes of vectors (FastWavefront.h, FastSegmented.h, FastPacked.h), and the noise
// sequence, which does not depend on the signal, is drawn for a whole chunk before
// its samples are processed. A chunk whose output turns non-finite is processed again from its
// starting state by the plain per-frame chain.
//
// Expects: MB2_MAX_WIDTH (2, 4 or 8), the widest lane type the includer builds.

#include "FastCommon.h"
#include "FastWavefront.h"
#include "FastSegmented.h"
#include "FastPacked.h"

// Chunks at least this long take the segmented processor (stereo) or the packed
// one (the kernel) where the run-time choice uses them. They need more steps at the
// edges of a chunk, which short chunks would not win back.
constexpr int kLongChunkFrames = 96;

// The run-time choice takes the segmented and packed processors for long chunks
// at eight lanes only; at fewer lanes it is the wavefront processor.
constexpr Processor resolve(Processor p, int width) noexcept {
  return p == Processor::kChosen && width < 8 ? Processor::kWavefront : p;
}

// Whether a chunk of n frames goes to the segmented or packed processor (asked
// only where the processor is not the wavefront one by name).
template <Processor P>
constexpr bool takesLongChunks(int n) noexcept {
  return P != Processor::kChosen || n >= kLongChunkFrames;
}

// The working state of the stereo processors; a chunk uses one, and loads it first.
union StereoWork {
  wavefront::Work<2> wavefront;
  segmented::Work<2> segmented;
};

// The same for the kernel's one channel.
template <int W>
union ChannelWork {
  wavefront::Work<1> wavefront;
  packed::Work<W, 1> packed;
};

template <int W, Processor P, class Sample, bool Dither>
void stereoBlock(StereoEngine& engine, const Sample* const* inputs, Sample* const* outputs,
                 std::int32_t frames) noexcept {
  const BlockCoefficients& c = engine.coefficients;
  CoefficientLanes k;
  spreadCoefficients(k, c);
  StereoWork w;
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
      advanceNoise(l);
      advanceNoise(r);
      separateNoise(r, l);
      noiseL[f + 1] = l;
      noiseR[f + 1] = r;
    }
    // Both inputs of every frame are read before anything is written, so in-place
    // and crossed buffers behave as separate ones.
    for (int f = 0; f < n; ++f) {
      xin[2 * f] = guard(static_cast<double>(inputs[0][start + f]), noiseL[f]);
      xin[2 * f + 1] = guard(static_cast<double>(inputs[1][start + f]), noiseR[f]);
    }
    Sample* const left = outputs[0] + start;
    Sample* const right = outputs[1] + start;
    const auto sink = [&](int f, Vec2 result) noexcept {
      if constexpr (Dither) {
        left[f] = static_cast<float>(dither(result[0], noiseL[f + 1]));
        right[f] = static_cast<float>(dither(result[1], noiseR[f + 1]));
      } else {
        left[f] = result[0];
        right[f] = result[1];
      }
    };
    const double limit = Dither ? kFloatOutputLimit : kDoubleOutputLimit;
    if constexpr (P == Processor::kWavefront)
      wavefront::runChunk<W, 2, false>(ch, c, k, w.wavefront, xin, y, n, limit, sink);
    else if (takesLongChunks<P>(n))
      segmented::runChunk<W, 2>(ch, c, k, w.segmented, xin, n, limit, sink);
    else
      wavefront::runChunk<W, 2, false>(ch, c, k, w.wavefront, xin, y, n, limit, sink);
    engine.left.noiseState = l;
    engine.right.noiseState = r;
  }
}

template <int W, Processor P>
void floatBlock(StereoEngine& engine, const float* const* inputs, float* const* outputs,
                std::int32_t frames) noexcept {
  stereoBlock<W, P, float, true>(engine, inputs, outputs, frames);
}

template <int W, Processor P>
void doubleBlock(StereoEngine& engine, const double* const* inputs, double* const* outputs,
                 std::int32_t frames) noexcept {
  stereoBlock<W, P, double, false>(engine, inputs, outputs, frames);
}

template <int W, Processor P>
void channelExtended(ChannelState& channel, const BlockCoefficients& c, const float* source,
                     float* destination, std::uint32_t frames, std::uint32_t stride) noexcept {
  CoefficientLanes k;
  spreadCoefficients(k, c);
  ChannelWork<W> w;
  ChannelState* ch[1] = {&channel};
  std::uint32_t noise[kChunkFrames + 1];
  double xin[kChunkFrames];
  double y[kChunkFrames];
  for (std::uint32_t start = 0; start < frames; start += kChunkFrames) {
    const int n = frames - start < kChunkFrames ? static_cast<int>(frames - start) : kChunkFrames;
    std::uint32_t s = channel.noiseState;
    noise[0] = s;
    for (int f = 0; f < n; ++f) {
      advanceNoise(s);
      noise[f + 1] = s;
    }
    for (int f = 0; f < n; ++f)
      xin[f] = guard(static_cast<double>(source[static_cast<std::size_t>(start + f) * stride]),
                     noise[f]);
    float* const out = destination + static_cast<std::size_t>(start) * stride;
    const auto sink = [&](int f, Vec2 result) noexcept {
      out[static_cast<std::size_t>(f) * stride] =
          static_cast<float>(ditherExtended(result[0], noise[f + 1]));
    };
    if constexpr (P == Processor::kWavefront)
      wavefront::runChunk<W, 1, true>(ch, c, k, w.wavefront, xin, y, n, kFloatOutputLimit, sink);
    else if (takesLongChunks<P>(n))
      packed::runChunk<W, 1>(ch, c, k, w.packed, xin, n, kFloatOutputLimit, sink);
    else
      wavefront::runChunk<W, 1, true>(ch, c, k, w.wavefront, xin, y, n, kFloatOutputLimit, sink);
    channel.noiseState = s;
  }
}

// Every processor at W lanes: the run-time choice, and each one by name for the
// tests. The segmented processor serves two channels, the packed one the kernel.
template <int W>
constexpr ProcessorTable processorsOfWidth() noexcept {
  constexpr Processor kChosen = resolve(Processor::kChosen, W);
  constexpr Processor kWavefront = Processor::kWavefront;
  return {{{floatBlock<W, kChosen>, doubleBlock<W, kChosen>, channelExtended<W, kChosen>},
           {floatBlock<W, kWavefront>, doubleBlock<W, kWavefront>, channelExtended<W, kWavefront>},
           {floatBlock<W, Processor::kSegmented>, doubleBlock<W, Processor::kSegmented>, nullptr},
           {nullptr, nullptr, channelExtended<W, Processor::kPacked>}}};
}
