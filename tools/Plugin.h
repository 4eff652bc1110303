// The command line's use of host::PluginInstance: loading with messages for the user, and
// parameters named on the command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginInstance.h"

namespace mb2::cli {

// Loads the library and opens one effect for offline rendering. Throws ToolError naming
// `path` when it is missing, not a shared library, has no VST entry or returns no valid
// effect. Later failures of the effect come as host::PluginError, whose message names the
// library; the command line reports them as they are.
std::unique_ptr<host::PluginInstance> loadPlugin(const std::string& path);

// The library's path as the user gave it.
std::string pluginPath(const host::PluginInstance& plugin);
// The effect name, or the file name when the plug-in gives none.
std::string displayName(host::PluginInstance& plugin);

// The index of the parameter `key` names among `names`: matched ignoring case, spaces, '_'
// and '-' (so "h_meat", "hmeat" and "H Meat" are one name), else a plain index. -1 when none.
int matchParameter(const std::vector<std::string>& names, const std::string& key);

// The parameter a --set key names. Throws UsageError listing the names when none matches.
int findParameter(host::PluginInstance& plugin, const std::string& key);

// Applies "NAME=VALUE" (VALUE in 0..1); throws UsageError naming the value or listing choices.
void applySetting(host::PluginInstance& plugin, const std::string& setting);

// The plug-in that sits beside the running program (dist/<platform>/Marrowbox2.so).
std::string defaultPluginPath(const std::string& executablePath);

}  // namespace mb2::cli
