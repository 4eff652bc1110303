// marrowbox2 info: what a plug-in says about itself, as a table or as JSON.
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "Commands.h"
#include "PluginControl.h"
#include "PresetFile.h"

namespace mb2::cli {
namespace {

const char* categoryName(std::int64_t category) {
  static const char* const names[] = {"unknown",         "effect",          "synth",
                                      "analysis",        "mastering",       "spatializer",
                                      "room effect",     "surround effect", "restoration",
                                      "offline process", "shell",           "generator"};
  return category >= 0 && category < static_cast<std::int64_t>(std::size(names)) ? names[category]
                                                                                 : "unknown";
}

std::vector<std::string> flagNames(std::int32_t flags) {
  static const std::pair<std::int32_t, const char*> known[] = {
      {1 << 0, "editor"}, {1 << 4, "replacing"},      {1 << 5, "chunks"},
      {1 << 8, "synth"},  {1 << 9, "silent-in-stop"}, {1 << 12, "double-replacing"}};
  std::vector<std::string> names;
  for (const auto& [bit, name] : known) {
    if (flags & bit) names.emplace_back(name);
  }
  return names;
}

// Length of the well-formed UTF-8 sequence at `text[i]`, or 0.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
  }
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Plug-ins hand over bytes in whatever encoding they like; JSON must be UTF-8, so what is not
// becomes U+FFFD.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string jsonNumber(float value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string hexId(std::int32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(id));
  return text;
}

void printJson(host::Plugin& p, std::ostream& out) {
  out << "{\n";
  out << "  \"path\": " << jsonString(pluginPath(p)) << ",\n";
  out << "  \"name\": " << jsonString(p.effectName()) << ",\n";
  out << "  \"vendor\": " << jsonString(p.vendorString()) << ",\n";
  out << "  \"product\": " << jsonString(p.productString()) << ",\n";
  out << "  \"vendorVersion\": " << p.vendorVersion() << ",\n";
  out << "  \"version\": " << p.version() << ",\n";
  out << "  \"uniqueId\": " << jsonString(fourCharCode(p.uniqueId())) << ",\n";
  out << "  \"uniqueIdNumber\": " << p.uniqueId() << ",\n";
  out << "  \"vstVersion\": " << p.vstVersion() << ",\n";
  out << "  \"category\": " << jsonString(categoryName(p.category())) << ",\n";
  out << "  \"inputs\": " << p.numInputs() << ",\n";
  out << "  \"outputs\": " << p.numOutputs() << ",\n";
  out << "  \"latency\": " << p.initialDelay() << ",\n";
  out << "  \"programs\": " << p.numPrograms() << ",\n";
  out << "  \"flags\": [";
  const auto flags = flagNames(p.flags());
  for (std::size_t i = 0; i < flags.size(); ++i) out << (i ? ", " : "") << jsonString(flags[i]);
  out << "],\n";
  out << "  \"parameters\": [";
  for (int i = 0; i < p.numParameters(); ++i) {
    out << (i ? "," : "") << "\n    {\"index\": " << i
        << ", \"name\": " << jsonString(p.parameterName(i))
        << ", \"label\": " << jsonString(p.parameterLabel(i))
        << ", \"value\": " << jsonNumber(p.parameter(i))
        << ", \"display\": " << jsonString(p.parameterDisplay(i)) << "}";
  }
  out << (p.numParameters() ? "\n  ]\n" : "]\n") << "}\n";
}

void printTable(host::Plugin& p, std::ostream& out) {
  auto row = [&out](const char* key, const std::string& value) {
    out << std::left << std::setw(13) << key << value << '\n';
  };
  row("Plug-in", pluginPath(p));
  row("Name", p.effectName());
  row("Vendor", p.vendorString());
  row("Product", p.productString());
  row("Version",
      std::to_string(p.vendorVersion()) + " (descriptor " + std::to_string(p.version()) + ")");
  row("Unique id", fourCharCode(p.uniqueId()) + " (" + hexId(p.uniqueId()) + ")");
  row("VST version", std::to_string(p.vstVersion()));
  row("Category", categoryName(p.category()));
  row("Inputs", std::to_string(p.numInputs()));
  row("Outputs", std::to_string(p.numOutputs()));
  row("Latency", std::to_string(p.initialDelay()) + " samples");
  row("Programs", std::to_string(p.numPrograms()));
  std::string flags;
  for (const auto& f : flagNames(p.flags())) {
    if (!flags.empty()) flags += ", ";
    flags += f;
  }
  row("Flags", flags.empty() ? "none" : flags);
  out << '\n' << "Parameters (" << p.numParameters() << ")\n";
  if (p.numParameters() == 0) return;
  std::size_t nameWidth = 4;
  for (int i = 0; i < p.numParameters(); ++i)
    nameWidth = std::max(nameWidth, p.parameterName(i).size());
  out << std::right << std::setw(4) << "#"
      << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << "name"
      << "  " << std::setw(11) << "value"
      << "  " << std::setw(10) << "display"
      << "  label\n";
  for (int i = 0; i < p.numParameters(); ++i) {
    const std::string value = formatParameterValue(p.parameter(i));
    out << std::right << std::setw(4) << i << "  " << std::left
        << std::setw(static_cast<int>(nameWidth)) << p.parameterName(i) << "  " << std::setw(11)
        << value << "  " << std::setw(10) << p.parameterDisplay(i) << "  " << p.parameterLabel(i)
        << '\n';
  }
}

}  // namespace

void showInfo(const InfoOptions& options, Console& console) {
  const auto plugin = loadPlugin(resolvePluginPath(options.pluginPath, console));
  // The values a render with the same preset and settings would start from.
  applyPresetAndSettings(*plugin, options.presetPath, options.settings);
  if (options.quiet) return;
  if (options.json) {
    printJson(*plugin, console.out);
  } else {
    printTable(*plugin, console.out);
  }
}

}  // namespace mb2::cli
