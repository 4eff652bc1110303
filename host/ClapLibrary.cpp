#include "ClapLibrary.h"

#include <string>
#include <utility>

#include "PluginError.h"

namespace mb2::host {

ClapLibrary::ClapLibrary(std::string path) : library_(std::move(path)) {
  entry_ = static_cast<const clap_plugin_entry_t*>(library_.symbol("clap_entry"));
  if (entry_ == nullptr)
    throw PluginError(library_.path() + " is no CLAP plug-in: it exports no clap_entry");
  if (!clap_version_is_compatible(entry_->clap_version))
    throw PluginError(library_.path() + " was built for CLAP " +
                      std::to_string(entry_->clap_version.major) + "." +
                      std::to_string(entry_->clap_version.minor) + ", before 1.0");
  if (entry_->init == nullptr || !entry_->init(library_.path().c_str()))
    throw PluginError(library_.path() + ": the CLAP entry refused init");
  factory_ = static_cast<const clap_plugin_factory_t*>(
      entry_->get_factory != nullptr ? entry_->get_factory(CLAP_PLUGIN_FACTORY_ID) : nullptr);
  if (factory_ != nullptr && factory_->get_plugin_count(factory_) > 0)
    descriptor_ = factory_->get_plugin_descriptor(factory_, 0);
  if (descriptor_ == nullptr) {
    entry_->deinit();
    throw PluginError(library_.path() + " offers no CLAP plug-in");
  }
}

ClapLibrary::~ClapLibrary() { entry_->deinit(); }

}  // namespace mb2::host
