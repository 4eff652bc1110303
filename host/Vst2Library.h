// Host side of the VST 2.4 interface, part 1: loading a plug-in library and
// finding its entry. Works for any VST 2.4 plug-in (.so on Linux, .dll on Windows).
//
//   auto library = std::make_shared<mb2::host::Vst2Library>("/usr/lib/vst/Some.so");
//   mb2::host::Vst2Effect effect(library);   // see Vst2Effect.h
#pragma once

#include <string>

#include "AEffect.h"
#include "PluginError.h"
#include "SharedLibrary.h"

namespace mb2::host {

// A loaded plug-in library. Unloads it on destruction, so every effect created
// from it must be closed first (Vst2Effect keeps a shared_ptr for that reason).
class Vst2Library {
 public:
  // Loads the library and looks up its entry: "VSTPluginMain", else "main".
  // Throws PluginError naming the path and the reason.
  explicit Vst2Library(std::string path);

  Vst2Library(const Vst2Library&) = delete;
  Vst2Library& operator=(const Vst2Library&) = delete;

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
