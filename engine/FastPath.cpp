#include "FastPath.h"

#include <atomic>

namespace mb2::fast {

namespace {
std::atomic<const PathFunctions*> activeTable{nullptr};

[[maybe_unused]] bool processorHasAvx2() noexcept {
#if defined(MB2_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

[[maybe_unused]] bool processorHasAvx512() noexcept {
#if defined(MB2_HAVE_AVX512_PATH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

const PathFunctions* tableOf(InstructionPath path) noexcept {
  switch (path) {
    case InstructionPath::kBaseline:
      return &kBaselineFunctions;
#if defined(MB2_HAVE_AVX2_PATH)
    case InstructionPath::kAvx2:
      return processorHasAvx2() ? &kAvx2Functions : nullptr;
#endif
#if defined(MB2_HAVE_AVX512_PATH)
    case InstructionPath::kAvx512:
      return processorHasAvx512() ? &kAvx512Functions : nullptr;
#endif
    default:
      return nullptr;
  }
}

const PathFunctions* bestTable() noexcept {
  for (int p = static_cast<int>(InstructionPath::kCount) - 1; p >= 0; --p)
    if (const PathFunctions* t = tableOf(static_cast<InstructionPath>(p))) return t;
  return &kBaselineFunctions;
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
  activeTable.store(t, std::memory_order_release);
  return true;
}

void choosePathAutomatically() noexcept { activeTable.store(bestTable(), std::memory_order_release); }

}  // namespace mb2::fast
