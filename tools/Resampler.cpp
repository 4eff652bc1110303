/*
 * Wraps a libsoxr stream converter. The constructor opens it for one pair of rates; process() and
 * finish() in the header then loop over step(), which refills output_ for the sink on each call.
 * The converter carries filter history from call to call, so blocks must arrive in order and
 * finish() comes last.
 */
#include "Resampler.h"

#include <soxr.h>

#include <string>
#include <type_traits>

#include "ToolError.h"

namespace mb2::cli {
namespace {
// Counted in frames: with 2 channels output_ holds 8192 samples. process() takes a full buffer as
// a sign that more output may be waiting.
constexpr std::size_t kOutputFrames = 4096;
}  // namespace

template <typename Sample>
Resampler<Sample>::Resampler(int channels, int inputRate, int outputRate)
    : channels_(static_cast<std::size_t>(channels)), output_(kOutputFrames * channels_) {
  constexpr soxr_datatype_t type = std::is_same_v<Sample, float> ? SOXR_FLOAT32_I : SOXR_FLOAT64_I;
  const soxr_io_spec_t io = soxr_io_spec(type, type);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: the same output whatever the machine's cores.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality,
                      &runtime);
  if (error != nullptr || soxr_ == nullptr) {
    if (soxr_) soxr_delete(soxr_);
    throw ToolError("cannot resample " + std::to_string(inputRate) + " Hz to " +
                    std::to_string(outputRate) + " Hz (" + (error ? error : "libsoxr") + ")");
  }
}

template <typename Sample>
Resampler<Sample>::~Resampler() {
  soxr_delete(soxr_);
}

template <typename Sample>
std::size_t Resampler<Sample>::step(const Sample* interleaved, std::size_t frames,
                                    std::size_t& consumed) {
  std::size_t taken = 0;
  std::size_t made = 0;
  // A null input tells libsoxr that the input has ended, so it drains its filter.
  const soxr_error_t error =
      soxr_process(soxr_, interleaved ? interleaved + consumed * channels_ : nullptr,
                   frames - consumed, &taken, output_.data(), outputFrames(), &made);
  if (error != nullptr) throw ToolError(std::string("resampling failed (") + error + ")");
  consumed += taken;
  return made;
}

template class Resampler<float>;
template class Resampler<double>;

const char* resamplerVersion() { return soxr_version(); }

}  // namespace mb2::cli
