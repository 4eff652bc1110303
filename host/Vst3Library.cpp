/*
 * Finds the binary of a VST 3 bundle for the platform this host is built for, loads it and obtains
 * its IPluginFactory. The order is fixed: load, call the module's entry function, fetch the
 * factory, and at the end release the factory before calling the exit function. The constructor
 * undoes its own steps on failure, so a finished object holds an entered module and a factory that
 * is not null.
 */
#include "Vst3Library.h"

#include <sys/stat.h>

#include "PluginError.h"
#include "Vst3Checks.h"

namespace mb2::host {

using namespace Steinberg;

namespace {

// The platform folder inside a bundle: this host's own architecture, so a 32-bit
// host on a 64-bit system loads the 32-bit binary.
#if defined(MB2_HOST_MACHO)
// The macOS binary, run by the tests' Mach-O loader (tests/macho).
constexpr char kArchitecture[] = "MacOS";
constexpr char kBinarySuffix[] = "";
#elif defined(_WIN32)
#if defined(_WIN64)
constexpr char kArchitecture[] = "x86_64-win";
#else
constexpr char kArchitecture[] = "x86-win";
#endif
constexpr char kBinarySuffix[] = ".vst3";
#else
#if defined(__x86_64__)
constexpr char kArchitecture[] = "x86_64-linux";
#elif defined(__aarch64__)
constexpr char kArchitecture[] = "aarch64-linux";
#elif defined(__i386__)
constexpr char kArchitecture[] = "i686-linux";
#else
#error "no VST 3 bundle folder known for this processor"
#endif
constexpr char kBinarySuffix[] = ".so";
#endif

bool isDirectory(const std::string& path) {
  // A path that cannot be examined counts as no directory and is then loaded as a plain binary
  // file, so a missing file is left to the library loader to report.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
#if defined(_WIN32)
using WindowsEntryProc = bool(PLUGIN_API*)();
#endif

}  // namespace

// On x86_64 Linux "/p/Marrowbox2.vst3/" becomes
// "/p/Marrowbox2.vst3/Contents/x86_64-linux/Marrowbox2.so". Trailing slashes must go first, or the
// name after the last slash would be empty.
std::string Vst3Library::binaryIn(const std::string& bundle) {
  const std::string folder = withoutTrailingSlashes(bundle);
  const auto slash = folder.find_last_of("/\\");
  std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
    name.resize(name.size() - 5);
  return folder + "/Contents/" + kArchitecture + "/" + name + kBinarySuffix;
}

Vst3Library::Vst3Library(const std::string& path)
    : path_(path), library_(isDirectory(path) ? binaryIn(path) : path) {
#if defined(_WIN32)
  // InitDll is optional on Windows, unlike the entry functions of the other platforms, whose
  // absence is an error.
  if (auto entry = reinterpret_cast<WindowsEntryProc>(library_.symbol("InitDll")))
    if (!entry()) throw PluginError(path_ + ": InitDll failed");
#elif defined(MB2_HOST_MACHO)
  // The pair a Mac host calls; the library's handle stands for the bundle's CFBundleRef.
  auto entry = reinterpret_cast<ModuleEntryProc>(library_.symbol("bundleEntry"));
  if (entry == nullptr)
    throw PluginError(path_ + " is no macOS VST 3 plug-in: it exports no bundleEntry");
  if (!entry(library_.handle())) throw PluginError(path_ + ": bundleEntry failed");
#else
  auto entry = reinterpret_cast<ModuleEntryProc>(library_.symbol("ModuleEntry"));
  if (entry == nullptr)
    throw PluginError(path_ + " is no VST 3 plug-in: it exports no ModuleEntry");
  // A failed entry throws outside the try below, so the exit function is not called for a module
  // that was never entered.
  if (!entry(library_.handle())) throw PluginError(path_ + ": ModuleEntry failed");
#endif
  // From here on the module is entered: every failure exits it first.
  try {
    auto getFactory = reinterpret_cast<GetFactoryProc>(library_.symbol("GetPluginFactory"));
    if (getFactory == nullptr) throw PluginError(path_ + ": it exports no GetPluginFactory");
    FUnknown* factory =
        vst3::checked<FUnknown>(getFactory(), path_, "the factory from GetPluginFactory");
    try {
      // The query adds a reference of its own, so the one from GetPluginFactory is released
      // whether the query succeeds, finds nothing or throws.
      factory_ = vst3::query<IPluginFactory>(factory, path_, "the plug-in factory");
    } catch (...) {
      factory->release();
      throw;
    }
    factory->release();
    if (factory_ == nullptr)
      throw PluginError(path_ + ": the plug-in factory answers no IPluginFactory");
  } catch (...) {
    exitModule();
    throw;
  }
}

Vst3Library::~Vst3Library() {
  // The factory's code is in the module, so its release must come before the exit call; library_
  // is destroyed after this body.
  if (factory_ != nullptr) factory_->release();
  factory_ = nullptr;
  exitModule();
}

void Vst3Library::exitModule() noexcept {
#if defined(_WIN32)
  // A module without an exit function is accepted, and the function's result is ignored, since
  // nothing could be done about it during destruction.
  if (auto exit = reinterpret_cast<WindowsEntryProc>(library_.symbol("ExitDll"))) exit();
#elif defined(MB2_HOST_MACHO)
  if (auto exit = reinterpret_cast<ModuleExitProc>(library_.symbol("bundleExit"))) exit();
#else
  if (auto exit = reinterpret_cast<ModuleExitProc>(library_.symbol("ModuleExit"))) exit();
#endif
}

}  // namespace mb2::host
