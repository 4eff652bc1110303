/*
 * Loads a .clap file and walks from its clap_entry to the plug-in factory and on to the first
 * descriptor, checking each pointer before using it. The entry's init must succeed before
 * get_factory is called. A successful init is paired with one deinit, run by the constructor's
 * catch block or by the destructor. The pointers kept here lead into the loaded file, so they are
 * good only as long as library_ lives.
 */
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
  if (entry_->init == nullptr) throw fault("its clap_entry has no init");
  if (entry_->get_factory == nullptr) throw fault("its clap_entry has no get_factory");
  // This throw lies outside the try block on purpose: an entry that refused init must not get a
  // deinit.
  if (!entry_->init(library_.path().c_str()))
    throw PluginError(library_.path() + ": the CLAP entry refused init");
  // From here on the entry is initialised: every failure deinitialises it first.
  try {
    factory_ =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory_ == nullptr) throw fault("it offers no CLAP plug-in factory");
    if (factory_->get_plugin_count == nullptr)
      throw fault("its plug-in factory has no get_plugin_count");
    if (factory_->get_plugin_descriptor == nullptr)
      throw fault("its plug-in factory has no get_plugin_descriptor");
    if (factory_->create_plugin == nullptr) throw fault("its plug-in factory has no create_plugin");
    if (factory_->get_plugin_count(factory_) == 0) throw fault("it offers no CLAP plug-in");
    descriptor_ = factory_->get_plugin_descriptor(factory_, 0);
    if (descriptor_ == nullptr)
      throw fault("its plug-in factory gives no descriptor for plug-in 0");
    // Id and name are what every host shows and keys on; the rest may be missing.
    if (descriptor_->id == nullptr || *descriptor_->id == '\0')
      throw fault("its plug-in descriptor has no id");
    if (descriptor_->name == nullptr || *descriptor_->name == '\0')
      throw fault("its plug-in descriptor has no name");
  } catch (...) {
    // The destructor does not run when the constructor throws, so deinit is called here. library_
    // is already built and is destroyed afterwards, while the entry's code is still needed.
    deinit();
    throw;
  }
}

ClapLibrary::~ClapLibrary() { deinit(); }

void ClapLibrary::deinit() const noexcept {
  // entry_ is not null here, because both callers are reached only after init has succeeded.
  if (entry_->deinit != nullptr) entry_->deinit();
}

PluginError ClapLibrary::fault(const std::string& what) const {
  return PluginError(library_.path() + ": " + what);
}

const char* ClapLibrary::text(const char* field) noexcept { return field != nullptr ? field : ""; }

}  // namespace mb2::host
