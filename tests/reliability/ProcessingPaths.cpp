/*
 * Forwards the caller's buffers to the engine's block functions, adding little beyond the
 * MB2_NONBLOCKING mark; the kernel path also computes its coefficients first. StereoRig::process
 * picks a path and keeps its own allocating conversions outside the marked calls. The engine's
 * state lives on between calls, so consecutive blocks continue one signal.
 */
#include "ProcessingPaths.h"

#include "ExtendedPrecision.h"
#include "Nonblocking.h"

namespace mb2::test {

const char* pathName(Path path) noexcept {
  switch (path) {
    case Path::Float:
      return "Float";
    case Path::Double:
      return "Double";
    case Path::Kernel:
      return "Kernel";
  }
  // Reached only by a value outside the enum; with no default case, compilers can warn when a new
  // Path lacks a name.
  return "?";
}

void processFloat(StereoEngine& engine, double rate, const float* const* in, float* const* out,
                  std::int32_t frames) noexcept MB2_NONBLOCKING {
  processFloatBlock(engine, rate, in, out, frames);
}

void processDouble(StereoEngine& engine, double rate, const double* const* in, double* const* out,
                   std::int32_t frames) noexcept MB2_NONBLOCKING {
  processDoubleBlock(engine, rate, in, out, frames);
}

void processFloatWithChanges(StereoEngine& engine, double rate, const float* const* in,
                             float* const* out, std::int32_t frames,
                             const std::vector<AutomationPoint>& changes) noexcept MB2_NONBLOCKING {
  // The vector is only read, as pointer and count, so nothing allocates here; an empty one gives a
  // count of 0.
  processFloatBlockWithChanges(engine, rate, in, out, frames, changes.data(),
                               static_cast<std::int32_t>(changes.size()));
}

void processDoubleWithChanges(
    StereoEngine& engine, double rate, const double* const* in, double* const* out,
    std::int32_t frames, const std::vector<AutomationPoint>& changes) noexcept MB2_NONBLOCKING {
  processDoubleBlockWithChanges(engine, rate, in, out, frames, changes.data(),
                                static_cast<std::int32_t>(changes.size()));
}

// What a kernel's Process does: parameters once, coefficients, then the channel.
void processKernel(ChannelState& channel, const ParameterSet& params, double rate,
                   const float* source, float* destination, std::uint32_t frames,
                   std::uint32_t stride) noexcept MB2_NONBLOCKING {
  // Computed anew on each call, so a changed rate or parameter takes effect from the next block.
  const BlockCoefficients c = computeBlockCoefficients(rate, params);
  processKernelBlock(channel, c, source, destination, frames, stride);
}

void StereoRig::process(Path path, std::vector<double>& left, std::vector<double>& right) {
  // Only left is measured: right must hold at least as many samples, or the block runs past its
  // end.
  const auto frames = static_cast<std::int32_t>(left.size());
  if (path == Path::Double) {
    double* io[2] = {left.data(), right.data()};
    processDouble(engine, sampleRate, io, io, frames);
    return;
  }
  // These copies allocate, so they must stay out of the marked functions.
  std::vector<float> l(left.begin(), left.end()), r(right.begin(), right.end());
  if (path == Path::Float) {
    float* io[2] = {l.data(), r.data()};
    processFloat(engine, sampleRate, io, io, frames);
  } else {
    const auto n = static_cast<std::uint32_t>(frames);
    processKernel(engine.left, engine.params, sampleRate, l.data(), l.data(), n, 1);
    processKernel(engine.right, engine.params, sampleRate, r.data(), r.data(), n, 1);
  }
  // Widening float to double is exact, so tests can compare the results bit for bit.
  left.assign(l.begin(), l.end());
  right.assign(r.begin(), r.end());
}

}  // namespace mb2::test
