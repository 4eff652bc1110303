// analyze in a build without FFTW and PLplot (the arm64 cross build): the command
// line stays the same and says what is missing.
#include "Analyze.h"
#include "ToolError.h"

namespace mb2::cli {

void runAnalyze(const AnalyzeOptions&, Console&) {
  throw ToolError("analyze: not in this build of marrowbox2 (it needs FFTW and PLplot)");
}

}  // namespace mb2::cli
