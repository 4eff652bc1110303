// The kernel on its own, as the effect base drives it: with one interleaved buffer
// the base gives kernel k the buffer's start plus k and the channel count as the
// stride. A host cannot ask for that layout (a version 2 unit's formats have a
// buffer per channel, mono aside), so the stride is checked here, at the kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "AuHost.h"
#include "Marrowbox2Kernel.h"
#include "KernelReference.h"

namespace {

// An owner with the unit's ten global parameters and a 48 kHz output.
struct KernelOwner : AUEffectBase {
  explicit KernelOwner(ComponentInstance instance) : AUEffectBase(instance) {
    CreateElements();
    Globals()->UseIndexedParameters(mb2::kNumParameters);
    for (AudioUnitParameterID id = 0; id < mb2::kNumParameters; ++id)
      SetParameter(id, 0.1f * static_cast<float>(id));
    GetOutput(0)->SetStreamFormat(FloatFormat(2, 48000.0, false));
  }
};

constexpr unsigned kSeed = 77;
constexpr float kMarker = 12345.0f;

}  // namespace

TEST(Marrowbox2KernelStride, InterleavedKernelsEqualABufferPerChannel) {
  ComponentInstanceRecord record{};
  KernelOwner owner(&record);
  const std::size_t frames = 1500;
  const std::vector<float> left = RandomSignal(frames, 1, 1.2f),
                           right = RandomSignal(frames, 2, 1.2f);
  std::vector<float> interleaved(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    interleaved[2 * n] = left[n];
    interleaved[2 * n + 1] = right[n];
  }

  // A buffer per channel, stride 1.
  std::srand(kSeed);
  Marrowbox2Kernel separate0(&owner), separate1(&owner);
  separate0.Reset();
  separate1.Reset();
  std::vector<float> out0(frames), out1(frames);
  bool silence = true;
  separate0.Process(left.data(), out0.data(), frames, 1, silence);
  separate1.Process(right.data(), out1.data(), frames, 1, silence);

  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "separate output");
    std::srand(kSeed);
    Marrowbox2Kernel kernel0(&owner), kernel1(&owner);
    kernel0.Reset();
    kernel1.Reset();
    std::vector<float> out(2 * frames, kMarker);
    if (inPlace) out = interleaved;
    const float* in = inPlace ? out.data() : interleaved.data();
    kernel0.Process(in, out.data(), frames, 2, silence);
    // Kernel 0 touches the even samples only.
    std::vector<float> evens(frames), odds(frames);
    for (std::size_t n = 0; n < frames; ++n) odds[n] = out[2 * n + 1];
    EXPECT_SAME_SAMPLES(odds, inPlace ? right : std::vector<float>(frames, kMarker));
    kernel1.Process(in + 1, out.data() + 1, frames, 2, silence);
    for (std::size_t n = 0; n < frames; ++n) {
      evens[n] = out[2 * n];
      odds[n] = out[2 * n + 1];
    }
    EXPECT_SAME_SAMPLES(evens, out0);
    EXPECT_SAME_SAMPLES(odds, out1);
  }
  EXPECT_TRUE(silence);  // left as the base set it
}
