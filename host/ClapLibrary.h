// A .clap file, loaded and entered: the first half of the CLAP host side (the
// plug-ins it offers are driven by ClapInstance, see ClapInstance.h).
#pragma once

#include <string>

#include "PluginError.h"
#include "SharedLibrary.h"
#include "clap/clap.h"

namespace mb2::host {

// A loaded .clap file whose entry accepted init; deinit and unload on destruction.
// The constructor checks what the file hands over before it uses it: the entry's and
// the plug-in factory's functions, a first descriptor with an id and a name. A null
// deinit is skipped. Throws PluginError naming the file and what is wrong.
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
  // The first plug-in's descriptor; its id and name are not null.
  const clap_plugin_descriptor_t& descriptor() const noexcept { return *descriptor_; }
  // A descriptor's optional text (vendor, version, ...), "" when null.
  static const char* text(const char* field) noexcept;

 private:
  void deinit() const noexcept;
  PluginError fault(const std::string& what) const;

  SharedLibrary library_;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  const clap_plugin_descriptor_t* descriptor_ = nullptr;
};

}  // namespace mb2::host
