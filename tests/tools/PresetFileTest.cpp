// Preset files: the byte layout other hosts expect, refusal of damaged files, and round
// trips through the plug-in (save, show, load give back the same chunk bytes).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "Commands.h"
#include "PluginControl.h"
#include "PresetFile.h"
#include "TestFiles.h"
#include "ToolError.h"

namespace mb2::cli::test {
namespace {

// In ASCII the bytes 6D 72 77 32 read "mrw2", which is how the layout tests below spell the id
// once it is written big-endian.
constexpr std::int32_t kMrw2 = 0x6D727732;

// Shifts the bit pattern out from the low byte up, so the result does not depend on the byte order
// of the machine that runs the test. 0.25f has the bits 3E800000 and gives 00 00 80 3E.
std::vector<std::uint8_t> littleEndianFloats(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes;
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

// The terminating zero is left out, so "CcnK" gives exactly four bytes and a caller that needs
// padding adds it.
std::vector<std::uint8_t> ascii(const char* text) { return {text, text + std::strlen(text)}; }

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// High byte first: 92 becomes 00 00 00 5C. The expected files are put together with this and not
// with the serializer, so a wrong byte order there cannot hide.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  append(out, {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The sample several tests start from. Ten floats make a chunk of 40 bytes, and the sizes and
// offsets in the tests below count on that. The first and last values differ from the rest, so a
// reversed or shifted chunk shows.
Preset chunkProgram() {
  Preset p;
  p.kind = PresetKind::ProgramChunk;
  p.pluginId = kMrw2;
  p.pluginVersion = 1;
  p.numParams = 10;
  p.name = "Warm";
  p.chunk = littleEndianFloats({0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f});
  return p;
}

TEST(PresetFile, ProgramChunkLayoutIsTheStandardOne) {
  std::vector<std::uint8_t> expected = ascii("CcnK");
  // The whole file has 100 bytes; the magic and this field, 4 + 4, are not counted, which leaves
  // 92.
  appendBigEndian(expected, 92);  // bytes after the size field
  append(expected, ascii("FPCh"));
  appendBigEndian(expected, 1);  // format version
  append(expected, ascii("mrw2"));
  appendBigEndian(expected, 1);   // plug-in version
  appendBigEndian(expected, 10);  // parameters
  append(expected, ascii("Warm"));
  // Seven fields of 4 bytes come before the name and "Warm" takes 4 more, so this adds 24 zeros
  // and puts the chunk size at offset 56.
  expected.resize(56, 0);         // the 28-byte name field
  appendBigEndian(expected, 40);  // chunk size
  append(expected,
         chunkProgram().chunk);  // verbatim: little-endian floats inside a big-endian file

  EXPECT_EQ(serializePreset(chunkProgram()), expected);
  ASSERT_EQ(expected.size(), 100u);
}

TEST(PresetFile, BankChunkLayoutIsTheStandardOne) {
  Preset bank = chunkProgram();
  bank.kind = PresetKind::BankChunk;
  bank.numPrograms = 0;
  const auto bytes = serializePreset(bank);
  // 32 bytes of header, 124 of zeros, 4 of chunk size and 40 of chunk. A wrong size ends the test
  // here, because the slices below would run past the end of a shorter vector.
  ASSERT_EQ(bytes.size(), 200u);
  std::vector<std::uint8_t> header = ascii("CcnK");
  appendBigEndian(header, 192);
  append(header, ascii("FBCh"));
  appendBigEndian(header, 2);
  append(header, ascii("mrw2"));
  appendBigEndian(header, 1);
  appendBigEndian(header, 0);  // programs
  appendBigEndian(header, 0);  // current program
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32), header);
  // The preset still has the name "Warm" from chunkProgram(), so these zeros also show that a bank
  // file does not store it.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 32, bytes.begin() + 156),
            std::vector<std::uint8_t>(124, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 156, bytes.begin() + 160),
            (std::vector<std::uint8_t>{0, 0, 0, 40}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 160, bytes.end()), bank.chunk);
}

// Each preset holds just what its form can store. The round trip compares name, values and
// programs, so a name or value list left over in a bank would come back different.
std::vector<Preset> everyKind() {
  Preset program = chunkProgram();
  Preset bank = chunkProgram();
  bank.kind = PresetKind::BankChunk;
  bank.numPrograms = 1;
  bank.name.clear();  // a bank has no name of its own
  Preset values;
  values.kind = PresetKind::ProgramValues;
  values.pluginId = kMrw2;
  values.name = "Values";
  values.values = {0.0f, 0.125f, 1.0f};
  values.numParams = 3;
  Preset valueBank = values;
  valueBank.kind = PresetKind::BankValues;
  valueBank.programs = {{"one", {0.1f, 0.2f}}, {"two", {0.3f, 0.4f}}};
  valueBank.currentProgram = 1;
  valueBank.numPrograms = 2;
  valueBank.name.clear();
  valueBank.values.clear();
  valueBank.numParams = 0;
  return {program, bank, values, valueBank};
}

TEST(PresetFile, EveryKindSurvivesARoundTrip) {
  for (const Preset& p : everyKind()) {
    const auto bytes = serializePreset(p);
    const Preset back = parsePreset(bytes, "p");
    EXPECT_EQ(back.kind, p.kind);
    EXPECT_EQ(back.pluginId, p.pluginId);
    EXPECT_EQ(back.name, p.name);
    EXPECT_EQ(back.chunk, p.chunk);
    EXPECT_EQ(back.values, p.values);
    // Ends the test when the counts differ, since the loop below indexes both lists.
    ASSERT_EQ(back.programs.size(), p.programs.size());
    for (std::size_t i = 0; i < p.programs.size(); ++i) {
      EXPECT_EQ(back.programs[i].name, p.programs[i].name);
      EXPECT_EQ(back.programs[i].values, p.programs[i].values);
    }
    EXPECT_EQ(back.currentProgram, p.currentProgram);
    // Writing the parsed preset once more catches a lost field that is not compared above, such as
    // the plug-in version.
    EXPECT_EQ(serializePreset(back), bytes) << describeKind(p.kind);
  }
}

TEST(PresetFile, EveryCutShortFileIsRefused) {
  for (const Preset& p : everyKind()) {
    const auto bytes = serializePreset(p);
    // Runs from the empty file to one byte short of the whole: 0 to 99 bytes for the program
    // chunk, so the cuts fall inside the header, the name and the last float alike.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const std::vector<std::uint8_t> cut(bytes.begin(),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_THROW(parsePreset(cut, "cut.fxp"), ToolError)
          << describeKind(p.kind) << ", " << size << " bytes";
    }
  }
}

TEST(PresetFile, DamagedFieldsAreRefusedAndHarmlessVariantsAccepted) {
  struct Patch {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    bool accepted;
  };
  // The numbers belong to the file of chunkProgram(): 93 is one more than the 92 bytes after the
  // size field, 41 is one more than the chunk's 40 and 39 one fewer, and FFFFFFFF is -1 when read
  // as signed.
  const Patch patches[] = {
      {"size field 0, as some hosts write it", 4, 0, true},
      {"size field larger than the file", 4, 93, false},
      {"unknown kind", 8, 0x46784378, false},
      {"root magic", 0, 0x43636E4C, false},
      {"negative chunk size", 56, 0xFFFFFFFF, false},
      {"chunk size past the end", 56, 41, false},
      {"chunk size below the bytes present", 56, 39, true},
  };
  for (const auto& patch : patches) {
    // A fresh copy for each patch, so that the damage does not add up from one row to the next.
    auto bytes = serializePreset(chunkProgram());
    for (int i = 0; i < 4; ++i)
      bytes[patch.offset + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(patch.value >> (24 - 8 * i));
    if (patch.accepted) {
      EXPECT_NO_THROW(parsePreset(bytes, "p.fxp")) << patch.what;
    } else {
      EXPECT_THROW(parsePreset(bytes, "p.fxp"), ToolError) << patch.what;
    }
  }
}

// Through the plug-in: what `preset save` writes, `preset show` reports and a load restores.
class PresetRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PresetRoundTrip, SaveShowLoadKeepTheChunkBytes) {
  ScratchFolder folder;
  const std::string file = folder.path(std::string("mine.") + GetParam());
  // The settings name a parameter in three ways: by its name, by its name in another case, and by
  // its index.
  const RunResult saved = runTool({"preset", "save", file, "--plugin", MB2_TEST_PLUGIN, "--set",
                                   "Top=0.25", "--set", "l meat=0.75", "--set", "9=1"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const Preset preset = readPresetFile(file);
  EXPECT_EQ(preset.pluginId, kMrw2);
  EXPECT_EQ(preset.chunk,
            littleEndianFloats({0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.5f, 1.0f}));

  const RunResult shown = runTool({"preset", "show", file, "--plugin", MB2_TEST_PLUGIN});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("   7  L Meat   0.750000000  0.750000\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("   9  Bottom   1.000000000  1.000000\n"), std::string::npos)
      << shown.out;

  // A new instance has not seen the settings above, so its chunk and its parameter 7 show what
  // came out of the file.
  const auto plugin = loadPlugin(MB2_TEST_PLUGIN);
  loadPresetInto(*plugin, file);
  EXPECT_EQ(plugin->chunk(!preset.isBank()), preset.chunk);
  EXPECT_EQ(plugin->parameter(7), 0.75f);
}

INSTANTIATE_TEST_SUITE_P(ProgramAndBank, PresetRoundTrip, ::testing::Values("fxp", "fxb"));

TEST(PresetRoundTrip, ValueFormsLoadIntoAChunkPlugin) {
  // Hosts that do not keep chunks exchange plain values; those load as well.
  ScratchFolder folder;
  Preset values;
  values.kind = PresetKind::ProgramValues;
  values.pluginId = kMrw2;
  values.values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  Preset bank = values;
  bank.kind = PresetKind::BankValues;
  // The first program is all zeros and the current one is index 1, so a loader that took program 0
  // would fail the comparison below.
  bank.programs = {{"first", std::vector<float>(10, 0.0f)}, {"second", values.values}};
  bank.currentProgram = 1;
  writePresetFile(folder.path("values.fxp"), values);
  writePresetFile(folder.path("values.fxb"), bank);
  for (const char* name : {"values.fxp", "values.fxb"}) {
    // One instance per file; otherwise the second load could pass on values left by the first.
    const auto plugin = loadPlugin(MB2_TEST_PLUGIN);
    loadPresetInto(*plugin, folder.path(name));
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(plugin->parameter(i), values.values[static_cast<std::size_t>(i)]) << name;
  }

  values.values[3] = 1.5f;  // no valid host writes a value outside 0..1
  writePresetFile(folder.path("wild.fxp"), values);
  values.values.pop_back();
  writePresetFile(folder.path("short.fxp"), values);
  const auto plugin = loadPlugin(MB2_TEST_PLUGIN);
  EXPECT_THROW(loadPresetInto(*plugin, folder.path("wild.fxp")), ToolError);
  EXPECT_THROW(loadPresetInto(*plugin, folder.path("short.fxp")), ToolError);
}

}  // namespace
}  // namespace mb2::cli::test
