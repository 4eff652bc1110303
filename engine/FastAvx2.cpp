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

#include "ChainConstants.h"
#include "DitherBits.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "SineX87Triple.h"

#if defined(MB2_HAVE_AVX2_PATH)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// Eight-lane vectors passed by value without AVX-512 have another calling
// convention; it cannot matter here, as nothing in the anonymous namespace is
// called from outside this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"  // to the end: GCC warns as it emits the code
#endif

namespace mb2::fast {
namespace {
#define MB2_MAX_WIDTH 8
#include "FastBlockProcessors.h"
#undef MB2_MAX_WIDTH
}  // namespace

const ScheduleTable kAvx2Schedules = schedulesOfWidth<4>();
// The eight-lane processors built for AVX2, so that a processor without AVX-512
// tests their logic too. The run-time choice never takes them.
const ScheduleTable kAvx2EightLaneSchedules = schedulesOfWidth<8>();

}  // namespace mb2::fast

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // MB2_HAVE_AVX2_PATH
