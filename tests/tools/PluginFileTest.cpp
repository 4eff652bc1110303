// Files that are no plug-in this program loads, each refused before loading with what it is and
// what the tool takes: one table of small fixtures, made from the headers that tell them apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "TestFiles.h"
#include "TextPattern.h"

namespace mb2::cli::test {
namespace {

#if defined(__x86_64__)
// The foreign machine is picked per build architecture, so the ELF fixture never matches the
// processor the test was compiled for: an x86-64 build writes the ARM64 code, an ARM64 build the
// x86-64 one.
constexpr std::uint16_t kOtherElfMachine = 183;  // ARM64
constexpr const char* kOtherProcessor = "ARM64";
constexpr const char* kOwnBundleFolder = "x86_64-linux";
#elif defined(__aarch64__)
constexpr std::uint16_t kOtherElfMachine = 62;  // x86-64
constexpr const char* kOtherProcessor = "x86-64";
constexpr const char* kOwnBundleFolder = "aarch64-linux";
#else
// Any remaining target falls here, with the 32-bit x86 bundle folder and ARM64 as the foreign
// processor.
constexpr std::uint16_t kOtherElfMachine = 183;
constexpr const char* kOtherProcessor = "ARM64";
constexpr const char* kOwnBundleFolder = "i686-linux";
#endif

// Low byte first: 0x8664 at 0x84 puts 0x64 at 0x84 and 0x86 at 0x85. The vector must already reach
// past `at` + 1, as operator[] neither grows nor checks it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32le(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// High byte first, with shifts 24, 16, 8, 0: the universal Mach-O header is big-endian, unlike the
// other headers made here.
void put32be(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A 64-bit little-endian shared object's ELF header for another processor.
std::vector<std::uint8_t> otherElf() {
  std::vector<std::uint8_t> b(64);
  // After the magic come the class (2, 64-bit), the byte order (1, little-endian) and the header
  // version (1).
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1, b[6] = 1;
  put16(b, 16, 3);  // ET_DYN
  put16(b, 18, kOtherElfMachine);
  return b;
}

// An x86-64 Windows DLL: the MZ stub pointing at a PE header.
std::vector<std::uint8_t> windowsDll() {
  std::vector<std::uint8_t> b(512);
  b[0] = 'M', b[1] = 'Z';
  // The field at 0x3c holds the offset of the PE signature. All later offsets follow from 0x80:
  // the machine is at 0x80 + 4, the characteristics at 0x80 + 4 + 18 = 0x96.
  put32le(b, 0x3c, 0x80);
  // The signature's last two bytes must be zero, which the vector's initial fill already gives.
  b[0x80] = 'P', b[0x81] = 'E';
  put16(b, 0x84, 0x8664);
  put16(b, 0x96, 0x2022);  // a DLL, executable, large-address aware
  return b;
}

std::vector<std::uint8_t> thinMachO() {
  std::vector<std::uint8_t> b(64);
  // Written little-endian, so the file starts with the bytes cf fa ed fe.
  put32le(b, 0, 0xfeedfacf);
  put32le(b, 4, 0x0100000c);  // arm64
  return b;
}

std::vector<std::uint8_t> universalMachO() {
  std::vector<std::uint8_t> b(64);
  put32be(b, 0, 0xcafebabe);
  // Two architecture entries of 20 bytes follow from offset 8, each starting with its processor
  // type, which puts the second one's at 28.
  put32be(b, 4, 2);
  put32be(b, 8, 0x01000007);   // x86-64
  put32be(b, 28, 0x0100000c);  // arm64
  return b;
}

struct WrongFile {
  const char* name;
  const char* path;                      // in the scratch folder; a folder when it ends in "/"
  const char* inside;                    // a file made inside the folder, or null
  std::vector<std::uint8_t> (*bytes)();  // the file's (or `inside`'s) content
  // Goes into a regular expression unescaped, so literal parentheses in a row need a backslash. It
  // is a std::string because two rows join it from the per-architecture constants.
  std::string kind;                      // what the message must call it (a pattern)
};

std::vector<std::uint8_t> nothing() { return {}; }
std::vector<std::uint8_t> text() { return {'h', 'e', 'l', 'l', 'o', '\n'}; }

// Rows may share a file name, since each test case makes its own scratch folder. The same bytes
// under different names, as with `windowsDll`, show how far name and content each decide the
// message.
const WrongFile kWrongFiles[] = {
    {"OtherProcessor", "Marrowbox2.so", nullptr, otherElf,
     std::string("is an ELF shared library for ") + kOtherProcessor + ", not for this .* system"},
    {"WindowsDll", "Marrowbox264.dll", nullptr, windowsDll, "is a Windows DLL \\(PE, x86-64\\)"},
    {"WindowsVst3File", "Marrowbox2.vst3", nullptr, windowsDll,
     "is a Windows DLL \\(PE, x86-64\\)"},
    {"MachO", "Marrowbox2.dylib", nullptr, thinMachO, "is a macOS binary \\(Mach-O, arm64\\)"},
    {"UniversalMachO", "Marrowbox2.clap", nullptr, universalMachO,
     "is a macOS universal binary \\(Mach-O for x86-64 and arm64\\)"},
    {"Lv2Bundle", "Marrowbox2.lv2/", "manifest.ttl", text, "is an LV2 bundle \\(a folder\\), .*"},
    {"AudioUnit", "Marrowbox2.component/", "Contents/MacOS/Marrowbox2", universalMachO,
     "is an Audio Unit bundle \\(.component\\), a plug-in for macOS hosts"},
    {"Vst3ForWindowsOnly", "Marrowbox2.vst3/", "Contents/x86_64-win/Marrowbox2.vst3", windowsDll,
     "is a VST 3 bundle without a binary for Linux .* \\(it holds x86_64-win\\)"},
    {"Vst3WithForeignBinary", "Marrowbox2.vst3/",
     nullptr /* the binary for this system, made below */, otherElf,
     std::string("is a VST 3 bundle whose binary Contents/") + kOwnBundleFolder +
         "/Marrowbox2.so is an ELF shared library for " + kOtherProcessor + ", .*"},
    {"EmptyFile", "Marrowbox2.so", nullptr, nothing, "is an empty file"},
    {"TextFile", "Marrowbox2.so", nullptr, text, "is not a shared library \\(no ELF header\\)"},
    {"Folder", "plugins/", nullptr, nothing, "is a folder, not a plug-in file"},
};

void PrintTo(const WrongFile& c, std::ostream* os) { *os << c.name; }

class WrongPluginFile : public ::testing::TestWithParam<WrongFile> {};

TEST_P(WrongPluginFile, RefusedNamingWhatItIsAndWhatTheToolTakes) {
  const WrongFile& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.path(c.path);
  // The trailing slash is what marks a folder row, and the joins below rely on it as the
  // separator.
  if (path.back() == '/') {
    std::filesystem::create_directories(path);
    std::string inside = c.inside ? c.inside : "";
    // This row's inner path depends on the build architecture, so it is joined here instead of in
    // the table.
    if (std::string(c.name) == "Vst3WithForeignBinary")
      inside = std::string("Contents/") + kOwnBundleFolder + "/Marrowbox2.so";
    // The "Folder" row has no inner file and stays an empty folder.
    if (!inside.empty()) {
      std::filesystem::create_directories(std::filesystem::path(path + inside).parent_path());
      writeBytes(path + inside, c.bytes());
    }
  } else {
    writeBytes(path, c.bytes());
  }
  // One command that only reports and one that would write files: both must refuse in the same
  // words.
  for (const char* command : {"info", "demo"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{command, "--plugin", path};
    if (std::string(command) == "demo") args.push_back(folder.path("demo"));
    const RunResult r = runTool(args);
    EXPECT_EQ(r.status, 1);
    // The pattern has to cover all of stderr, so an extra line, such as a loader's own message,
    // fails the test.
    EXPECT_TRUE(text::matchesWhole(
        r.err, "marrowbox2: .*" + c.kind +
                   "; marrowbox2 takes Linux .+ plug-ins: VST 2.4 \\(.so\\), VST 3 "
                   "\\(.vst3\\) or CLAP \\(.clap\\)\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked after both commands: the refusal must come before `demo` creates its output folder.
  EXPECT_FALSE(std::filesystem::exists(folder.path("demo"))) << "nothing made";
}

INSTANTIATE_TEST_SUITE_P(Files, WrongPluginFile, ::testing::ValuesIn(kWrongFiles),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace mb2::cli::test
