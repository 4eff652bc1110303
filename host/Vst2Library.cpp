/*
 * Finds a plug-in's entry by trying the export names in order, so VSTPluginMain wins when both
 * exist. When neither does, the throw also unloads the library, as library_ is already
 * constructed.
 */
#include "Vst2Library.h"

#include <utility>

namespace mb2::host {

Vst2Library::Vst2Library(std::string path) : library_(std::move(path)) {
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* address = library_.symbol(name)) {
      entry_ = reinterpret_cast<VstPluginMainProc>(address);
      entryName_ = name;
      break;
    }
  }
  if (entry_ == nullptr) {
    throw PluginError(library_.path() +
                      " is no VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
  }
}

void* Vst2Library::symbol(const char* name) const noexcept { return library_.symbol(name); }

}  // namespace mb2::host
