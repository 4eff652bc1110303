// The command line's use of host::Plugin: loading with messages for the user, and
// parameters named on the command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"

namespace mb2::cli {

// Loads the library and opens one effect for offline rendering. Throws ToolError naming
// `path` when it is missing, not a shared library, has no VST entry or returns no valid
// effect. Later failures of the effect come as host::PluginError, whose message names the
// library; the command line reports them as they are.
std::unique_ptr<host::Plugin> loadPlugin(const std::string& path);

// The library's path as the user gave it.
std::string pluginPath(const host::Plugin& plugin);
// The effect name, or the file name when the plug-in gives none.
std::string displayName(host::Plugin& plugin);

// The index of the parameter `key` names among `names`: matched ignoring case, spaces, '_'
// and '-' (so "h_meat", "hmeat" and "H Meat" are one name), else a plain index. -1 when none.
int matchParameter(const std::vector<std::string>& names, const std::string& key);

// The parameter a --set key names. Throws UsageError listing the names when none matches.
int findParameter(host::Plugin& plugin, const std::string& key);

// A parameter's value for a table: nine decimals show the float as stored, not a rounding of
// it that may contradict the plug-in's own display (0.9 is stored as 0.899999976).
std::string formatParameterValue(float value);

// Applies "NAME=VALUE" (VALUE in 0..1); throws UsageError naming the value or listing choices.
void applySetting(host::Plugin& plugin, const std::string& setting);

}  // namespace mb2::cli
