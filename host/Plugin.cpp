#include "host/Plugin.h"

#include "host/PluginInstance.h"
#include "host/PluginLibrary.h"

namespace mb2::host {

std::unique_ptr<Plugin> openPlugin(const std::string& path) {
  auto plugin = std::make_unique<PluginInstance>(std::make_shared<PluginLibrary>(path));
  plugin->open();
  return plugin;
}

}  // namespace mb2::host
