// The instruction path a benchmark runs, as MB2_BENCH_PATH names it (baseline, avx2,
// avx512); unset, the run-time choice.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FastPath.h"

namespace mb2::bench {

enum class PathRequest { kChosen, kForced, kUnavailable };

// Forces the path MB2_BENCH_PATH names; kUnavailable (and a message) where this
// processor or build has no such path.
inline PathRequest forcePathFromEnvironment() {
  const char* wanted = std::getenv("MB2_BENCH_PATH");
  if (wanted == nullptr) return PathRequest::kChosen;
  for (int p = 0; p < static_cast<int>(fast::InstructionPath::kCount); ++p) {
    const auto path = static_cast<fast::InstructionPath>(p);
    if (std::strcmp(wanted, fast::pathName(path)) == 0 && fast::forcePath(path))
      return PathRequest::kForced;
  }
  std::fprintf(stderr, "MB2_BENCH_PATH=%s is not available here\n", wanted);
  return PathRequest::kUnavailable;
}

}  // namespace mb2::bench
