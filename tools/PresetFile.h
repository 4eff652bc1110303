// VST 2.4 preset files as hosts exchange them: programs (.fxp) and banks (.fxb), each either
// as a list of parameter values or as the plug-in's opaque state chunk. Every integer in these
// files is big-endian; chunk bytes are kept exactly as the plug-in gave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mb2::cli {

enum class PresetKind {
  ProgramValues,  // 'FxCk': one program as parameter values
  ProgramChunk,   // 'FPCh': one program as the plug-in's chunk
  BankValues,     // 'FxBk': programs as parameter values
  BankChunk,      // 'FBCh': a bank as the plug-in's chunk
};

struct PresetProgram {
  std::string name;
  std::vector<float> values;
};

struct Preset {
  PresetKind kind = PresetKind::ProgramChunk;
  std::int32_t formatVersion = 1;
  std::int32_t pluginId = 0;
  std::int32_t pluginVersion = 0;
  // The counts as the file gives them; for chunks they only inform.
  std::int32_t numParams = 0;           // programs
  std::int32_t numPrograms = 0;         // banks
  std::string name;                     // programs: the program name
  std::vector<float> values;            // ProgramValues
  std::vector<std::uint8_t> chunk;      // ProgramChunk, BankChunk
  std::vector<PresetProgram> programs;  // BankValues
  std::int32_t currentProgram = 0;      // banks of format version 2

  bool isBank() const noexcept {
    return kind == PresetKind::BankValues || kind == PresetKind::BankChunk;
  }
  bool hasChunk() const noexcept {
    return kind == PresetKind::ProgramChunk || kind == PresetKind::BankChunk;
  }
};

// The longest program name a file holds (a 28-byte field with its terminator).
constexpr std::size_t kPresetNameCapacity = 27;

// Throws ToolError naming `path` for anything that is not a complete preset file.
Preset parsePreset(const std::vector<std::uint8_t>& bytes, const std::string& path);
std::vector<std::uint8_t> serializePreset(const Preset& preset);

Preset readPresetFile(const std::string& path);
void writePresetFile(const std::string& path, const Preset& preset);

// 'mrw2' for 0x6D727732; the hex number when the four bytes are not printable.
std::string fourCharCode(std::int32_t code);
const char* describeKind(PresetKind kind);

std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace mb2::cli
