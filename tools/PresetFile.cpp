/*
 * Converts VST preset and bank files between their big-endian byte layout and a Preset in memory.
 * Reading goes from readWholeFile to parsePreset, which checks the outer header, picks one of four
 * layouts by the magic at offset 8 and fetches fields through a bounds-checked Reader, so a
 * truncated or inconsistent file ends in a ToolError. Writing goes the other way: serializePreset
 * builds the complete byte vector, and writePresetFile hands it to writeFileAtomically. A bank of
 * values is a header followed by complete program records, so one parser and one writer for such a
 * record serve both single programs and banks.
 */
#include "PresetFile.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "OutputFile.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

// Packs four characters with the first in the highest byte, the order Reader::int32 gives for file
// bytes, so code("CcnK") is 0x43636E4B and compares directly with a field. The array reference of
// five (four characters and the terminator) makes a literal of another length fail to compile.
constexpr std::int32_t code(const char (&c)[5]) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(c[0]) << 24) | (static_cast<std::uint32_t>(c[1]) << 16) |
      (static_cast<std::uint32_t>(c[2]) << 8) | static_cast<std::uint32_t>(c[3]));
}

constexpr std::int32_t kRootMagic = code("CcnK");
constexpr std::int32_t kProgramValuesMagic = code("FxCk");
constexpr std::int32_t kProgramChunkMagic = code("FPCh");
constexpr std::int32_t kBankValuesMagic = code("FxBk");
constexpr std::int32_t kBankChunkMagic = code("FBCh");

// Seven 4-byte fields (28 bytes) and the 28-byte name make 56. A bank has eight 4-byte fields,
// then zero bytes up to 156.
constexpr std::size_t kProgramHeaderSize = 56;  // up to the values or the chunk size
constexpr std::size_t kBankHeaderSize = 156;    // up to the programs or the chunk size
constexpr std::size_t kNameFieldSize = 28;
// Far more than any plug-in has; keeps a damaged count from asking for gigabytes.
constexpr std::int32_t kMaxCount = 1 << 20;

// Reads big-endian fields and reports a file that ends too early as damaged.
class Reader {
 public:
  // Keeps references, not copies: both arguments must outlive the Reader.
  Reader(const std::vector<std::uint8_t>& bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}

  // Compares by subtraction, once offset is known to lie within the file, so a huge size cannot
  // wrap around and pass. With a 60-byte file, offset 56 and size 8, only 4 bytes remain and the
  // message says 64 are needed.
  void need(std::size_t offset, std::size_t size, const char* what) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      throw ToolError(path_ + ": damaged preset (" + what + " needs " +
                      std::to_string(offset + size) + " bytes, the file has " +
                      std::to_string(bytes_.size()) + ")");
    }
  }
  std::int32_t int32(std::size_t offset, const char* what) const {
    need(offset, 4, what);
    return static_cast<std::int32_t>(
        (std::uint32_t{bytes_[offset]} << 24) | (std::uint32_t{bytes_[offset + 1]} << 16) |
        (std::uint32_t{bytes_[offset + 2]} << 8) | std::uint32_t{bytes_[offset + 3]});
  }
  // Reinterprets the bits without converting the number, so a value that is read and written again
  // keeps its exact bytes.
  float float32(std::size_t offset, const char* what) const {
    return std::bit_cast<float>(int32(offset, what));
  }
  // Reads a field that will size an allocation, a loop or a slice, so negative and oversized
  // numbers are refused before use. The cast to size_t at the callers relies on this, and so does
  // 4 * n, which stays at or below 4194304.
  std::int32_t count(std::size_t offset, const char* what) const {
    const std::int32_t n = int32(offset, what);
    if (n < 0 || n > kMaxCount) {
      throw ToolError(path_ + ": damaged preset (" + what + " is " + std::to_string(n) + ")");
    }
    return n;
  }
  // The name ends at its first zero byte, or after 28 bytes when the field has no terminator;
  // strnlen never looks beyond the field.
  std::string name(std::size_t offset) const {
    need(offset, kNameFieldSize, "the program name");
    const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    return std::string(start, strnlen(start, kNameFieldSize));
  }
  std::vector<std::uint8_t> slice(std::size_t offset, std::size_t size, const char* what) const {
    need(offset, size, what);
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
  }
  const std::string& path() const { return path_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  const std::string& path_;
};

// Runs at offset 0 for the file and again at the start of each program record in a values bank.
// The size test comes first: it makes a file too short for a header read as "not a preset" and
// keeps the subtraction in.size() - offset - 8 below from wrapping. A 100-byte file at offset 0
// may declare at most 92 bytes.
void checkRoot(const Reader& in, std::size_t offset) {
  if (in.size() < offset + 8 || in.int32(offset, "the header") != kRootMagic) {
    throw ToolError(in.path() + ": not a VST preset file (no 'CcnK' header)");
  }
  // byteSize counts everything after itself. Some writers leave it 0; a larger value than the
  // file holds means the file was cut short.
  const std::int32_t byteSize = in.int32(offset + 4, "the header");
  if (byteSize < 0 || static_cast<std::size_t>(byteSize) > in.size() - offset - 8) {
    throw ToolError(in.path() + ": damaged preset (its header gives " + std::to_string(byteSize) +
                    " bytes after the size field, the file has " +
                    std::to_string(in.size() - offset - 8) + ")");
  }
}

// One 'FxCk' record at `offset`; returns the offset just past it.
std::size_t parseValuesProgram(const Reader& in, std::size_t offset, PresetProgram& program,
                               std::int32_t* pluginId) {
  checkRoot(in, offset);
  if (in.int32(offset + 8, "the program kind") != kProgramValuesMagic) {
    throw ToolError(in.path() + ": damaged preset (a bank program is not an 'FxCk' record)");
  }
  // Null for a single program, whose id parsePreset has already read; the bank loop passes a
  // pointer to compare ids.
  if (pluginId) *pluginId = in.int32(offset + 16, "the plug-in id");
  const std::int32_t n = in.count(offset + 24, "the parameter count");
  program.name = in.name(offset + 28);
  // The whole value block is checked before the vector is resized, so a count the file cannot back
  // is refused before memory is taken for it.
  in.need(offset + kProgramHeaderSize, 4 * static_cast<std::size_t>(n), "the parameter values");
  program.values.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    program.values[static_cast<std::size_t>(i)] =
        in.float32(offset + kProgramHeaderSize + 4 * static_cast<std::size_t>(i), "a value");
  }
  // The next record's position follows from the value count, not from byteSize, which may be 0.
  // With 3 values a record at 156 ends at 156 + 56 + 12 = 224.
  return offset + kProgramHeaderSize + 4 * static_cast<std::size_t>(n);
}

void putInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The field starts zeroed, so a short name is padded with zeros and an empty one gives 28 zero
// bytes. A name longer than kPresetNameCapacity is cut.
void putName(std::vector<std::uint8_t>& out, const std::string& name) {
  std::uint8_t field[kNameFieldSize] = {};
  std::memcpy(field, name.data(), std::min(name.size(), kPresetNameCapacity));
  out.insert(out.end(), field, field + kNameFieldSize);
}

// Appends one 'FxCk' record at the current end of `out`, which may already hold a bank header and
// earlier records; hence `start`. Plug-in id and version come from the preset, since a
// PresetProgram supplies just the name and values here.
void putValuesProgram(std::vector<std::uint8_t>& out, const Preset& preset,
                      const PresetProgram& program) {
  const std::size_t start = out.size();
  putInt32(out, kRootMagic);
  putInt32(out, 0);  // byteSize, patched below
  putInt32(out, kProgramValuesMagic);
  putInt32(out, 1);
  putInt32(out, preset.pluginId);
  putInt32(out, preset.pluginVersion);
  putInt32(out, static_cast<std::int32_t>(program.values.size()));
  putName(out, program.name);
  for (float v : program.values) putInt32(out, std::bit_cast<std::int32_t>(v));
  // The size leaves out the magic and the size field itself: 3 values make a 68-byte record and a
  // byteSize of 60. It is stored by index because putInt32 can only append.
  const auto byteSize = static_cast<std::int32_t>(out.size() - start - 8);
  for (int i = 0; i < 4; ++i) {
    out[start + 4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(byteSize) >> (24 - 8 * i));
  }
}

}  // namespace

Preset parsePreset(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const Reader in(bytes, path);
  checkRoot(in, 0);
  Preset preset;
  const std::int32_t magic = in.int32(8, "the preset kind");
  preset.formatVersion = in.int32(12, "the format version");
  preset.pluginId = in.int32(16, "the plug-in id");
  preset.pluginVersion = in.int32(20, "the plug-in version");
  if (magic == kProgramValuesMagic || magic == kProgramChunkMagic) {
    // Taken unchecked here: for a values program parseValuesProgram reads the same field again
    // through count(), and for a chunk nothing is sized by it.
    preset.numParams = in.int32(24, "the parameter count");
    preset.name = in.name(28);
    if (magic == kProgramValuesMagic) {
      preset.kind = PresetKind::ProgramValues;
      PresetProgram program;
      parseValuesProgram(in, 0, program, nullptr);
      preset.values = std::move(program.values);
    } else {
      preset.kind = PresetKind::ProgramChunk;
      const std::int32_t size = in.count(kProgramHeaderSize, "the chunk size");
      preset.chunk = in.slice(kProgramHeaderSize + 4, static_cast<std::size_t>(size), "the chunk");
    }
  } else if (magic == kBankValuesMagic || magic == kBankChunkMagic) {
    const std::int32_t numPrograms = in.count(24, "the program count");
    // Before version 2 the field at 28 is not read, and currentProgram keeps its default.
    if (preset.formatVersion >= 2) preset.currentProgram = in.int32(28, "the current program");
    if (magic == kBankValuesMagic) {
      preset.kind = PresetKind::BankValues;
      std::size_t offset = kBankHeaderSize;
      for (std::int32_t i = 0; i < numPrograms; ++i) {
        PresetProgram program;
        std::int32_t programId = 0;
        offset = parseValuesProgram(in, offset, program, &programId);
        // Preset holds a single plug-in id, which putValuesProgram writes into each record, so a
        // bank with mixed ids could not be represented.
        if (programId != preset.pluginId) {
          throw ToolError(path + ": damaged preset (program " + std::to_string(i) +
                          " belongs to plug-in '" + fourCharCode(programId) + "', the bank to '" +
                          fourCharCode(preset.pluginId) + "')");
        }
        preset.programs.push_back(std::move(program));
      }
      // With 3 programs, 0 to 2 are accepted. The max() lets an empty bank pass with current
      // program 0.
      if (preset.currentProgram < 0 || preset.currentProgram >= std::max(numPrograms, 1)) {
        throw ToolError(path + ": damaged preset (current program " +
                        std::to_string(preset.currentProgram) + " of " +
                        std::to_string(numPrograms) + ")");
      }
    } else {
      preset.kind = PresetKind::BankChunk;
      const std::int32_t size = in.count(kBankHeaderSize, "the chunk size");
      preset.chunk = in.slice(kBankHeaderSize + 4, static_cast<std::size_t>(size), "the chunk");
    }
    preset.numPrograms = numPrograms;
  } else {
    throw ToolError(path + ": not a VST preset file (unknown kind '" + fourCharCode(magic) + "')");
  }
  return preset;
}

// The layout follows preset.kind, and the versions written are fixed (1 for programs, 2 for banks)
// whatever formatVersion holds. Each kind uses its own members: values, programs or chunk.
std::vector<std::uint8_t> serializePreset(const Preset& preset) {
  std::vector<std::uint8_t> out;
  switch (preset.kind) {
    case PresetKind::ProgramValues:
      putValuesProgram(out, preset, PresetProgram{preset.name, preset.values});
      return out;
    case PresetKind::ProgramChunk:
      putInt32(out, kRootMagic);
      // The total length is known up front here, so nothing needs patching: a 100-byte chunk gives
      // 56 + 4 + 100 - 8 = 152.
      putInt32(out, static_cast<std::int32_t>(kProgramHeaderSize + 4 + preset.chunk.size() - 8));
      putInt32(out, kProgramChunkMagic);
      putInt32(out, 1);
      putInt32(out, preset.pluginId);
      putInt32(out, preset.pluginVersion);
      putInt32(out, preset.numParams);
      putName(out, preset.name);
      putInt32(out, static_cast<std::int32_t>(preset.chunk.size()));
      out.insert(out.end(), preset.chunk.begin(), preset.chunk.end());
      return out;
    case PresetKind::BankValues:
    case PresetKind::BankChunk: {
      const bool chunk = preset.kind == PresetKind::BankChunk;
      putInt32(out, kRootMagic);
      putInt32(out, 0);  // byteSize, patched below
      putInt32(out, chunk ? kBankChunkMagic : kBankValuesMagic);
      // Version 2 is what makes parsePreset read back the current program written below.
      putInt32(out, 2);
      putInt32(out, preset.pluginId);
      putInt32(out, preset.pluginVersion);
      // A values bank counts its actual programs, so the header cannot disagree with the records
      // that follow; a chunk bank has no records to count and relies on numPrograms.
      putInt32(out, chunk ? preset.numPrograms : static_cast<std::int32_t>(preset.programs.size()));
      putInt32(out, preset.currentProgram);
      // Zero-fills from byte 32 to 156. This works because `out` was empty when the header began.
      out.resize(kBankHeaderSize, 0);
      if (chunk) {
        putInt32(out, static_cast<std::int32_t>(preset.chunk.size()));
        out.insert(out.end(), preset.chunk.begin(), preset.chunk.end());
      } else {
        for (const auto& program : preset.programs) putValuesProgram(out, preset, program);
      }
      // Covers the nested records too: two programs of 3 values give 156 + 2 * 68 - 8 = 284.
      const auto byteSize = static_cast<std::uint32_t>(out.size() - 8);
      for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byteSize >> (24 - 8 * i));
      return out;
    }
  }
  return out;
}

// stat() comes first to tell a missing file and a folder apart, as opening a folder for reading
// can succeed on Linux and fail only later.
std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError(path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ToolError(path + ": cannot read (" + std::strerror(errno) + ")");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) throw ToolError(path + ": cannot read");
  return bytes;
}

Preset readPresetFile(const std::string& path) { return parsePreset(readWholeFile(path), path); }

// The preset is serialized in full before the destination is touched.
void writePresetFile(const std::string& path, const Preset& preset) {
  writeFileAtomically(path, serializePreset(preset));
}

// Gives the four characters, or the whole value in hex as soon as one byte is not printable ASCII:
// 0x43636E4B becomes "CcnK", 0 becomes "0x00000000". Where char is signed, bytes from 0x80 up are
// negative and caught by the first comparison, otherwise by the second.
std::string fourCharCode(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((v >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", v);
      return hex;
    }
    text += c;
  }
  return text;
}

const char* describeKind(PresetKind kind) {
  switch (kind) {
    case PresetKind::ProgramValues:
      return "program (parameter values)";
    case PresetKind::ProgramChunk:
      return "program (chunk)";
    case PresetKind::BankValues:
      return "bank (parameter values)";
    case PresetKind::BankChunk:
      return "bank (chunk)";
  }
  // Reached only by a value that is none of the enumerators; leaving out a default lets compilers
  // warn when a new kind is not handled.
  return "?";
}

}  // namespace mb2::cli
