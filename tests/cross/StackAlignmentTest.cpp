// The 32-bit Windows DLL entered as hosts built with MSVC may enter it: with the
// stack 4-byte aligned only, 4, 8 or 12 bytes off the 16 bytes GCC's code assumes.
// Every call from host to plug-in (the entry, the dispatcher, parameters and both
// process calls) goes through a trampoline that moves the stack pointer by the skew;
// a plug-in that keeps SSE values in misaligned stack slots crashes or computes
// other bits. Each skew must give the bits of the aligned run.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "BitDigest.h"
#include "Engine.h"
#include "Vst2Library.h"
#include "TestSignal.h"

namespace mb2::test {
namespace {

#if defined(_WIN32) && defined(__i386__)

// One cdecl call on a stack of the test's own, with the stack pointer at the call
// instruction `skew` bytes past a 16-byte boundary. The arguments are 32-bit words
// (extra ones are ignored by the callee); the result is eax, or st(0) for a float.
struct SkewedCall {
  std::uintptr_t stackPointer;  // 0
  const void* function;         // 4
  std::uint32_t args[6];        // 8
  std::uint32_t eax;            // 32
  float st0;                    // 36
};
static_assert(sizeof(void*) == 4);

alignas(16) unsigned char gStack[1 << 20];

// esi keeps the test's stack; edi, callee-saved as esi is, points at the call.
#define MB2_SKEWED_CALL       \
  "movl %%esp, %%esi\n\t"     \
  "movl 0(%%edi), %%esp\n\t"  \
  "movl 8(%%edi), %%eax\n\t"  \
  "movl %%eax, 0(%%esp)\n\t"  \
  "movl 12(%%edi), %%eax\n\t" \
  "movl %%eax, 4(%%esp)\n\t"  \
  "movl 16(%%edi), %%eax\n\t" \
  "movl %%eax, 8(%%esp)\n\t"  \
  "movl 20(%%edi), %%eax\n\t" \
  "movl %%eax, 12(%%esp)\n\t" \
  "movl 24(%%edi), %%eax\n\t" \
  "movl %%eax, 16(%%esp)\n\t" \
  "movl 28(%%edi), %%eax\n\t" \
  "movl %%eax, 20(%%esp)\n\t" \
  "call *4(%%edi)\n\t"        \
  "movl %%eax, 32(%%edi)\n\t"
#define MB2_SKEWED_CLOBBERS                                                                   \
  "esi", "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", \
      "xmm6", "xmm7"

template <bool ReturnsFloat>
__attribute__((noinline)) void callSkewed(SkewedCall& call, unsigned skew) {
  const auto top = reinterpret_cast<std::uintptr_t>(gStack + sizeof gStack) & ~std::uintptr_t{15};
  call.stackPointer = top - 64 + skew;
  if constexpr (ReturnsFloat)
    asm volatile(MB2_SKEWED_CALL
                 "fstps 36(%%edi)\n\t"
                 "movl %%esi, %%esp\n\t"
                 :
                 : "D"(&call)
                 : MB2_SKEWED_CLOBBERS);
  else
    asm volatile(MB2_SKEWED_CALL "movl %%esi, %%esp\n\t" : : "D"(&call) : MB2_SKEWED_CLOBBERS);
}

template <typename... Args>
SkewedCall prepare(const void* function, Args... args) {
  SkewedCall call{};
  call.function = function;
  std::uint32_t words[] = {0, std::bit_cast<std::uint32_t>(args)...};
  for (std::size_t i = 0; i < sizeof...(Args); ++i) call.args[i] = words[i + 1];
  return call;
}

template <typename Function, typename... Args>
std::uint32_t callWord(Function f, unsigned skew, Args... args) {
  SkewedCall call = prepare(reinterpret_cast<const void*>(f), args...);
  callSkewed<false>(call, skew);
  return call.eax;
}

template <typename Function, typename... Args>
float callFloat(Function f, unsigned skew, Args... args) {
  SkewedCall call = prepare(reinterpret_cast<const void*>(f), args...);
  callSkewed<true>(call, skew);
  return call.st0;
}

// The plug-in calls back on whatever stack it has; the host side realigns.
__attribute__((force_align_arg_pointer)) VstIntPtr VSTCALLBACK hostCallback(AEffect*,
                                                                            VstInt32 opcode,
                                                                            VstInt32, VstIntPtr,
                                                                            void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// A whole session through skewed calls: open, rate and block size, parameters,
// float and double blocks, parameter reads, close. The digest covers every output
// sample and every value read back.
std::uint64_t session(const host::Vst2Library& library, unsigned skew) {
  constexpr int kFrames = 4096;
  constexpr int kBlock = 512;
  std::srand(1);
  auto* effect = reinterpret_cast<AEffect*>(
      callWord(library.entry(), skew, reinterpret_cast<void*>(&hostCallback)));
  if (effect == nullptr || effect->magic != kEffectMagic) return 0;
  const auto dispatch = [&](VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt) {
    return callWord(effect->dispatcher, skew, effect, opcode, index, value,
                    static_cast<void*>(nullptr), opt);
  };
  dispatch(effOpen, 0, 0, 0.0f);
  dispatch(effSetSampleRate, 0, 0, 48000.0f);
  dispatch(effSetBlockSize, 0, kBlock, 0.0f);
  for (VstInt32 i = 0; i < kNumParameters; ++i)
    callWord(effect->setParameter, skew, effect, i, 0.1f + 0.08f * static_cast<float>(i));
  dispatch(effMainsChanged, 0, 1, 0.0f);

  BitDigest digest;
  const StereoSignal in = makeTestSignal(kFrames);
  for (int start = 0; start < kFrames; start += kBlock) {
    std::vector<double> dl(in.left.begin() + start, in.left.begin() + start + kBlock);
    std::vector<double> dr(in.right.begin() + start, in.right.begin() + start + kBlock);
    std::vector<float> fl(dl.begin(), dl.end()), fr(dr.begin(), dr.end());
    std::vector<double> dOutL(kBlock), dOutR(kBlock);
    std::vector<float> fOutL(kBlock), fOutR(kBlock);
    double* dIn[] = {dl.data(), dr.data()};
    double* dOut[] = {dOutL.data(), dOutR.data()};
    float* fIn[] = {fl.data(), fr.data()};
    float* fOut[] = {fOutL.data(), fOutR.data()};
    callWord(effect->processDoubleReplacing, skew, effect, dIn, dOut, kBlock);
    callWord(effect->processReplacing, skew, effect, fIn, fOut, kBlock);
    for (const auto* channel : {&dOutL, &dOutR}) digest.add(std::span<const double>(*channel));
    for (const auto* channel : {&fOutL, &fOutR}) digest.add(std::span<const float>(*channel));
  }
  for (VstInt32 i = 0; i < kNumParameters; ++i)
    digest.add(callFloat(effect->getParameter, skew, effect, i));
  dispatch(effMainsChanged, 0, 0, 0.0f);
  dispatch(effClose, 0, 0, 0.0f);
  return digest.value();
}

class SkewedStack : public ::testing::TestWithParam<unsigned> {};

TEST_P(SkewedStack, GivesTheBitsOfTheAlignedStack) {
  const host::Vst2Library library(MB2_PLUGIN_PATH);
  const std::uint64_t aligned = session(library, 0);
  ASSERT_NE(aligned, 0u) << "the entry gave no effect";
  EXPECT_EQ(session(library, GetParam()), aligned);
}

INSTANTIATE_TEST_SUITE_P(BytesOff16, SkewedStack, ::testing::Values(4u, 8u, 12u));

#else

TEST(SkewedStack, OnlyThe32BitWindowsDll) {
  GTEST_SKIP() << "hosts enter with a 4-byte aligned stack only on 32-bit Windows";
}

#endif

}  // namespace
}  // namespace mb2::test
