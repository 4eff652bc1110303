// The fast path for processors with AVX-512: eight-lane vectors. Only this file is
// compiled for AVX-512, through the target switch below rather than a command-line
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

#include "ChainConstants.h"
#include "DitherBits.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "SineX87Triple.h"

#if defined(MB2_HAVE_AVX512_PATH)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace mb2::fast {
namespace {
#define MB2_MAX_WIDTH 8
#include "FastBlockProcessors.h"
#undef MB2_MAX_WIDTH
}  // namespace

const ScheduleTable kAvx512Schedules = schedulesOfWidth<8>();

}  // namespace mb2::fast

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // MB2_HAVE_AVX512_PATH
