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

// loadPlugin, with the C library's generator first seeded as a new process has it
// (std::srand(1)), for every render the tool makes. A plug-in that seeds its noise from rand()
// (ours does, when it is created and switched on) then starts the same in a render, a batch
// job, the demo and each curve of analyze, whatever ran before in this process. On Linux the
// .so, .vst3 and .clap plug-ins share this process's C library, so its seed reaches them.
// Callers that render at once from several threads take turns around it.
std::unique_ptr<host::Plugin> loadPluginAsNewProcess(const std::string& path);

// The library's path as the user gave it.
std::string pluginPath(const host::Plugin& plugin);
// The effect name, or the file name when the plug-in gives none.
std::string displayName(host::Plugin& plugin);

// Another name a parameter answers to: a word users type for a name shown misspelt.
struct ParameterAlias {
  const char* typed;  // "critical"
  const char* shown;  // the name exactly as the plug-in shows it, "Crtical"
};
const std::vector<ParameterAlias>& parameterAliases();

// The index of the parameter `key` names among `names`: matched ignoring case, spaces, '_'
// and '-' (so "h_meat", "hmeat" and "H Meat" are one name), then by an alias, else a plain
// index. -1 when none.
int matchParameter(const std::vector<std::string>& names, const std::string& key);

// The parameter a --set key names. Throws UsageError listing the names when none matches.
int findParameter(host::Plugin& plugin, const std::string& key);

// A parameter's value for a table: nine decimals show the float as stored, not a rounding of
// it that may contradict the plug-in's own display (0.9 is stored as 0.899999976).
std::string formatParameterValue(float value);

// Applies "NAME=VALUE" (VALUE in 0..1); throws UsageError naming the value or listing choices.
void applySetting(host::Plugin& plugin, const std::string& setting);

}  // namespace mb2::cli
