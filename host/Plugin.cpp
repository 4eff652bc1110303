#include "host/Plugin.h"

#include <string_view>

#include "host/ClapEffect.h"
#include "host/PluginInstance.h"
#include "host/PluginLibrary.h"

namespace mb2::host {

bool isClapPath(const std::string& path) {
  constexpr std::string_view kSuffix = ".clap";
  return path.size() > kSuffix.size() &&
         path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::unique_ptr<Plugin> openPlugin(const std::string& path) {
  if (isClapPath(path)) return std::make_unique<ClapEffect>(path);
  auto plugin = std::make_unique<PluginInstance>(std::make_shared<PluginLibrary>(path));
  plugin->open();
  return plugin;
}

}  // namespace mb2::host
