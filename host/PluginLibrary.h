// Host side of the VST 2.4 interface, part 1: loading a plug-in library and
// finding its entry. Works for any VST 2.4 plug-in (.so on Linux, .dll on Windows).
//
//   auto library = std::make_shared<mb2::host::PluginLibrary>("/usr/lib/vst/Some.so");
//   mb2::host::PluginInstance effect(library);   // see PluginInstance.h
#pragma once

#include <stdexcept>
#include <string>

#include "SharedLibrary.h"
#include "AEffect.h"

namespace mb2::host {

// Every failure of the host library: a library that won't load, has no entry, an
// entry that refuses or returns a broken descriptor, a request the effect can't serve.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A loaded plug-in library. Unloads it on destruction, so every effect created
// from it must be closed first (PluginInstance keeps a shared_ptr for that reason).
class PluginLibrary {
 public:
  // Loads the library and looks up its entry: "VSTPluginMain", else "main".
  // Throws PluginError naming the path and the reason.
  explicit PluginLibrary(std::string path);

  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& path() const noexcept { return library_.path(); }

  // The entry to call with a host callback; never null.
  VstPluginMainProc entry() const noexcept { return entry_; }
  // Which export the entry was found under: "VSTPluginMain" or "main".
  const std::string& entryName() const noexcept { return entryName_; }

  // Address of any exported symbol, or null when the library has none by that name.
  void* symbol(const char* name) const noexcept;

 private:
  SharedLibrary library_;
  VstPluginMainProc entry_ = nullptr;
  std::string entryName_;
};

}  // namespace mb2::host
