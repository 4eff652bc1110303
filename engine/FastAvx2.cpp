// The fast path for processors with AVX2: four-lane vectors. Only this file is
// compiled for AVX2, through the target switch below rather than a command-line
// flag, so no code that runs before the processor check uses it. The switch comes
// after every include: inline functions of shared headers stay baseline code.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "OutputStep.h"

#if defined(MB2_HAVE_AVX2_PATH)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace mb2::fast {
namespace {
#define MB2_KERNEL_WIDTH 4
#define MB2_KERNEL_SEGMENTED 0
#include "FastKernel.h"
#undef MB2_KERNEL_WIDTH
#undef MB2_KERNEL_SEGMENTED
}  // namespace

const PathFunctions kAvx2Functions = {floatBlock, doubleBlock, channelExtended};

}  // namespace mb2::fast

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // MB2_HAVE_AVX2_PATH
