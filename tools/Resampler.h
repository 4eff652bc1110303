// Sample-rate conversion of a render's output, through libsoxr at its very high quality.
#pragma once

#include <cstddef>
#include <vector>

struct soxr;

namespace mb2::cli {

// The rates --rate takes, in whole hertz.
constexpr int kMinOutputRate = 1000;
constexpr int kMaxOutputRate = 768000;

template <typename Sample>
class Resampler {
 public:
  // Throws ToolError when libsoxr cannot convert between the rates.
  Resampler(int channels, int inputRate, int outputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `frames` interleaved frames and hands what comes out to `sink(samples, frames)`,
  // in as many pieces as it takes. finish() hands over what the filter still holds.
  template <typename Sink>
  void process(const Sample* interleaved, std::size_t frames, Sink&& sink) {
    std::size_t consumed = 0;
    while (true) {
      const std::size_t made = step(interleaved, frames, consumed);
      if (made > 0) sink(output_.data(), made);
      if (consumed == frames && made < outputFrames()) return;
    }
  }
  template <typename Sink>
  void finish(Sink&& sink) {
    std::size_t consumed = 0;
    while (const std::size_t made = step(nullptr, 0, consumed)) sink(output_.data(), made);
  }

 private:
  // One call of the converter: reads from `interleaved + consumed` (all of it at the end when
  // null) and returns the frames it put into output_.
  std::size_t step(const Sample* interleaved, std::size_t frames, std::size_t& consumed);
  std::size_t outputFrames() const noexcept { return output_.size() / channels_; }

  soxr* soxr_ = nullptr;
  std::size_t channels_;
  std::vector<Sample> output_;
};

// libsoxr's version, for --version.
const char* resamplerVersion();

}  // namespace mb2::cli
