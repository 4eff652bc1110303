// A VST 3 bundle's binary, loaded and entered, with its plug-in factory: the
// first half of the VST 3 host side (the effect is Vst3Effect, see Vst3Effect.h).
#pragma once

#include <string>

#include "SharedLibrary.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace mb2::host {

// The binary of a bundle, entered, with its factory. Exits and unloads on
// destruction, after every object made from it is gone.
class Vst3Library {
 public:
  // `path`: a .vst3 bundle folder, or the binary itself.
  explicit Vst3Library(const std::string& path);
  ~Vst3Library();
  Vst3Library(const Vst3Library&) = delete;
  Vst3Library& operator=(const Vst3Library&) = delete;

  // The bundle's binary for the platform this host runs on.
  static std::string binaryIn(const std::string& bundle);

  const std::string& path() const noexcept { return path_; }
  const SharedLibrary& library() const noexcept { return library_; }
  Steinberg::IPluginFactory& factory() const noexcept { return *factory_; }

 private:
  void exitModule() noexcept;

  std::string path_;
  SharedLibrary library_;
  Steinberg::IPluginFactory* factory_ = nullptr;
};

}  // namespace mb2::host
