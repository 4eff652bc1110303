#include "Plugin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ToolError.h"
#include "PluginLibrary.h"

namespace mb2::cli {
namespace {

// dlopen looks a name without a slash up in the library path, not in the current folder.
std::string loadPathFor(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// The loader's message names the path once or twice ("cannot load P: P: invalid ELF
// header"); the user gets it once, at the start, as every other message of the tool.
std::string withoutPath(std::string message, const std::string& path) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& prefix : {"cannot load " + path + ": ", path + ": ", path + " ",
                                      std::string("is no VST 2.4 plug-in: ")}) {
      if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    }
  }
  return message;
}

}  // namespace

std::unique_ptr<host::PluginInstance> loadPlugin(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError(path + ": " +
                    (errno == ENOENT ? std::string("no such plug-in file") : std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory, not a VST 2.4 plug-in");
  const std::string loadPath = loadPathFor(path);
  std::shared_ptr<host::PluginLibrary> library;
  try {
    library = std::make_shared<host::PluginLibrary>(loadPath);
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": not a VST 2.4 plug-in (" + withoutPath(e.what(), loadPath) + ")");
  }
  try {
    auto plugin = std::make_unique<host::PluginInstance>(library);
    plugin->setProcessLevel(kVstProcessLevelOffline);
    plugin->open();
    return plugin;
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": " + withoutPath(e.what(), loadPath));
  }
}

std::string pluginPath(const host::PluginInstance& plugin) {
  const std::string& path = plugin.library().path();
  return path.compare(0, 2, "./") == 0 && path.find('/', 2) == std::string::npos ? path.substr(2)
                                                                                 : path;
}

std::string displayName(host::PluginInstance& plugin) {
  std::string name = plugin.effectName();
  if (!name.empty()) return name;
  const std::string path = pluginPath(plugin);
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace mb2::cli
