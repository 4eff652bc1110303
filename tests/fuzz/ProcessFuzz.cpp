// Processing with any parameter values, sample rate, block sizes and samples, on
// the float, double and kernel paths, in place or not: every output sample is
// finite, nothing is read or written outside the block (ASan sees exact-size
// buffers), a separate input buffer stays as it was, and the fast processors give
// the plain reference's bits.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "Reference.h"

namespace {

using mb2::fuzz::anyDouble;
using mb2::fuzz::anyFloat;

constexpr int kMaxFramesPerInput = 2048;  // keeps one run short under the sanitizers

template <typename T>
std::vector<T> samples(FuzzedDataProvider& in, std::size_t frames) {
  std::vector<T> v(frames);
  for (auto& x : v) {
    if (in.remaining_bytes() == 0) break;
    if constexpr (sizeof(T) == 4) {
      x = anyFloat(in);
    } else {
      x = in.ConsumeBool() ? static_cast<double>(anyFloat(in)) : anyDouble(in);
    }
  }
  return v;
}

template <typename T>
bool allFinite(const std::vector<T>& v) {
  for (T x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int path = in.ConsumeIntegralInRange(0, 2);
  const bool inPlace = in.ConsumeBool();
  mb2::StereoEngine engine;
  for (int i = 0; i < mb2::kNumParameters; ++i) engine.params.set(i, anyFloat(in));
  const double rate = mb2::fuzz::anySampleRate(in);
  mb2::StereoEngine plain = engine;  // the reference twin

  int budget = kMaxFramesPerInput;
  while (budget > 0 && in.remaining_bytes() > 0) {
    // Occasionally a parameter changes between blocks, as automation does.
    if (in.ConsumeBool()) {
      const int index = in.ConsumeIntegralInRange(0, mb2::kNumParameters - 1);
      const float value = anyFloat(in);
      engine.params.set(index, value);
      plain.params.set(index, value);
    }
    const int frames = in.ConsumeIntegralInRange(-2, budget);
    budget -= frames > 0 ? frames : 1;
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;

    if (path == 1) {
      auto l = samples<double>(in, n), r = samples<double>(in, n);
      const auto l0 = l, r0 = r;
      std::vector<double> ol(n), orr(n), pl(n), pr(n);
      const double* src[2] = {l.data(), r.data()};
      double* dst[2] = {inPlace ? l.data() : ol.data(), inPlace ? r.data() : orr.data()};
      const double* plainSrc[2] = {l0.data(), r0.data()};
      double* plainDst[2] = {pl.data(), pr.data()};
      mb2::reference::processDoubleBlock(plain, rate, plainSrc, plainDst, frames);
      mb2::processDoubleBlock(engine, rate, src, dst, frames);
      MB2_FUZZ_CHECK(sameBits(inPlace ? l : ol, pl) && sameBits(inPlace ? r : orr, pr));
      if (frames > 0) {
        MB2_FUZZ_CHECK(allFinite(inPlace ? l : ol) && allFinite(inPlace ? r : orr));
        if (!inPlace) MB2_FUZZ_CHECK(sameBits(l, l0) && sameBits(r, r0));
      }
    } else {
      auto l = samples<float>(in, n), r = samples<float>(in, n);
      const auto l0 = l, r0 = r;
      std::vector<float> ol(n), orr(n), pl(n), pr(n);
      float* dl = inPlace ? l.data() : ol.data();
      float* dr = inPlace ? r.data() : orr.data();
      if (path == 0) {
        const float* src[2] = {l.data(), r.data()};
        float* dst[2] = {dl, dr};
        const float* plainSrc[2] = {l0.data(), r0.data()};
        float* plainDst[2] = {pl.data(), pr.data()};
        mb2::reference::processFloatBlock(plain, rate, plainSrc, plainDst, frames);
        mb2::processFloatBlock(engine, rate, src, dst, frames);
      } else {
        // Two kernels with their own coefficients, as the Audio Unit runs them.
        const mb2::BlockCoefficients c = mb2::computeBlockCoefficients(rate, engine.params);
        const auto count = static_cast<std::uint32_t>(n);
        mb2::reference::processChannelBlock(plain.left, rate, engine.params, l0.data(), pl.data(),
                                            count, 1);
        mb2::reference::processChannelBlock(plain.right, rate, engine.params, r0.data(), pr.data(),
                                            count, 1);
        mb2::processKernelBlock(engine.left, c, l.data(), dl, count, 1);
        mb2::processKernelBlock(engine.right, c, r.data(), dr, count, 1);
      }
      MB2_FUZZ_CHECK(sameBits(inPlace ? l : ol, pl) && sameBits(inPlace ? r : orr, pr));
      if (frames > 0) {
        MB2_FUZZ_CHECK(allFinite(inPlace ? l : ol) && allFinite(inPlace ? r : orr));
        if (!inPlace) MB2_FUZZ_CHECK(sameBits(l, l0) && sameBits(r, r0));
      }
    }
  }
  return 0;
}
