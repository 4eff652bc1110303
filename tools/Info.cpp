// marrowbox2 info: what a plug-in says about itself, in its format's own terms, as a table or
// as JSON.
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "ClapEffect.h"
#include "Commands.h"
#include "PluginControl.h"
#include "PresetFile.h"
#include "Vst3Effect.h"

namespace mb2::cli {
namespace {

// Loads one plug-in, puts it in the state given by an optional preset and settings, then writes
// its identity, channel counts, latency and parameters to the console. showInfo drives this and
// hands the plug-in to printJson or printTable. Both take the format-specific rows from
// identityOf, so a row added there reaches both outputs. Each row carries its value twice, as
// finished JSON and as plain text, so escaping happens while the row is built and the printers
// emit it unchanged.
const char* categoryName(std::int64_t category) {
  static const char* const names[] = {"unknown",         "effect",          "synth",
                                      "analysis",        "mastering",       "spatializer",
                                      "room effect",     "surround effect", "restoration",
                                      "offline process", "shell",           "generator"};
  // The range test comes before the lookup, as the number is the plug-in's own. With twelve names,
  // 11 gives "generator", while 12 and -1 give "unknown".
  return category >= 0 && category < static_cast<std::int64_t>(std::size(names)) ? names[category]
                                                                                 : "unknown";
}

// Names come out in the order of the table, and bits the table lacks are dropped: 0x11 gives
// "editor" and "replacing".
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
  // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and pass for
  // ASCII in the test below.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // Lead bytes that match no branch leave the length at 0: 0x80 to 0xBF only continue a sequence,
  // 0xC0 and 0xC1 could only start overlong ASCII, and 0xF5 upwards lies beyond the last code
  // point.
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its missing
  // bytes.
  if (length == 0 || i + length > text.size()) return 0;
  // Continuation bytes have the form 10xxxxxx, so the top two bits must be 10.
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
      // Skips just the bad byte, so reading resumes at the next possible character: the bytes E9
      // 74 become the replacement followed by "t".
      ++i;
      continue;
    }
    // These tests on one byte can't hit the middle of a character, since a longer sequence starts
    // at 0xC2 or above.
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
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char text[32];
  // Nine significant digits are enough to read the same float back; 0.1f prints as 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string hexId(std::int32_t id) {
  char text[16];
  // The cast shows a negative id as its bit pattern: -1 gives 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(id));
  return text;
}

// The rows that say which format the plug-in is and how that format names it: each format
// shows its own ids and capabilities, none of another's.
struct Identity {
  std::string format;
  // Key, table label, JSON value (already JSON), table text.
  struct Field {
    // Written between quotes without escaping, so it must be plain text that needs none.
    const char* key;
    // Null keeps the field out of the table; it then appears in the JSON only.
    const char* label;
    std::string json;
    std::string text;
  };
  std::vector<Field> fields;
};

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Each item is at least its two quotes, so joined, which omits the separator while its text is
// empty, puts a comma between all of them. No items give "[]".
std::string jsonList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) quoted.push_back(jsonString(item));
  std::string list = "[";
  list += joined(quoted);
  list += ']';
  return list;
}

std::vector<std::string> sampleSizes(host::Plugin& p) {
  std::vector<std::string> sizes;
  if (p.hasFlag(effFlagsCanReplacing)) sizes.emplace_back("32-bit");
  if (p.hasFlag(effFlagsCanDoubleReplacing)) sizes.emplace_back("64-bit");
  return sizes;
}

// The VST 2.4 id that presets are matched by, as a format other than VST 2.4 declares it.
Identity::Field presetId(host::Plugin& p, const char* source) {
  // An id of 0 counts as none declared: null in the JSON, and in the table "none" with the source
  // that was asked.
  if (p.uniqueId() == 0)
    return {"presetId", "Preset id", "null", std::string("none (") + source + ")"};
  return {"presetId", "Preset id", jsonString(fourCharCode(p.uniqueId())),
          fourCharCode(p.uniqueId()) + " (" + hexId(p.uniqueId()) + "), " + source};
}

// Chooses the rows by the object's dynamic type; whatever is neither VST 3 nor CLAP is described
// as VST 2.4. The order of the push_back calls is the order in both outputs.
Identity identityOf(host::Plugin& p) {
  if (auto* v3 = dynamic_cast<host::Vst3Effect*>(&p)) {
    Identity id{"VST 3", {}};
    id.fields.push_back({"classId", "Class id", jsonString(v3->classId()), v3->classId()});
    // Without a controller class id the row is left out altogether, so readers of the JSON must
    // expect the key to be absent.
    if (!v3->controllerClassId().empty())
      id.fields.push_back({"controllerClassId", "Controller", jsonString(v3->controllerClassId()),
                           v3->controllerClassId()});
    id.fields.push_back(presetId(p, "from the class id, by Steinberg's VST 2 rule"));
    id.fields.push_back(
        {"subCategories", "Category", jsonString(v3->subCategories()), v3->subCategories()});
    id.fields.push_back({"samples", "Samples", jsonList(sampleSizes(p)), joined(sampleSizes(p))});
    return id;
  }
  if (auto* clap = dynamic_cast<host::ClapEffect*>(&p)) {
    const clap_plugin_descriptor_t& d = clap->instance().library().descriptor();
    Identity id{"CLAP", {}};
    // A std::string can't be built from a null pointer, so a missing id becomes empty text.
    const std::string clapId = d.id != nullptr ? d.id : "";
    std::vector<std::string> features;
    // The list ends at a null entry, and the list pointer itself may be null.
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f)
      features.emplace_back(*f);
    id.fields.push_back({"clapId", "CLAP id", jsonString(clapId), clapId});
    const std::string clapVersion = std::to_string(d.clap_version.major) + "." +
                                    std::to_string(d.clap_version.minor) + "." +
                                    std::to_string(d.clap_version.revision);
    id.fields.push_back({"clapVersion", "CLAP version", jsonString(clapVersion), clapVersion});
    id.fields.push_back(presetId(p, "from its VST 2.4 state converter"));
    id.fields.push_back({"features", "Features", jsonList(features), joined(features)});
    id.fields.push_back({"samples", "Samples", jsonList(sampleSizes(p)), joined(sampleSizes(p))});
    return id;
  }
  Identity id{"VST 2.4", {}};
  id.fields.push_back({"uniqueId", "Unique id", jsonString(fourCharCode(p.uniqueId())),
                       fourCharCode(p.uniqueId()) + " (" + hexId(p.uniqueId()) + ")"});
  // The same id as a signed decimal for scripts; the null label hides it from the table.
  id.fields.push_back({"uniqueIdNumber", nullptr, std::to_string(p.uniqueId()), ""});
  id.fields.push_back({"vstVersion", "VST version", std::to_string(p.vstVersion()),
                       std::to_string(p.vstVersion())});
  id.fields.push_back(
      {"category", "Category", jsonString(categoryName(p.category())), categoryName(p.category())});
  id.fields.push_back(
      {"programs", "Programs", std::to_string(p.numPrograms()), std::to_string(p.numPrograms())});
  std::vector<std::string> flags = flagNames(p.flags());
  // No known flags give an empty list in the JSON but the word "none" in the table.
  id.fields.push_back({"flags", "Flags", jsonList(flags), flags.empty() ? "none" : joined(flags)});
  return id;
}

void printJson(host::Plugin& p, std::ostream& out) {
  const Identity identity = identityOf(p);
  out << "{\n";
  out << "  \"path\": " << jsonString(pluginPath(p)) << ",\n";
  out << "  \"format\": " << jsonString(identity.format) << ",\n";
  out << "  \"name\": " << jsonString(p.effectName()) << ",\n";
  out << "  \"vendor\": " << jsonString(p.vendorString()) << ",\n";
  out << "  \"product\": " << jsonString(p.productString()) << ",\n";
  out << "  \"vendorVersion\": " << p.vendorVersion() << ",\n";
  // Compares with the text identityOf sets, so the two must change together; printTable does the
  // same.
  if (identity.format == "VST 2.4") out << "  \"version\": " << p.version() << ",\n";
  // Each row can end in a comma because fixed keys always follow.
  for (const auto& field : identity.fields)
    out << "  \"" << field.key << "\": " << field.json << ",\n";
  out << "  \"inputs\": " << p.numInputs() << ",\n";
  out << "  \"outputs\": " << p.numOutputs() << ",\n";
  out << "  \"latency\": " << p.initialDelay() << ",\n";
  out << "  \"parameters\": [";
  for (int i = 0; i < p.numParameters(); ++i) {
    // The comma goes before every entry but the first, so none trails the last one, which JSON
    // forbids.
    out << (i ? "," : "") << "\n    {\"index\": " << i
        << ", \"name\": " << jsonString(p.parameterName(i))
        << ", \"label\": " << jsonString(p.parameterLabel(i))
        << ", \"value\": " << jsonNumber(p.parameter(i))
        << ", \"display\": " << jsonString(p.parameterDisplay(i)) << "}";
  }
  // Without parameters the bracket closes on the same line, giving "[]".
  out << (p.numParameters() ? "\n  ]\n" : "]\n") << "}\n";
}

void printTable(host::Plugin& p, std::ostream& out) {
  auto row = [&out](const char* key, const std::string& value) {
    // The longest label, "CLAP version", has 12 characters, so a width of 13 leaves a space before
    // the value.
    out << std::left << std::setw(13) << key << value << '\n';
  };
  const Identity identity = identityOf(p);
  row("Plug-in", pluginPath(p));
  row("Format", identity.format);
  row("Name", p.effectName());
  row("Vendor", p.vendorString());
  row("Product", p.productString());
  row("Version",
      std::to_string(p.vendorVersion()) + (identity.format == "VST 2.4"
                                               ? " (descriptor " + std::to_string(p.version()) + ")"
                                               : std::string()));
  for (const auto& field : identity.fields)
    if (field.label != nullptr) row(field.label, field.text);
  row("Inputs", std::to_string(p.numInputs()));
  row("Outputs", std::to_string(p.numOutputs()));
  row("Latency", std::to_string(p.initialDelay()) + " samples");
  out << '\n' << "Parameters (" << p.numParameters() << ")\n";
  if (p.numParameters() == 0) return;
  // Starts at the length of the heading "name", so the column fits it even when all parameter
  // names are shorter.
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
    // setw holds for one item only, while left and right persist, so each row switches to right
    // for the index and back to left for the rest.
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
  // Quiet drops only the printing: the plug-in has been loaded and its preset and settings applied
  // by now, so errors thrown there still reach the caller.
  if (options.quiet) return;
  if (options.json) {
    printJson(*plugin, console.out);
  } else {
    printTable(*plugin, console.out);
  }
}

}  // namespace mb2::cli
