// The engine's three processing paths behind one interface, each entered through
// a function marked MB2_NONBLOCKING, so RealtimeSanitizer builds check every call
// these tests make.
#pragma once

#include <cstdint>
#include <vector>

#include "Engine.h"

namespace mb2::test {

enum class Path { Float, Double, Kernel };

const char* pathName(Path path) noexcept;

// One stereo instance of a path: the VST engine, or two Audio Unit kernels (the
// engine's left and right channel states, without the separation rule).
struct StereoRig {
  StereoEngine engine;
  double sampleRate = 44100.0;

  // Processes one block in place: samples go in as doubles, are narrowed to float
  // on the float and kernel paths, and come back as written.
  void process(Path path, std::vector<double>& left, std::vector<double>& right);
};

// Plain calls into each path, buffers prepared by the caller.
void processFloat(StereoEngine& engine, double rate, const float* const* in, float* const* out,
                  std::int32_t frames) noexcept;
void processDouble(StereoEngine& engine, double rate, const double* const* in, double* const* out,
                   std::int32_t frames) noexcept;
void processFloatWithChanges(StereoEngine& engine, double rate, const float* const* in,
                             float* const* out, std::int32_t frames,
                             const std::vector<AutomationPoint>& changes) noexcept;
void processDoubleWithChanges(StereoEngine& engine, double rate, const double* const* in,
                              double* const* out, std::int32_t frames,
                              const std::vector<AutomationPoint>& changes) noexcept;
void processKernel(ChannelState& channel, const ParameterSet& params, double rate,
                   const float* source, float* destination, std::uint32_t frames,
                   std::uint32_t stride) noexcept;

}  // namespace mb2::test
