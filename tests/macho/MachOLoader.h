// A small Mach-O loader for tests: it runs the macOS slice of a bundle inside a
// Linux test process. It picks the slice of a universal (or thin) file for this
// process's processor, maps its segments, applies its rebases and binds (classic
// dyld info or chained fixups), binds every import by name to an address the test
// gives, runs the image's initializers and finds its exports through the exports
// trie. It is not dyld: no system libraries, no code-signature check, no lazy
// binding (every import is bound at load), no re-exports, no thread-local storage.
// Exceptions work inside the image: its compact unwind info is turned into DWARF
// call-frame information for this process's unwinder.
//
// Every offset and size in the file is checked against the file before it is used:
// a malformed file is refused with a MachOError naming the problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mb2::test::macho {

class MachOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Mach-O CPU types (<mach/machine.h>).
enum class CpuType : std::uint32_t {
  kX86_64 = 0x01000007,
  kArm64 = 0x0100000C,
};

// The processor this process runs on; the slice it can execute.
CpuType nativeCpu();
const char* cpuName(CpuType cpu);

// Implementations of the imports, by Mach-O name ("_malloc", "___stack_chk_guard").
// A function's entry is its address; a data symbol's is the address of the data.
using ImportTable = std::map<std::string, const void*, std::less<>>;

// Asked for an import the table lacks; null when it has none either.
using ImportResolver = const void* (*)(std::string_view machOName);

struct LoadOptions {
  CpuType cpu = nativeCpu();
  // Off to load a slice for inspection only (a slice of another processor must
  // never run).
  bool runInitializers = true;
  ImportResolver resolver = nullptr;
};

// How the image encodes its fixups.
enum class FixupFormat { kNone, kDyldInfo, kChained };

class MachOImage {
 public:
  // Loads the slice of the file at `path`; throws MachOError.
  MachOImage(const std::string& path, const ImportTable& imports, LoadOptions options = {});
  // The same from the file's bytes; `name` appears in error messages.
  MachOImage(std::vector<std::uint8_t> file, std::string name, const ImportTable& imports,
             LoadOptions options = {});
  ~MachOImage();

  MachOImage(const MachOImage&) = delete;
  MachOImage& operator=(const MachOImage&) = delete;

  const std::string& name() const noexcept { return name_; }
  // Address of an export by its C name ("clap_entry", no leading '_'), or null.
  void* symbol(std::string_view cName) const;
  // Every regular export, by Mach-O name.
  std::vector<std::string> exports() const;
  // Every import the image binds, by Mach-O name.
  const std::vector<std::string>& imports() const noexcept { return importNames_; }
  // The install names of the libraries the image links (LC_LOAD_DYLIB and kin).
  const std::vector<std::string>& libraries() const noexcept { return libraries_; }
  FixupFormat fixupFormat() const noexcept { return fixupFormat_; }
  int initializersRun() const noexcept { return initializersRun_; }
  std::uintptr_t base() const noexcept { return reinterpret_cast<std::uintptr_t>(mapping_); }
  std::size_t mappedSize() const noexcept { return mappingSize_; }

 private:
  struct Section {
    std::string name;
    std::uint64_t addr, size;
    std::uint32_t flags;
  };
  struct Segment {
    std::string name;
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    std::uint32_t initprot, flags;
    std::vector<Section> sections;
  };
  struct Range {
    std::uint32_t offset = 0, size = 0;
  };

  void load(const ImportTable& imports, const LoadOptions& options);
  void selectSlice(CpuType cpu);
  void parseLoadCommands();
  void mapSegments();
  const void* resolve(const ImportTable& imports, const std::string& symbol) const;
  void applyDyldInfo(const ImportTable& imports);
  void runRebaseOpcodes(std::span<const std::uint8_t> stream);
  void runBindOpcodes(std::span<const std::uint8_t> stream, bool lazy, const ImportTable& imports,
                      std::vector<std::string>& missing);
  void applyChainedFixups(const ImportTable& imports);
  void protectSegments();
  void registerUnwindInfo();
  void runInitializers();
  std::span<const std::uint8_t> sliceRange(std::uint64_t offset, std::uint64_t size,
                                           const char* what) const;
  // Host address of [vmaddr, vmaddr + size) inside segment `index`.
  std::uint8_t* segmentAddress(std::size_t index, std::uint64_t offset, std::uint64_t size,
                               const char* what) const;
  std::uint8_t* vmAddress(std::uint64_t vmaddr, std::uint64_t size, const char* what) const;
  std::span<const std::uint8_t> exportTrie() const;
  [[noreturn]] void fail(const std::string& message) const;

  std::string name_;
  std::vector<std::uint8_t> file_;
  std::span<const std::uint8_t> slice_;
  std::vector<Segment> segments_;
  std::vector<std::string> libraries_;
  std::vector<std::string> importNames_;
  Range rebase_, bind_, weakBind_, lazyBind_, exportInfo_, chained_, exportsTrie_;
  bool hasDyldInfo_ = false, hasChained_ = false, hasExportsTrie_ = false;
  FixupFormat fixupFormat_ = FixupFormat::kNone;
  std::uint64_t lowVm_ = 0, headerVm_ = 0;
  std::uint8_t* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  int initializersRun_ = 0;
  ImportResolver resolver_ = nullptr;
  // DWARF call-frame information made from the image's compact unwind info and
  // registered with this process's unwinder, so that an exception thrown and caught
  // inside the image unwinds through its frames.
  std::vector<std::uint8_t> ehFrame_;
};

}  // namespace mb2::test::macho
