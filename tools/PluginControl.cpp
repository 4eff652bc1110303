#include "PluginControl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "PluginFile.h"
#include "ToolError.h"
#include "ClapEffect.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"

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
    for (const std::string& prefix :
         {"cannot load " + path + ": ", path + ": ", path + " ",
          std::string("is no VST 2.4 plug-in: "), std::string("is no CLAP plug-in: ")}) {
      if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    }
  }
  return message;
}

}  // namespace

std::unique_ptr<host::Plugin> loadPlugin(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError(path + ": " +
                    (errno == ENOENT ? std::string("no such plug-in file") : std::strerror(errno)));
  }
  checkPluginFile(path);
  if (host::isVst3Path(path)) {
    // A VST 3 bundle (a folder) or its binary.
    try {
      auto plugin = host::openPlugin(path);
      plugin->setProcessLevel(kVstProcessLevelOffline);
      return plugin;
    } catch (const host::PluginError& e) {
      throw ToolError(path + ": " + withoutPath(e.what(), path));
    }
  }
  const std::string loadPath = loadPathFor(path);
  if (host::isClapPath(path)) {
    try {
      return std::make_unique<host::ClapEffect>(loadPath);
    } catch (const host::PluginError& e) {
      throw ToolError(path + ": not a usable CLAP plug-in (" + withoutPath(e.what(), loadPath) +
                      ")");
    }
  }
  std::shared_ptr<host::Vst2Library> library;
  try {
    library = std::make_shared<host::Vst2Library>(loadPath);
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": not a VST 2.4 plug-in (" + withoutPath(e.what(), loadPath) + ")");
  }
  try {
    auto plugin = std::make_unique<host::Vst2Effect>(library);
    plugin->setProcessLevel(kVstProcessLevelOffline);
    plugin->open();
    return plugin;
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": " + withoutPath(e.what(), loadPath));
  }
}

std::unique_ptr<host::Plugin> loadPluginAsNewProcess(const std::string& path) {
  std::srand(1);
  return loadPlugin(path);
}

std::string pluginPath(const host::Plugin& plugin) {
  const std::string& path = plugin.path();
  return path.compare(0, 2, "./") == 0 && path.find('/', 2) == std::string::npos ? path.substr(2)
                                                                                 : path;
}

std::string displayName(host::Plugin& plugin) {
  std::string name = plugin.effectName();
  if (!name.empty()) return name;
  return std::filesystem::path(pluginPath(plugin)).filename().string();
}

}  // namespace mb2::cli
