// The fast block processors, as templates over the vector width. Each instruction
// set path includes this file once, inside an anonymous namespace and, for the
// wider paths, after switching the compiler's target, so nothing in here escapes
// its translation unit. Everything it needs is included by that file first.
//
// Every operation is the one the plain chain performs, with the same operands in
// the same order and rounded to double; only the order in which independent work
// is done changes: the channels of a block and the passes of a frame share the
// lanes of vectors (FastWavefront.h, FastSegmented.h, FastPacked.h), and the noise
// sequence, which
// does not depend on the signal, is drawn for a whole chunk before its samples
// are processed. A chunk whose output turns non-finite is processed again from its
// starting state by the plain per-frame chain.
//
// Expects: MB2_KERNEL_WIDTH (2, 4 or 8), and MB2_KERNEL_SEGMENTED (0 or 1: whether
// long chunks take the segmented and packed processors), defined by the includer.

#include "FastCommon.h"
#include "FastWavefront.h"
#if MB2_KERNEL_SEGMENTED
#include "FastSegmented.h"
#include "FastPacked.h"

// Chunks at least this long take the segmented processor (stereo) or the packed
// one (the kernel). They need more steps at the edges of a chunk, which short chunks
// would not win back.
constexpr int kSegmentedFromFrames = 96;
#endif

// The working state of the stereo processors; a chunk uses one, and loads it first.
union StereoWork {
  wavefront::Work<2> wavefront;
#if MB2_KERNEL_SEGMENTED
  segmented::Work<2> segmented;
#endif
};

// The same for the kernel's one channel.
union ChannelWork {
  wavefront::Work<1> wavefront;
#if MB2_KERNEL_SEGMENTED
  packed::Work<1> packed;
#endif
};

template <class Sample, bool Dither>
void stereoBlock(StereoEngine& engine, const Sample* const* inputs, Sample* const* outputs,
                 std::int32_t frames) noexcept {
  const BlockCoefficients& c = engine.coefficients;
  Constants k;
  makeConstants(k, c);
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
#if MB2_KERNEL_SEGMENTED
    if (n >= kSegmentedFromFrames)
      segmented::runChunk<2>(ch, c, k, w.segmented, xin, n, limit, sink);
    else
#endif
      wavefront::runChunk<2, false>(ch, c, k, w.wavefront, xin, y, n, limit, sink);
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
  ChannelWork w;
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
    float* const out = destination + static_cast<std::size_t>(start) * stride;
    const auto sink = [&](int f, Vec2 result) noexcept {
      out[static_cast<std::size_t>(f) * stride] =
          static_cast<float>(ditherExtended(result[0], noise[f + 1]));
    };
#if MB2_KERNEL_SEGMENTED
    if (n >= kSegmentedFromFrames)
      packed::runChunk<1>(ch, c, k, w.packed, xin, n, kFloatOutputLimit, sink);
    else
#endif
      wavefront::runChunk<1, true>(ch, c, k, w.wavefront, xin, y, n, kFloatOutputLimit, sink);
    channel.noiseState = s;
  }
}
