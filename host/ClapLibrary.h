// A .clap file, loaded and entered: the first half of the CLAP host side (the
// plug-ins it offers are driven by ClapInstance, see ClapInstance.h).
#pragma once

#include <string>

#include "SharedLibrary.h"
#include "clap/clap.h"

namespace mb2::host {

// A loaded .clap file whose entry accepted init; deinit and unload on destruction.
class ClapLibrary {
 public:
  explicit ClapLibrary(std::string path);
  ~ClapLibrary();

  ClapLibrary(const ClapLibrary&) = delete;
  ClapLibrary& operator=(const ClapLibrary&) = delete;

  const std::string& path() const noexcept { return library_.path(); }
  const clap_plugin_entry_t& entry() const noexcept { return *entry_; }
  // The plug-in factory; the file has one, or the constructor threw.
  const clap_plugin_factory_t& factory() const noexcept { return *factory_; }
  // The first plug-in's descriptor.
  const clap_plugin_descriptor_t& descriptor() const noexcept { return *descriptor_; }

 private:
  SharedLibrary library_;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  const clap_plugin_descriptor_t* descriptor_ = nullptr;
};

}  // namespace mb2::host
