/*
 * Picks, at run time, the table of block processor functions that the rest of the engine calls
 * through. A path or a vector width is first turned into a schedule table, or null where the build
 * or the processor lacks it, and one entry of that table is published in a shared atomic pointer.
 * The first request for the functions fills that pointer with the best path; the forcing calls
 * overwrite it, and the automatic choice puts the best path back. The reverse lookups compare
 * table addresses, so each path needs a table object of its own.
 */
#include "FastPath.h"

#include <atomic>

#if defined(__APPLE__) && defined(MB2_HAVE_AVX2_PATH)
#include <cpuid.h>
#endif

namespace mb2::fast {

namespace {
// Null until the first use or an explicit choice. It only ever points into the constant schedule
// tables, so a replaced table stays valid for a caller still running through it.
std::atomic<const PathFunctions*> activeTable{nullptr};

#if defined(__APPLE__) && defined(MB2_HAVE_AVX2_PATH)
// __builtin_cpu_supports needs compiler-rt's processor model, which Apple's
// toolchain links into every image and ours can't: a Mac build asks the processor
// itself. Whether the system saves the vector registers comes from XCR0, except
// that macOS turns AVX-512 state on only at a thread's first AVX-512 instruction,
// so that part of XCR0 is not asked (compiler-rt assumes the same on Darwin).
bool processorHas(unsigned leaf7Bit) noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osSaves = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
  if (!osSaves) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  // Must stay behind the OSXSAVE test: xgetbv raises an invalid-opcode fault where the system has
  // not enabled it. The zero in ecx selects XCR0.
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6) != 0x6) return false;  // XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & leaf7Bit) != 0;
}
#endif

[[maybe_unused]] bool processorHasAvx2() noexcept {
#if defined(MB2_HAVE_AVX2_PATH) && defined(__APPLE__)
  return processorHas(bit_AVX2);
#elif defined(MB2_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

[[maybe_unused]] bool processorHasAvx512() noexcept {
#if defined(MB2_HAVE_AVX512_PATH) && defined(__APPLE__)
  return processorHas(bit_AVX512F);
#elif defined(MB2_HAVE_AVX512_PATH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

// Null means either not built in or not supported here: a path whose case is compiled out falls to
// the default.
const ScheduleTable* schedulesOf(InstructionPath path) noexcept {
  switch (path) {
    case InstructionPath::kBaseline:
      return &kBaselineSchedules;
#if defined(MB2_HAVE_AVX2_PATH)
    case InstructionPath::kAvx2:
      return processorHasAvx2() ? &kAvx2Schedules : nullptr;
#endif
#if defined(MB2_HAVE_AVX512_PATH)
    case InstructionPath::kAvx512:
      return processorHasAvx512() ? &kAvx512Schedules : nullptr;
#endif
    default:
      return nullptr;
  }
}

const PathFunctions* tableOf(InstructionPath path) noexcept {
  const ScheduleTable* t = schedulesOf(path);
  return t != nullptr ? &t->bySchedule[static_cast<int>(Schedule::kChosen)] : nullptr;
}

const ScheduleTable* schedulesOfWidth(int width) noexcept {
  switch (width) {
    case 2:
      return schedulesOf(InstructionPath::kBaseline);
    case 4:
      return schedulesOf(InstructionPath::kAvx2);
    case 8:
      if (const ScheduleTable* t = schedulesOf(InstructionPath::kAvx512)) return t;
#if defined(MB2_HAVE_AVX2_PATH)
      // Reached only when the AVX-512 table is unavailable; these eight-lane functions need no
      // more than AVX2.
      return processorHasAvx2() ? &kAvx2EightLaneSchedules : nullptr;
#else
      return nullptr;
#endif
    default:
      return nullptr;
  }
}

// Tries the highest path number first, so 2, then 1, then 0. The baseline has no processor test,
// so the result is never null and activeFunctions may dereference it.
const PathFunctions* bestTable() noexcept {
  for (int p = static_cast<int>(InstructionPath::kCount) - 1; p >= 0; --p)
    if (const PathFunctions* t = tableOf(static_cast<InstructionPath>(p))) return t;
  return tableOf(InstructionPath::kBaseline);
}
}  // namespace

const char* pathName(InstructionPath path) noexcept {
  switch (path) {
    case InstructionPath::kBaseline:
      return "baseline";
    case InstructionPath::kAvx2:
      return "avx2";
    case InstructionPath::kAvx512:
      return "avx512";
    default:
      return "?";
  }
}

const char* scheduleName(Schedule schedule) noexcept {
  switch (schedule) {
    case Schedule::kChosen:
      return "chosen";
    case Schedule::kWavefront:
      return "wavefront";
    case Schedule::kSegmented:
      return "segmented";
    case Schedule::kPacked:
      return "packed";
    default:
      return "?";
  }
}

bool pathAvailable(InstructionPath path) noexcept { return tableOf(path) != nullptr; }

const PathFunctions& activeFunctions() noexcept {
  const PathFunctions* t = activeTable.load(std::memory_order_acquire);
  if (t == nullptr) {
    // Two threads may both get here; they choose the same table.
    t = bestTable();
    activeTable.store(t, std::memory_order_release);
  }
  return *t;
}

InstructionPath activePath() noexcept {
  const PathFunctions* t = &activeFunctions();
  for (int p = 0; p < static_cast<int>(InstructionPath::kCount); ++p)
    if (tableOf(static_cast<InstructionPath>(p)) == t) return static_cast<InstructionPath>(p);
  return InstructionPath::kBaseline;
}

bool forcePath(InstructionPath path) noexcept {
  const PathFunctions* t = tableOf(path);
  if (t == nullptr) return false;
  // Stored only after the null check, so a refused path leaves the current choice in place.
  activeTable.store(t, std::memory_order_release);
  return true;
}

void choosePathAutomatically() noexcept {
  activeTable.store(bestTable(), std::memory_order_release);
}

InstructionPath buildOfWidth(int width) noexcept {
  const ScheduleTable* t = schedulesOfWidth(width);
  for (int p = 0; p < static_cast<int>(InstructionPath::kCount); ++p)
    if (t != nullptr && schedulesOf(static_cast<InstructionPath>(p)) == t)
      return static_cast<InstructionPath>(p);
#if defined(MB2_HAVE_AVX2_PATH)
  // The loop can't find this table, as schedulesOf never returns it. With width 8 on a processor
  // with AVX2 but no AVX-512, the answer is therefore kAvx2.
  if (t == &kAvx2EightLaneSchedules) return InstructionPath::kAvx2;
#endif
  return InstructionPath::kCount;
}

// The schedule is used directly as an array index, so it must be below kCount.
bool forceSchedule(Schedule schedule, int width) noexcept {
  const ScheduleTable* t = schedulesOfWidth(width);
  if (t == nullptr) return false;
  activeTable.store(&t->bySchedule[static_cast<int>(schedule)], std::memory_order_release);
  return true;
}

}  // namespace mb2::fast
