// The fast path every processor runs: two-lane vectors (SSE2 on x86).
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

namespace mb2::fast {
namespace {
#define MB2_KERNEL_WIDTH 2
#define MB2_KERNEL_SEGMENTED 0
#include "FastKernel.h"
#undef MB2_KERNEL_WIDTH
#undef MB2_KERNEL_SEGMENTED
}  // namespace

const PathFunctions kBaselineFunctions = {floatBlock, doubleBlock, channelExtended};

}  // namespace mb2::fast
