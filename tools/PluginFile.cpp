/*
 * Decides, before the loader runs, whether a path can be a plug-in for this system, and throws
 * ToolError saying what it is when it cannot. checkPluginFile leads the way: a folder is judged by
 * its layout, a file or a VST 3 bundle's binary by its first bytes. unloadableBinary sends those
 * bytes by their magic number to the ELF, PE or Mach-O describer. Each describer builds a phrase
 * starting with "is", which refuse joins to the path and the list of accepted kinds. A path that
 * passes is left to the loader, which has the final say.
 */
#include "PluginFile.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "Plugin.h"
#include "ToolError.h"
#include "Vst3Library.h"

namespace mb2::cli {
namespace {

// The first bytes of a file hold every header looked at here; a PE header starts within them.
constexpr std::size_t kHeaderBytes = 4096;

#if defined(__x86_64__)
constexpr std::uint16_t kOwnMachine = EM_X86_64;
// Compared together with the machine, because x32 code shares EM_X86_64 with 64-bit code and
// differs only in its class.
constexpr unsigned char kOwnClass = ELFCLASS64;
constexpr const char* kOwnProcessor = "x86-64";
#elif defined(__aarch64__)
constexpr std::uint16_t kOwnMachine = EM_AARCH64;
constexpr unsigned char kOwnClass = ELFCLASS64;
constexpr const char* kOwnProcessor = "ARM64";
#elif defined(__i386__)
constexpr std::uint16_t kOwnMachine = EM_386;
constexpr unsigned char kOwnClass = ELFCLASS32;
constexpr const char* kOwnProcessor = "x86 (32-bit)";
#else
#error "no ELF machine known for this processor"
#endif

// The caller must have checked that four bytes exist at `at`. Each byte is widened to unsigned
// before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int. The
// bytes CF FA ED FE give 0xfeedfacf here and 0xcffaedfe in big32.
std::uint32_t little32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t big32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}
// ELF stores these fields in the file's own byte order, so the caller passes it in: 3E 00 is 62
// (EM_X86_64) read as little-endian and 0x3E00 read as big-endian.
std::uint16_t word16(const std::vector<unsigned char>& b, std::size_t at, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(b[at] << 8 | b[at + 1])
                   : static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::string elfMachineName(std::uint16_t machine, unsigned char elfClass) {
  switch (machine) {
    case EM_X86_64:
      return elfClass == ELFCLASS32 ? "x86-64 (x32)" : "x86-64";
    case EM_386:
      return "x86 (32-bit)";
    case EM_AARCH64:
      return "ARM64";
    case EM_ARM:
      return "ARM (32-bit)";
    case EM_RISCV:
      return "RISC-V";
    case EM_PPC64:
      return "POWER (64-bit)";
    case EM_PPC:
      return "PowerPC (32-bit)";
    case EM_S390:
      return "IBM Z";
    case EM_MIPS:
      return "MIPS";
    default:
      return "machine " + std::to_string(machine);
  }
}

std::string peMachineName(std::uint16_t machine) {
  switch (machine) {
    case 0x8664:
      return "x86-64";
    case 0x014c:
      return "x86, 32-bit";
    case 0xaa64:
      return "ARM64";
    case 0x01c4:
      return "ARM, 32-bit";
    default:
      return "machine " + std::to_string(machine);
  }
}

// The 64-bit kinds are the 32-bit number plus 0x01000000: 7 is x86 and 0x01000007 is x86-64.
std::string machOCpuName(std::uint32_t cpu) {
  switch (cpu) {
    case 0x01000007:
      return "x86-64";
    case 0x00000007:
      return "x86";
    case 0x0100000c:
      return "arm64";
    case 0x0200000c:
      return "arm64_32";
    case 0x0000000c:
      return "arm";
    case 0x00000012:
      return "ppc";
    case 0x01000012:
      return "ppc64";
    default:
      return "cpu " + std::to_string(cpu);
  }
}

// Returns nothing only for a shared object of this machine and class, which unloadableBinary
// passes on as loadable.
std::optional<std::string> describeElf(const std::vector<unsigned char>& b) {
  // The type at offset 16 and the machine at 18 end at byte 20, and both ELF classes keep them
  // there, so no later field is needed.
  if (b.size() < 20) return "is a damaged ELF file (cut short)";
  const unsigned char elfClass = b[EI_CLASS];
  const bool bigEndian = b[EI_DATA] == ELFDATA2MSB;
  const std::uint16_t type = word16(b, 16, bigEndian);
  const std::uint16_t machine = word16(b, 18, bigEndian);
  // The processor is compared before the type, so a foreign program is reported as foreign. On
  // x86-64 an ARM64 library yields "is an ELF shared library for ARM64, not for this x86-64
  // system".
  if (machine != kOwnMachine || elfClass != kOwnClass) {
    const char* kind = type == ET_DYN ? "shared library" : type == ET_EXEC ? "program" : "file";
    return std::string("is an ELF ") + kind + " for " + elfMachineName(machine, elfClass) +
           ", not for this " + kOwnProcessor + " system";
  }
  if (type == ET_EXEC) return "is a program (ELF executable), not a shared library";
  if (type == ET_REL) return "is an object file (ELF relocatable), not a shared library";
  // Position-independent programs carry ET_DYN as well, so they pass here and the loader decides.
  if (type != ET_DYN) return "is an ELF file of type " + std::to_string(type) + ", not a library";
  return std::nullopt;
}

std::optional<std::string> describePe(const std::vector<unsigned char>& b) {
  if (b.size() >= 0x40) {
    // The DOS header keeps the offset of the PE header in the four bytes at 0x3c, which is why
    // 0x40 bytes are required first.
    const std::size_t at = little32(b, 0x3c);
    // Four signature bytes and the 20-byte COFF header must lie within the bytes read. With `at`
    // 0x80 that takes 152 bytes, the machine is at 0x84 and the characteristics at 0x96. Otherwise
    // the plain MZ answer below is given.
    if (at + 24 <= b.size() && b[at] == 'P' && b[at + 1] == 'E' && b[at + 2] == 0 &&
        b[at + 3] == 0) {
      const std::uint16_t machine = word16(b, at + 4, false);
      const std::uint16_t characteristics = word16(b, at + 22, false);
      const bool dll = (characteristics & 0x2000) != 0;
      return std::string("is a Windows ") + (dll ? "DLL" : "program") + " (PE, " +
             peMachineName(machine) + ")";
    }
  }
  return "is a DOS or Windows program (MZ)";
}

// Nothing means "no Mach-O file" here, unlike in describeElf, where it means "loadable".
std::optional<std::string> describeMachO(const std::vector<unsigned char>& b) {
  if (b.size() < 8) return std::nullopt;
  const std::uint32_t asLittle = little32(b, 0);
  // Thin: FEEDFACE (32-bit) or FEEDFACF (64-bit), in either byte order.
  if (asLittle == 0xfeedface || asLittle == 0xfeedfacf)
    return "is a macOS binary (Mach-O, " + machOCpuName(little32(b, 4)) + ")";
  // The magic number came out byte-swapped, so the file is big-endian and its CPU field must be
  // read that way too.
  if (asLittle == 0xcefaedfe || asLittle == 0xcffaedfe)
    return "is a macOS binary (Mach-O, " + machOCpuName(big32(b, 4)) + ")";
  // Universal: CAFEBABE, as Java class files start too; a universal binary holds a few
  // architectures where a class file has its version there.
  const std::uint32_t asBig = big32(b, 0);
  if (asBig == 0xcafebabe || asBig == 0xcafebabf) {
    const std::uint32_t count = big32(b, 4);
    const std::size_t entry = asBig == 0xcafebabe ? 20 : 32;
    // A class file of major version 52 has 52 in this place and is turned away by the limit of 16.
    // The limit also keeps the product small, and the size test keeps each read below inside the
    // buffer: two entries of 20 bytes need 48 bytes.
    if (count == 0 || count > 16 || 8 + count * entry > b.size()) return std::nullopt;
    std::string cpus;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Three architectures read "a, b and c": the last one gets " and ", those between get a
      // comma.
      if (!cpus.empty()) cpus += i + 1 == count ? " and " : ", ";
      cpus += machOCpuName(big32(b, 8 + i * entry));
    }
    return "is a macOS universal binary (Mach-O for " + cpus + ")";
  }
  return std::nullopt;
}

std::vector<unsigned char> headerOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes(kHeaderBytes);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the stream's fail bit, but gcount still tells how many
  // bytes arrived; the zero filling after them must go, or the size checks would count it.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// Only the path is lowered, and only its ASCII letters, so `suffix` must be given in lower case.
// Trailing slashes are dropped first: "Synth.LV2/" ends with ".lv2".
bool endsWith(std::string path, const std::string& suffix) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = path[path.size() - suffix.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

bool isFolder(const std::filesystem::path& path) {
  // The overload with an error code returns false for a missing or unreachable path instead of
  // throwing a filesystem_error past the ToolError handlers.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The platform folders of a VST 3 bundle that hold a binary, by the names the format gives them.
std::string bundlePlatforms(const std::filesystem::path& bundle) {
  std::string list;
  std::error_code error;
  // A bundle without a Contents folder sets the error and gives an empty loop, so the list stays
  // empty and the caller says "it holds none".
  for (const auto& entry : std::filesystem::directory_iterator(bundle / "Contents", error)) {
    const std::string name = entry.path().filename().string();
    if (name == "Resources" || !entry.is_directory(error)) continue;
    list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

// What a folder given as a plug-in is, when it is none this program loads.
std::optional<std::string> describeFolder(const std::string& path) {
  const std::filesystem::path folder(path);
  if (endsWith(path, ".lv2") || isFile(folder / "manifest.ttl"))
    return "is an LV2 bundle (a folder), which this tool does not host";
  if (endsWith(path, ".component"))
    return "is an Audio Unit bundle (.component), a plug-in for macOS hosts";
  if (endsWith(path, ".clap")) return "is a CLAP bundle for macOS (a folder)";
  if (endsWith(path, ".vst")) return "is a VST 2.4 bundle for macOS (a folder)";
  // Tested after the extensions, because those macOS bundles have this folder too and would lose
  // their more exact description.
  if (isFolder(folder / "Contents" / "MacOS")) return "is a macOS bundle (a folder)";
  return "is a folder, not a plug-in file";
}

// Being noreturn, it lets the callers go on without a return of their own; `what` must read on
// from the path, as "is ...".
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw ToolError(path + ": " + what + "; marrowbox2 takes " + hostSystemName() +
                  " plug-ins: " + acceptedPluginKinds());
}

}  // namespace

std::string acceptedPluginKinds() { return "VST 2.4 (.so), VST 3 (.vst3) or CLAP (.clap)"; }

std::string hostSystemName() { return std::string("Linux ") + kOwnProcessor; }

// A result from describeElf or describePe is final, while nothing from describeMachO falls through
// to the last answer. That is where a Java class file ends up.
std::optional<std::string> unloadableBinary(const std::vector<unsigned char>& b) {
  if (b.empty()) return "is an empty file";
  if (b.size() >= 4 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F')
    return describeElf(b);
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return describePe(b);
  if (auto macho = describeMachO(b)) return macho;
  return "is not a shared library (no ELF header)";
}

void checkPluginFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // the loader names what is missing
  if (S_ISDIR(st.st_mode)) {
    if (!host::isVst3Path(path)) refuse(path, *describeFolder(path));
    const std::string binary = host::Vst3Library::binaryIn(path);
    if (!isFile(binary)) {
      const std::string platforms = bundlePlatforms(path);
      refuse(path, "is a VST 3 bundle without a binary for " + hostSystemName() +
                       (platforms.empty() ? std::string(" (it holds none)")
                                          : " (it holds " + platforms + ")"));
    }
    // The message shows the binary's place inside the bundle: for A.vst3 and A.vst3/Contents/B.so
    // it names Contents/B.so.
    if (const auto why = unloadableBinary(headerOf(binary)))
      refuse(path, "is a VST 3 bundle whose binary " +
                       std::filesystem::path(binary).lexically_relative(path).string() + " " +
                       *why);
    return;
  }
  // A FIFO or a device would wait or yield anything: only regular files are read.
  if (!S_ISREG(st.st_mode)) refuse(path, "is not a regular file");
  if (const auto why = unloadableBinary(headerOf(path))) refuse(path, *why);
}

}  // namespace mb2::cli
