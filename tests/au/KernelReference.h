// What the kernels must produce, computed by the independent plain reference: one
// channel state per kernel, reset in channel order after the same srand seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine.h"
#include "Reference.h"

struct ReferenceKernels {
  std::vector<mb2::ChannelState> channels;
  double sampleRate;
  mb2::ParameterSet parameters;

  ReferenceKernels(std::size_t count, unsigned seed, double rate)
      : channels(count), sampleRate(rate) {
    std::srand(seed);
    for (auto& channel : channels) mb2::reference::resetChannel(channel);
  }

  // One Process call per channel over frames [start, start + frames).
  void Process(const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
               std::size_t start, std::size_t frames) {
    for (std::size_t ch = 0; ch < channels.size(); ++ch)
      mb2::reference::processChannelBlock(channels[ch], sampleRate, parameters,
                                          in[ch].data() + start, out[ch].data() + start,
                                          static_cast<std::uint32_t>(frames), 1);
  }

  std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in,
                                      std::size_t slice) {
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size()));
    for (std::size_t start = 0; start < in[0].size(); start += slice)
      Process(in, out, start, std::min(slice, in[0].size() - start));
    return out;
  }
};

// Index of the first sample whose bits differ (so -0.0 and 0.0 differ), or
// kSameSamples.
constexpr std::size_t kSameSamples = SIZE_MAX;
inline std::size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
  return a.size() == b.size() ? kSameSamples : std::min(a.size(), b.size());
}
#define EXPECT_SAME_SAMPLES(a, b) \
  EXPECT_EQ(FirstDifference((a), (b)), kSameSamples) << "index of the first differing sample"
