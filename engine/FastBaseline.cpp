// The fast path every processor runs: two-lane vectors (SSE2 on x86).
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

namespace mb2::fast {
namespace {
#define MB2_MAX_WIDTH 2
#include "FastBlockProcessors.h"
#undef MB2_MAX_WIDTH
}  // namespace

const ScheduleTable kBaselineSchedules = schedulesOfWidth<2>();

}  // namespace mb2::fast
