// host/'s SharedLibrary for the tests that run macOS binaries: a Mach-O file is
// loaded by the tests' loader, with its imports bound to appleImports(); any other
// file by dlopen, as in host/SharedLibrary.cpp. Linked in place of that file into
// mb2_host_macho, so that host/'s classes drive a macOS slice unchanged.
#include <dlfcn.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "AppleFrameworks.h"
#include "DarwinRuntime.h"
#include "MachOLoader.h"
#include "PluginError.h"
#include "SharedLibrary.h"

namespace mb2::host {

namespace {

// The handle of a loaded Mach-O image. It begins as a constant CoreFoundation
// object, so that it can stand for the CFBundleRef a Mac host passes to a VST 3
// bundle's bundleEntry (which may retain and release it).
struct MachOHandle {
  __CFRuntimeBase cf{0x4D420001u, 0};  // a type of its own, retain count 0: constant
  std::unique_ptr<test::macho::MachOImage> image;
};

bool isMachO(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char magic[4] = {};
  if (!in.read(reinterpret_cast<char*>(magic), 4)) return false;
  const std::uint32_t big = (std::uint32_t{magic[0]} << 24) | (std::uint32_t{magic[1]} << 16) |
                            (std::uint32_t{magic[2]} << 8) | magic[3];
  return big == 0xCAFEBABE || big == 0xCFFAEDFE;  // universal, or thin 64-bit little-endian
}

// The handles that are Mach-O images; every other one is dlopen's.
std::mutex imagesMutex;
std::set<const void*>& images() {
  static std::set<const void*> set;
  return set;
}
bool isImageHandle(const void* handle) {
  const std::lock_guard lock(imagesMutex);
  return images().count(handle) != 0;
}

}  // namespace

SharedLibrary::SharedLibrary(std::string path) : path_(std::move(path)) {
  if (isMachO(path_)) {
    auto handle = std::make_unique<MachOHandle>();
    test::macho::LoadOptions options;
    options.resolver = test::macho::cxxRuntimeSymbol;
    try {
      handle->image =
          std::make_unique<test::macho::MachOImage>(path_, test::macho::appleImports(), options);
    } catch (const test::macho::MachOError& e) {
      throw PluginError("cannot load " + path_ + ": " + e.what());
    }
    handle_ = handle.release();
    const std::lock_guard lock(imagesMutex);
    images().insert(handle_);
    return;
  }
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    throw PluginError("cannot load " + path_ + ": " + (text != nullptr ? text : "unknown error"));
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ == nullptr) return;
  if (isImageHandle(handle_)) {
    {
      const std::lock_guard lock(imagesMutex);
      images().erase(handle_);
    }
    delete static_cast<MachOHandle*>(handle_);
  } else {
    dlclose(handle_);
  }
}

void* SharedLibrary::symbol(const char* name) const noexcept {
  if (!isImageHandle(handle_)) return dlsym(handle_, name);
  try {
    return static_cast<MachOHandle*>(handle_)->image->symbol(name);
  } catch (const test::macho::MachOError&) {
    return nullptr;
  }
}

}  // namespace mb2::host
