// The loader on a small bundle built here for both macOS processors, in both fixup
// formats (tests/macho/fixture): what it maps, fixes up, binds, initialises and
// exports, and how it refuses broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DarwinRuntime.h"
#include "MachOLoader.h"

namespace mb2::test::macho {
namespace {

// What a CFSTR literal's isa points at; only its address matters here.
const long constantStringClass = 0;

const ImportTable& fixtureImports() {
  static const ImportTable table = [] {
    ImportTable t = libSystemImports();
    t["___CFConstantStringClassReference"] = &constantStringClass;
    return t;
  }();
  return table;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixturePath(const std::string& format, const std::string& arch) {
  return std::string(MB2_MACHO_FIXTURE_DIR) + "/Fixture." + (arch.empty() ? "" : arch + ".") +
         format;
}

std::string nativeArch() { return cpuName(nativeCpu()); }

// The layout clang gives a constant string.
struct ConstantString {
  const void* isa;
  std::uint32_t flags;
  const char* bytes;
  long length;
};

struct FixtureCase {
  const char* name;
  const char* format;  // fixup format: "info" or "chained"
  bool universal;
  FixupFormat expected;
};

class FixtureBundle : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureBundle, MapsFixesUpBindsInitialisesAndExports) {
  const FixtureCase& c = GetParam();
  MachOImage image(fixturePath(c.format, c.universal ? "" : nativeArch()), fixtureImports());
  EXPECT_EQ(image.fixupFormat(), c.expected);

  EXPECT_EQ(image.exports(),
            (std::vector<std::string>{"_fixture_cfstring", "_fixture_fill", "_fixture_format",
                                      "_fixture_initialized", "_fixture_sin",
                                      "_fixture_sin_pointer", "_fixture_table_pointer"}));
  std::vector<std::string> imports = image.imports();
  std::sort(imports.begin(), imports.end());
  std::vector<std::string> expected = {"___CFConstantStringClassReference",
                                       "___stack_chk_fail",
                                       "___stack_chk_guard",
                                       "_free",
                                       "_malloc",
                                       "_memset",
                                       "_sin",
                                       "_snprintf"};
  // Lazy binding's helper, bound but never called.
  if (c.expected == FixupFormat::kDyldInfo) expected.push_back("dyld_stub_binder");
  EXPECT_EQ(imports, expected);
  EXPECT_NE(
      std::find(image.libraries().begin(), image.libraries().end(), "/usr/lib/libSystem.B.dylib"),
      image.libraries().end());

  // The constructor ran once, before anything else was called.
  EXPECT_EQ(image.initializersRun(), 1);
  const auto initialized = reinterpret_cast<int (*)()>(image.symbol("fixture_initialized"));
  ASSERT_NE(initialized, nullptr);
  EXPECT_EQ(initialized(), 42);

  // A rebased pointer in data, and a bound one.
  const auto tablePointer = static_cast<int* const*>(image.symbol("fixture_table_pointer"));
  ASSERT_NE(tablePointer, nullptr);
  EXPECT_EQ(**tablePointer, 3);
  const auto sinPointer = static_cast<const void* const*>(image.symbol("fixture_sin_pointer"));
  ASSERT_NE(sinPointer, nullptr);
  EXPECT_EQ(*sinPointer, fixtureImports().at("_sin"));

  // Calls through the stubs into this process, with the same bits back.
  const auto sine = reinterpret_cast<double (*)(double)>(image.symbol("fixture_sin"));
  ASSERT_NE(sine, nullptr);
  for (double x : {0.5, -3.0, 1e-300, 1e10})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sine(x)), std::bit_cast<std::uint64_t>(std::sin(x)));
  const auto fill = reinterpret_cast<int (*)(int, int)>(image.symbol("fixture_fill"));
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill(7, 100), 700);

  const auto cfstring = reinterpret_cast<const void* (*)()>(image.symbol("fixture_cfstring"));
  ASSERT_NE(cfstring, nullptr);
  const auto* text = static_cast<const ConstantString*>(cfstring());
  EXPECT_EQ(text->isa, &constantStringClass);
  EXPECT_EQ(text->flags, 0x7C8u);
  EXPECT_EQ(text->length, 6);
  EXPECT_STREQ(text->bytes, "Marrow");

  // snprintf: glibc's own on x86_64, the stack-slot shim on arm64.
  const auto format = reinterpret_cast<int (*)(char*, std::size_t, int, double, const char*)>(
      image.symbol("fixture_format"));
  ASSERT_NE(format, nullptr);
  char expectedText[128], formatted[128];
  const int expectedLength = std::snprintf(
      expectedText, sizeof expectedText, "%d|%.3f|%s|%*.1e|%x|%%|%ld|%c", -42, 2.718281828, "bones",
      9, 2.718281828, static_cast<unsigned>(-42), -42 * 3000000000L, 'Z');
  EXPECT_EQ(format(formatted, sizeof formatted, -42, 2.718281828, "bones"), expectedLength);
  EXPECT_STREQ(formatted, expectedText);
  EXPECT_EQ(format(formatted, 6, -42, 2.718281828, "bones"), expectedLength);  // cut, NUL-ended
  EXPECT_STREQ(formatted, "-42|2");

  EXPECT_EQ(image.symbol("fixture_missing"), nullptr);
  EXPECT_EQ(image.symbol("fixture"), nullptr);  // a prefix of exports, no export itself
}

const FixtureCase kFixtureCases[] = {
    {"DyldInfoThin", "info", false, FixupFormat::kDyldInfo},
    {"DyldInfoUniversal", "info", true, FixupFormat::kDyldInfo},
    {"ChainedThin", "chained", false, FixupFormat::kChained},
    {"ChainedUniversal", "chained", true, FixupFormat::kChained},
};
INSTANTIATE_TEST_SUITE_P(BothFormats, FixtureBundle, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Thrown through frames that saved registers, caught inside the image and let out
// of it: the image's compact unwind information, as DWARF for this process's
// unwinder, restores every frame.
TEST(MachOLoader, ExceptionsUnwindThroughTheImage) {
  for (const char* format : {"info", "chained"}) {
    const std::string path = std::string(MB2_MACHO_FIXTURE_DIR) + "/Throwing." + format;
    MachOImage image(path, libSystemImports(), {nativeCpu(), true, cxxRuntimeSymbol});
    const auto caught = reinterpret_cast<int (*)(int, int)>(image.symbol("fixture_catch"));
    const auto thrown = reinterpret_cast<int (*)(int, int)>(image.symbol("fixture_throw"));
    ASSERT_NE(caught, nullptr);
    ASSERT_NE(thrown, nullptr);
    for (int depth : {0, 1, 4}) {
      // 3x + 5x + 7x + 11x + 13x kept across the throw, and the 10x thrown.
      EXPECT_EQ(caught(depth, 7), 49 * 7) << format << " depth " << depth;
      try {
        thrown(depth, 4);
        ADD_FAILURE() << format << ": nothing thrown";
      } catch (int value) {
        EXPECT_EQ(value, 40) << format << " depth " << depth;
      }
    }
  }
}

TEST(MachOLoader, UnresolvedImportsAreListedByName) {
  for (const char* format : {"info", "chained"}) {
    ImportTable partial = fixtureImports();
    partial.erase("_sin");
    partial.erase("_malloc");
    try {
      MachOImage image(fixturePath(format, ""), partial);
      ADD_FAILURE() << format << ": loaded with imports missing";
    } catch (const MachOError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("unresolved imports"), std::string::npos) << message;
      EXPECT_NE(message.find("_sin"), std::string::npos) << message;
      EXPECT_NE(message.find("_malloc"), std::string::npos) << message;
    }
  }
}

// The other processor's slice maps and fixes up for inspection, but never runs.
TEST(MachOLoader, OtherProcessorsSliceLoadsOnlyForInspection) {
  const CpuType other = nativeCpu() == CpuType::kX86_64 ? CpuType::kArm64 : CpuType::kX86_64;
  for (const char* format : {"info", "chained"}) {
    MachOImage image(fixturePath(format, ""), fixtureImports(), {other, false});
    EXPECT_NE(image.symbol("fixture_sin"), nullptr);
    EXPECT_EQ(image.initializersRun(), 0);
    EXPECT_THROW(MachOImage(fixturePath(format, ""), fixtureImports(), {other, true}), MachOError);
    // A thin file of this processor has no slice for the other.
    EXPECT_THROW(MachOImage(fixturePath(format, nativeArch()), fixtureImports(), {other, false}),
                 MachOError);
  }
}

// ---- Broken files -------------------------------------------------------------

std::uint32_t get32(const std::vector<std::uint8_t>& f, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  std::memcpy(f.data() + at, &v, 4);
}
void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
  std::memcpy(f.data() + at, &v, 2);
}
void put64(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v) {
  std::memcpy(f.data() + at, &v, 8);
}

// Offset of the first load command `cmd` of a thin file (or of a segment by name).
std::size_t findCommand(const std::vector<std::uint8_t>& f, std::uint32_t cmd,
                        const char* segment = nullptr) {
  std::size_t at = 32;
  for (std::uint32_t i = 0; i < get32(f, 16); ++i) {
    if (get32(f, at) == cmd &&
        (segment == nullptr ||
         std::strncmp(reinterpret_cast<const char*>(f.data() + at + 8), segment, 16) == 0))
      return at;
    at += get32(f, at + 4);
  }
  throw std::runtime_error("no such load command in the fixture");
}

// Offset, within the file, of a segment's starts_in_segment record.
std::size_t chainedStarts(const std::vector<std::uint8_t>& f, std::uint32_t segmentIndex) {
  const std::size_t blob = get32(f, findCommand(f, 0x80000034) + 8);
  const std::size_t starts = blob + get32(f, blob + 4);
  return starts + get32(f, starts + 4 + 4 * segmentIndex);
}

std::uint32_t segmentIndexOf(const std::vector<std::uint8_t>& f, const char* name) {
  std::size_t at = 32;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < get32(f, 16); ++i) {
    if (get32(f, at) == 0x19) {
      if (std::strncmp(reinterpret_cast<const char*>(f.data() + at + 8), name, 16) == 0)
        return index;
      ++index;
    }
    at += get32(f, at + 4);
  }
  throw std::runtime_error("no such segment in the fixture");
}

struct BrokenCase {
  const char* name;
  const char* format;
  std::function<void(std::vector<std::uint8_t>&)> breakIt;
  const char* message;  // part of the error
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, IsRefusedWithAClearError) {
  const BrokenCase& c = GetParam();
  std::vector<std::uint8_t> file = readFile(fixturePath(c.format, nativeArch()));
  ASSERT_FALSE(file.empty());
  c.breakIt(file);
  try {
    MachOImage image(std::move(file), "broken", fixtureImports());
    (void)image.symbol("fixture_sin");
    ADD_FAILURE() << "a broken file loaded";
  } catch (const MachOError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// A chain's page start moved to the last word of the segment: its first 8-byte
// fixup runs out of it.
void chainOutOfSegment(std::vector<std::uint8_t>& f) {
  const std::uint32_t index = segmentIndexOf(f, "__DATA");
  const std::size_t info = chainedStarts(f, index);
  const std::uint16_t pageSize = static_cast<std::uint16_t>(get32(f, info + 4) & 0xFFFF);
  const std::size_t segment = findCommand(f, 0x19, "__DATA");
  std::uint64_t vmsize;
  std::memcpy(&vmsize, f.data() + segment + 32, 8);
  const std::uint16_t pages = static_cast<std::uint16_t>(vmsize / pageSize);
  put16(f, info + 20, pages);  // page_count
  put16(f, info + 22 + 2 * (pages - 1), static_cast<std::uint16_t>(pageSize - 4));
}

const BrokenCase kBrokenCases[] = {
    {"CommandSizeZero", "chained", [](auto& f) { put32(f, 36, 0); }, "bad size"},
    {"CommandSizeOdd", "chained", [](auto& f) { put32(f, 36, get32(f, 36) + 4); }, "bad size"},
    {"CommandsPastTheEnd", "info", [](auto& f) { put32(f, 20, 0x7FFFFFFF); }, "past the end"},
    {"TooManyCommands", "info", [](auto& f) { put32(f, 16, get32(f, 16) + 1); }, "cut short"},
    {"SegmentPastTheEnd", "info",
     [](auto& f) { put64(f, findCommand(f, 0x19, "__DATA") + 40, 0x100000); }, "past the end"},
    {"SectionOutsideSegment", "chained",
     [](auto& f) { put64(f, findCommand(f, 0x19, "__TEXT") + 72 + 40, 0x10000000); },
     "outside segment"},
    {"TooManySections", "info",
     [](auto& f) { put32(f, findCommand(f, 0x19, "__TEXT") + 64, 1000); }, "more sections"},
    {"ChainedFixupsPastTheEnd", "chained",
     [](auto& f) { put32(f, findCommand(f, 0x80000034) + 8, 0x7FFFFF00); }, "past the end"},
    {"ChainRunsOutOfItsSegment", "chained", chainOutOfSegment, "runs out of segment"},
    {"UnknownPointerFormat", "chained",
     [](auto& f) { put16(f, chainedStarts(f, segmentIndexOf(f, "__DATA")) + 6, 1); },
     "pointer format"},
    {"TooManyImports", "chained",
     [](auto& f) {
       const std::size_t blob = get32(f, findCommand(f, 0x80000034) + 8);
       put32(f, blob + 16, 0x00FFFFFF);
     },
     "past the end"},
    {"RebaseInNoSegment", "info",
     [](auto& f) {
       // The first opcode after SET_TYPE sets the segment: one past the last.
       const std::size_t rebase = get32(f, findCommand(f, 0x80000022) + 8);
       ASSERT_EQ(f[rebase] & 0xF0, 0x10);
       ASSERT_EQ(f[rebase + 1] & 0xF0, 0x20);
       f[rebase + 1] = 0x29;
     },
     "names segment 9"},
    {"ExportsTrieLoops", "chained",
     [](auto& f) {
       // The root's first child points back at the root.
       const std::size_t trie = get32(f, findCommand(f, 0x80000033) + 8);
       ASSERT_EQ(f[trie], 0);  // the root is no terminal
       std::size_t at = trie + 2;
       while (f[at] != 0) ++at;
       f[at + 1] = 0;
     },
     "loops"},
};
INSTANTIATE_TEST_SUITE_P(Malformed, BrokenFile, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MachOLoader, EveryTruncationIsRefused) {
  for (const char* format : {"info", "chained"}) {
    for (const std::string& arch : {std::string(), nativeArch()}) {
      const std::vector<std::uint8_t> whole = readFile(fixturePath(format, arch));
      ASSERT_GT(whole.size(), 4096u);
      for (std::size_t length = 0; length < whole.size();
           length += length < 1024 ? 1 : 61 + length % 7) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_THROW(MachOImage(std::move(cut), "cut", fixtureImports()), MachOError)
            << format << " " << arch << " cut at " << length;
      }
    }
  }
}

// Random damage to the header, the load commands and the linker's data: each
// damaged file loads or is refused, and never crashes the loader. Nothing of it
// runs: the damage may hit code.
TEST(MachOLoader, RandomDamageNeverCrashes) {
  std::mt19937 random(20270105);
  for (const char* format : {"info", "chained"}) {
    const std::vector<std::uint8_t> whole = readFile(fixturePath(format, nativeArch()));
    const std::size_t linkedit = get32(whole, findCommand(whole, 0x19, "__LINKEDIT") + 40);
    for (int round = 0; round < 1500; ++round) {
      std::vector<std::uint8_t> damaged = whole;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) {
        const bool header = random() % 2 == 0;
        const std::size_t at = header ? random() % (32 + get32(whole, 20))
                                      : linkedit + random() % (whole.size() - linkedit);
        damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
      try {
        MachOImage image(std::move(damaged), "damaged", fixtureImports(), {nativeCpu(), false});
        (void)image.exports();
        (void)image.symbol("fixture_fill");
      } catch (const MachOError&) {
      }
    }
  }
}

}  // namespace
}  // namespace mb2::test::macho
