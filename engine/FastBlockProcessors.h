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
// its samples are processed. A chunk whose output turns non-finite is processed
// again from its starting state by the plain per-frame chain. The schedules and the
// rules that keep them bit-exact: docs/fast-paths.md.
//
// Expects: MB2_MAX_WIDTH (2, 4 or 8), the widest lane type the includer builds.

#include "FastCommon.h"
#include "FastWavefront.h"
#include "FastSegmented.h"
#include "FastPacked.h"

// Chunks at least this long take the segmented schedule (stereo) or the packed
// one (the kernel) where the run-time choice uses them. They need more steps at the
// edges of a chunk, which short chunks would not win back. Measured with the edge
// steps leaving out idle work (segmented: lane groups; packed: x87 triples), they
// win from about 8 and 32 frames on (mb2_bench --benchmark_filter=Schedule).
constexpr int kLongStereoChunkFrames = 8;
constexpr int kLongKernelChunkFrames = 32;

// The run-time choice takes the segmented and packed schedules for long chunks at
// eight lanes only; at fewer lanes it is the wavefront.
constexpr Schedule resolve(Schedule p, int width) noexcept {
  return p == Schedule::kChosen && width < 8 ? Schedule::kWavefront : p;
}

// Whether a chunk of n frames goes to the segmented or packed schedule (asked only
// where the schedule is not the wavefront by name).
template <Schedule P, int C>
constexpr bool takesLongChunks(int n) noexcept {
  return P != Schedule::kChosen || n >= (C == 2 ? kLongStereoChunkFrames : kLongKernelChunkFrames);
}

// The working state of a chunk: the wavefront's, or for long chunks the segmented
// schedule's (two channels) or the packed one's (the kernel's one channel). A chunk
// uses one, and loads it first.
template <int W, int C>
using LongPipeline = std::conditional_t<C == 2, segmented::Pipeline<W, C>, packed::Pipeline<W, C>>;

template <int W, int C>
union ChunkWork {
  wavefront::WavefrontLanes<C> wavefront;
  typename LongPipeline<W, C>::WorkT pipelined;
};

// One chunk through the schedule P takes for n frames.
template <int W, Schedule P, int C, bool Extended, class Frames, class Sink>
void runChunkOf(ChannelState* const* ch, Frames& frames, const CoefficientLanes& k,
                ChunkWork<W, C>& w, const double* xin, double* y, int n, double limit,
                Sink&& sink) noexcept {
  if constexpr (P == Schedule::kWavefront)
    wavefront::runChunk<W, C, Extended>(ch, frames, k, w.wavefront, xin, y, n, limit, sink);
  else if (takesLongChunks<P, C>(n))
    runPipelinedChunk<LongPipeline<W, C>, C>(ch, frames, k, w.pipelined, xin, n, limit, sink);
  else
    wavefront::runChunk<W, C, Extended>(ch, frames, k, w.wavefront, xin, y, n, limit, sink);
}

// The block loop of every processor, C channels (two: the stereo paths; one: the
// kernel), in chunks of up to kChunkFrames. read(channel, frame) gives an input
// sample, write(channel, frame, y, noise) stores a result with the generator value
// its dither draws from. Both inputs of every frame of a chunk are read before
// anything is written, so in-place and crossed buffers behave as separate ones.
// Block gives the coefficients (FixedBlock or ChangingBlock); a chunk in which no
// parameter changes runs on one set, as a block without changes does.
template <int W, Schedule P, int C, bool Extended, class Block, class Read, class Write>
void processChunks(ChannelState* const* ch, Block& block, std::size_t frames, double limit,
                   Read&& read, Write&& write) noexcept {
  CoefficientLanes k;
  spreadCoefficients(k, block.current());  // the stage coefficients follow the rate only
  ChunkWork<W, C> w;
  std::uint32_t noise[C][kChunkFrames + 1];
  double xin[C * kChunkFrames];
  double y[C * kChunkFrames];
  for (std::size_t start = 0; start < frames; start += kChunkFrames) {
    const int n = frames - start < kChunkFrames ? static_cast<int>(frames - start) : kChunkFrames;
    block.applyAt(start);
    // A chunk without changes reads the gain and weights of the set it starts with.
    if constexpr (Block::kCanChange) spreadParameterCoefficients(k, block.current());
    // The generators run ahead; frame f is guarded with noise[f] and dithered with
    // noise[f + 1]. Two channels take the separation rule after both steps.
    std::uint32_t state[C];
    for (int i = 0; i < C; ++i) noise[i][0] = state[i] = ch[i]->noiseState;
    for (int f = 0; f < n; ++f) {
      for (int i = 0; i < C; ++i) advanceNoise(state[i]);
      if constexpr (C == 2) separateNoise(state[1], state[0]);
      for (int i = 0; i < C; ++i) noise[i][f + 1] = state[i];
    }
    for (int f = 0; f < n; ++f)
      for (int i = 0; i < C; ++i) xin[C * f + i] = guard(read(i, start + f), noise[i][f]);
    const auto sink = [&](int f, Vec2 result) noexcept {
      for (int i = 0; i < C; ++i) write(i, start + f, result[i], noise[i][f + 1]);
    };
    bool done = false;
    if constexpr (Block::kCanChange) {
      if (block.changesBefore(start + static_cast<std::size_t>(n))) {
        ChunkCoefficients changing(block, start, n);
        runChunkOf<W, P, C, Extended>(ch, changing, k, w, xin, y, n, limit, sink);
        done = true;
      }
    }
    if (!done) {
      FixedCoefficients fixed{block.current()};
      runChunkOf<W, P, C, Extended>(ch, fixed, k, w, xin, y, n, limit, sink);
    }
    for (int i = 0; i < C; ++i) ch[i]->noiseState = state[i];
  }
}

template <int W, Schedule P, class Block>
void floatChunks(StereoEngine& engine, Block& block, const float* const* inputs,
                 float* const* outputs, std::int32_t frames) noexcept {
  ChannelState* ch[2] = {&engine.left, &engine.right};
  processChunks<W, P, 2, false>(
      ch, block, static_cast<std::size_t>(frames), kFloatOutputLimit,
      [&](int i, std::size_t f) noexcept { return static_cast<double>(inputs[i][f]); },
      [&](int i, std::size_t f, double y, std::uint32_t noise) noexcept {
        outputs[i][f] = static_cast<float>(addDitherBits(y, noise));
      });
}

template <int W, Schedule P, class Block>
void doubleChunks(StereoEngine& engine, Block& block, const double* const* inputs,
                  double* const* outputs, std::int32_t frames) noexcept {
  ChannelState* ch[2] = {&engine.left, &engine.right};
  processChunks<W, P, 2, false>(
      ch, block, static_cast<std::size_t>(frames), kDoubleOutputLimit,
      [&](int i, std::size_t f) noexcept { return inputs[i][f]; },
      [&](int i, std::size_t f, double y, std::uint32_t) noexcept { outputs[i][f] = y; });
}

template <int W, Schedule P>
void floatBlock(StereoEngine& engine, const float* const* inputs, float* const* outputs,
                std::int32_t frames) noexcept {
  FixedBlock block{engine.coefficients};
  floatChunks<W, P>(engine, block, inputs, outputs, frames);
}

template <int W, Schedule P>
void doubleBlock(StereoEngine& engine, const double* const* inputs, double* const* outputs,
                 std::int32_t frames) noexcept {
  FixedBlock block{engine.coefficients};
  doubleChunks<W, P>(engine, block, inputs, outputs, frames);
}

// A block with changes: the engine's coefficients end as those of its last frame,
// and the changes at or past its end are applied after it.
template <int W, Schedule P>
void floatBlockWithChanges(StereoEngine& engine, double rate, const float* const* inputs,
                           float* const* outputs, std::int32_t frames,
                           const AutomationPoint* points, std::int32_t count) noexcept {
  ChangingBlock block(engine.params, rate, points, count);
  floatChunks<W, P>(engine, block, inputs, outputs, frames);
  engine.coefficients = block.current();
  block.applyRest();
}

template <int W, Schedule P>
void doubleBlockWithChanges(StereoEngine& engine, double rate, const double* const* inputs,
                            double* const* outputs, std::int32_t frames,
                            const AutomationPoint* points, std::int32_t count) noexcept {
  ChangingBlock block(engine.params, rate, points, count);
  doubleChunks<W, P>(engine, block, inputs, outputs, frames);
  engine.coefficients = block.current();
  block.applyRest();
}

template <int W, Schedule P>
void kernelBlock(ChannelState& channel, const BlockCoefficients& c, const float* source,
                 float* destination, std::uint32_t frames, std::uint32_t stride) noexcept {
  ChannelState* ch[1] = {&channel};
  FixedBlock block{c};
  processChunks<W, P, 1, true>(
      ch, block, frames, kFloatOutputLimit,
      [&](int, std::size_t f) noexcept { return static_cast<double>(source[f * stride]); },
      [&](int, std::size_t f, double y, std::uint32_t noise) noexcept {
        destination[f * stride] = static_cast<float>(addDitherExtendedBits(y, noise));
      });
}

// Every schedule at W lanes: the run-time choice, and each one by name for the
// tests. The segmented schedule serves two channels, the packed one the kernel.
template <int W>
constexpr ScheduleTable schedulesOfWidth() noexcept {
  constexpr Schedule kChosen = resolve(Schedule::kChosen, W);
  constexpr Schedule kWavefront = Schedule::kWavefront;
  constexpr Schedule kSegmented = Schedule::kSegmented;
  return {{{floatBlock<W, kChosen>, doubleBlock<W, kChosen>, kernelBlock<W, kChosen>,
            floatBlockWithChanges<W, kChosen>, doubleBlockWithChanges<W, kChosen>},
           {floatBlock<W, kWavefront>, doubleBlock<W, kWavefront>, kernelBlock<W, kWavefront>,
            floatBlockWithChanges<W, kWavefront>, doubleBlockWithChanges<W, kWavefront>},
           {floatBlock<W, kSegmented>, doubleBlock<W, kSegmented>, nullptr,
            floatBlockWithChanges<W, kSegmented>, doubleBlockWithChanges<W, kSegmented>},
           {nullptr, nullptr, kernelBlock<W, Schedule::kPacked>, nullptr, nullptr}}};
}
