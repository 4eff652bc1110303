#include "host/Plugin.h"

#include "host/PluginInstance.h"
#include "host/PluginLibrary.h"
#include "host/Vst3Plugin.h"

namespace mb2::host {

bool isVst3Path(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.size() < 5) return false;
  std::string suffix = path.substr(path.size() - 5);
  for (char& c : suffix) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return suffix == ".vst3";
}

std::unique_ptr<Plugin> openPlugin(const std::string& path) {
  if (isVst3Path(path)) return std::make_unique<Vst3Plugin>(path);
  auto plugin = std::make_unique<PluginInstance>(std::make_shared<PluginLibrary>(path));
  plugin->open();
  return plugin;
}

}  // namespace mb2::host
