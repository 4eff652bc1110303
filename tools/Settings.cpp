// Parameters named on the command line, and where the default plug-in lives.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "Commands.h"
#include "PluginControl.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

constexpr const char* kPluginFileName = "Marrowbox2.so";

// A parameter name as people type it: case, spaces, '_' and '-' do not count.
std::string nameKey(const std::string& text) {
  std::string key;
  for (char c : text) {
    if (c == ' ' || c == '_' || c == '-' || c == '\t') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool parseIndex(const std::string& text, int& index) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  index = std::atoi(text.c_str());
  return true;
}

std::vector<std::string> parameterNames(host::Plugin& plugin) {
  std::vector<std::string> names;
  for (int i = 0; i < plugin.numParameters(); ++i) names.push_back(plugin.parameterName(i));
  return names;
}

}  // namespace

const std::vector<ParameterAlias>& parameterAliases() {
  // Our plug-in shows "Crtical", and hosts store projects by that name, so it stays; users
  // type the word.
  static const std::vector<ParameterAlias> aliases{{"critical", "Crtical"}};
  return aliases;
}

int matchParameter(const std::vector<std::string>& names, const std::string& key) {
  const std::string wanted = nameKey(key);
  if (wanted.empty()) return -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (nameKey(names[i]) == wanted) return static_cast<int>(i);
  }
  for (const auto& alias : parameterAliases()) {
    if (nameKey(alias.typed) != wanted) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == alias.shown) return static_cast<int>(i);
    }
  }
  // An index only when no name matches, so a parameter called "2" is still found by name.
  int index = -1;
  if (parseIndex(trim(key), index) && index < static_cast<int>(names.size())) return index;
  return -1;
}

int findParameter(host::Plugin& plugin, const std::string& key) {
  const auto names = parameterNames(plugin);
  const int index = matchParameter(names, key);
  if (index >= 0) return index;
  if (names.empty())
    throw UsageError("unknown parameter \"" + key + "\": the plug-in has no parameters");
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  throw UsageError("unknown parameter \"" + key + "\" (parameters: " + list + "; or an index 0.." +
                   std::to_string(names.size() - 1) + ")");
}

void applySetting(host::Plugin& plugin, const std::string& setting) {
  const auto equals = setting.rfind('=');
  if (equals == std::string::npos) {
    throw UsageError("--set " + setting + ": expected NAME=VALUE, e.g. --set Top=0.7");
  }
  const std::string key = setting.substr(0, equals);
  const std::string text = trim(setting.substr(equals + 1));
  int index = 0;
  try {
    index = findParameter(plugin, key);
  } catch (const UsageError& e) {
    throw UsageError("--set " + setting + ": " + e.what());
  }
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= 0.0 && value <= 1.0)) {
    throw UsageError("--set " + setting + ": value \"" + text + "\" for " +
                     plugin.parameterName(index) + " is not a number in the range 0..1");
  }
  // "-0" is 0: a value of -0.0 would be stored, shown and saved with its sign.
  plugin.setParameter(index, value == 0.0 ? 0.0f : static_cast<float>(value));
}

std::string formatParameterValue(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", static_cast<double>(value));
  return text;
}

std::vector<std::string> pluginSearchFolders(const std::string& executablePath) {
  const std::filesystem::path beside = std::filesystem::path(executablePath).parent_path();
  std::vector<std::string> folders{beside.empty() ? "." : beside.string()};
  // Only the folders named, and only absolute ones: an empty or relative entry would load
  // code from wherever the command happens to run.
  if (const char* list = std::getenv("VST_PATH")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    folders.push_back((std::filesystem::path(home) / ".vst").string());
  folders.emplace_back("/usr/local/lib/vst");
  folders.emplace_back("/usr/lib/vst");
  return folders;
}

std::string resolvePluginPath(const std::string& given, const Console& console) {
  if (!given.empty()) return given;
  const auto folders = pluginSearchFolders(console.executablePath);
  for (const auto& folder : folders) {
    const std::string candidate = (std::filesystem::path(folder) / kPluginFileName).string();
    std::error_code error;
    // The first file of the name is the one: a damaged one is reported, not passed over.
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  std::string list;
  for (const auto& folder : folders) list += (list.empty() ? "" : ", ") + folder;
  throw ToolError(std::string("no ") + kPluginFileName + " in " + list + " (give --plugin PATH)");
}

}  // namespace mb2::cli
