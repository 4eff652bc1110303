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

const ProcessorTable* processorsOf(InstructionPath path) noexcept {
  switch (path) {
    case InstructionPath::kBaseline:
      return &kBaselineProcessors;
#if defined(MB2_HAVE_AVX2_PATH)
    case InstructionPath::kAvx2:
      return processorHasAvx2() ? &kAvx2Processors : nullptr;
#endif
#if defined(MB2_HAVE_AVX512_PATH)
    case InstructionPath::kAvx512:
      return processorHasAvx512() ? &kAvx512Processors : nullptr;
#endif
    default:
      return nullptr;
  }
}

const PathFunctions* tableOf(InstructionPath path) noexcept {
  const ProcessorTable* t = processorsOf(path);
  return t != nullptr ? &t->byProcessor[static_cast<int>(Processor::kChosen)] : nullptr;
}

const ProcessorTable* processorsOfWidth(int width) noexcept {
  switch (width) {
    case 2:
      return processorsOf(InstructionPath::kBaseline);
    case 4:
      return processorsOf(InstructionPath::kAvx2);
    case 8:
      if (const ProcessorTable* t = processorsOf(InstructionPath::kAvx512)) return t;
#if defined(MB2_HAVE_AVX2_PATH)
      return processorHasAvx2() ? &kAvx2EightLaneProcessors : nullptr;
#else
      return nullptr;
#endif
    default:
      return nullptr;
  }
}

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

const char* processorName(Processor processor) noexcept {
  switch (processor) {
    case Processor::kChosen:
      return "chosen";
    case Processor::kWavefront:
      return "wavefront";
    case Processor::kSegmented:
      return "segmented";
    case Processor::kPacked:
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
  activeTable.store(t, std::memory_order_release);
  return true;
}

void choosePathAutomatically() noexcept {
  activeTable.store(bestTable(), std::memory_order_release);
}

InstructionPath buildOfWidth(int width) noexcept {
  const ProcessorTable* t = processorsOfWidth(width);
  for (int p = 0; p < static_cast<int>(InstructionPath::kCount); ++p)
    if (t != nullptr && processorsOf(static_cast<InstructionPath>(p)) == t)
      return static_cast<InstructionPath>(p);
#if defined(MB2_HAVE_AVX2_PATH)
  if (t == &kAvx2EightLaneProcessors) return InstructionPath::kAvx2;
#endif
  return InstructionPath::kCount;
}

bool forceProcessor(Processor processor, int width) noexcept {
  const ProcessorTable* t = processorsOfWidth(width);
  if (t == nullptr) return false;
  activeTable.store(&t->byProcessor[static_cast<int>(processor)], std::memory_order_release);
  return true;
}

}  // namespace mb2::fast
