/*
 * Chooses the host class for a plug-in from the ending of its path and returns it behind the
 * common Plugin interface. Paths ending in neither ".vst3" nor ".clap" are loaded as VST 2
 * libraries.
 */
#include "Plugin.h"

#include <string_view>

#include "ClapEffect.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"
#include "Vst3Effect.h"

namespace mb2::host {

namespace {

// Whether the path, without trailing slashes, ends in `suffix`, in any case.
bool endsWith(std::string path, std::string_view suffix) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.size() < suffix.size()) return false;
  std::string end = path.substr(path.size() - suffix.size());
  // Only A to Z are lowered, whatever the locale, so suffix itself must be in lower case:
  // "Foo.VST3/" loses its slash and matches ".vst3".
  for (char& c : end) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return end == suffix;
}

}  // namespace

bool isVst3Path(std::string path) { return endsWith(std::move(path), ".vst3"); }
bool isClapPath(const std::string& path) { return endsWith(path, ".clap"); }

std::unique_ptr<Plugin> openPlugin(const std::string& path) {
  if (isVst3Path(path)) return std::make_unique<Vst3Effect>(path);
  if (isClapPath(path)) return std::make_unique<ClapEffect>(path);
  auto plugin = std::make_unique<Vst2Effect>(std::make_shared<Vst2Library>(path));
  plugin->open();
  return plugin;
}

}  // namespace mb2::host
