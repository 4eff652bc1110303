// marrowbox2 analyze lives in a module of its own, loaded only when the command runs, so that
// everything else runs without FFTW and PLplot installed.
#include <dlfcn.h>

#include <filesystem>

#include "Analyze.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

constexpr const char* kModuleName = "marrowbox2-analyze.so";
// Debian's packages of what the module needs besides the tool's own libraries.
constexpr const char* kModulePackages = "libfftw3-double3, libplplot17 and plplot-driver-cairo";

}  // namespace

std::vector<std::string> analyzeModulePaths(const std::string& executablePath) {
  const std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
  // Beside the program (a build, the archive), or in lib/marrowbox2 of its installation.
  return {(folder / kModuleName).string(),
          (folder.parent_path() / "lib" / "marrowbox2" / kModuleName).string()};
}

void runAnalyze(const AnalyzeOptions& options, Console& console) {
  const auto paths = analyzeModulePaths(console.executablePath);
  for (const auto& path : paths) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    // Kept loaded: the drawing library keeps state for the life of the process.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      throw ToolError(std::string("analyze: ") + ::dlerror() + " (it needs " + kModulePackages +
                      ")");
    }
    const auto run = reinterpret_cast<AnalyzeEntry>(::dlsym(module, kAnalyzeEntryName));
    if (run == nullptr) throw ToolError("analyze: " + path + " is not marrowbox2's analyze module");
    run(options, console);
    return;
  }
  throw ToolError("analyze: not in this installation of marrowbox2 (no " + paths.front() + " or " +
                  paths.back() + ")");
}

}  // namespace mb2::cli
