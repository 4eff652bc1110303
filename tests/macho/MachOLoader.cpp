/*
 * Loads a 64-bit Mach-O bundle or dylib into this process without dyld: it picks one processor's
 * slice, copies the segments into an anonymous mapping, fixes up the pointers in them, sets page
 * protections and can then run the initializers. load() drives the steps in a fixed order, since
 * each relies on what earlier ones filled in: slice_, then segments_ and the file ranges, then
 * mapping_, lowVm_ and headerVm_. A file address becomes a memory address by adding mapping_ -
 * lowVm_. Malformed input raises MachOError, and load() releases the mapping before passing it on.
 * Later, symbol() and exports() read the export trie from the file bytes.
 */
#include "MachOLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "DarwinRuntime.h"

// libgcc's registry of call-frame information outside any loaded ELF object.
extern "C" void __register_frame(void* begin);
// Must get the same pointer that was registered, so the buffer may neither move nor be freed
// between the two calls.
extern "C" void __deregister_frame(void* begin);

namespace mb2::test::macho {

namespace {

// <mach-o/loader.h>, <mach-o/fat.h>, <mach-o/fixup-chains.h>
constexpr std::uint32_t kFatMagic = 0xCAFEBABE, kFatMagic64 = 0xCAFEBABF;
// Compared with a little-endian read, so a slice starts with the bytes CF FA ED FE; the universal
// magics above are read big-endian.
constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kMhDylib = 6, kMhBundle = 8;
// Part of the command number itself: kLcDyldInfo is 0x22 and kLcDyldInfoOnly is 0x80000022, and
// both carry the same payload.
constexpr std::uint32_t kLcReqDyld = 0x80000000;
constexpr std::uint32_t kLcSegment64 = 0x19, kLcLoadDylib = 0xC,
                        kLcLoadWeakDylib = 0x18 | kLcReqDyld, kLcReexportDylib = 0x1F | kLcReqDyld,
                        kLcLazyLoadDylib = 0x20, kLcLoadUpwardDylib = 0x23 | kLcReqDyld,
                        kLcDyldInfo = 0x22, kLcDyldInfoOnly = 0x22 | kLcReqDyld,
                        kLcDyldExportsTrie = 0x33 | kLcReqDyld,
                        kLcDyldChainedFixups = 0x34 | kLcReqDyld;
// Only the low byte of a section's flags is its type; the other bits are attributes and must be
// masked off before comparing.
constexpr std::uint32_t kSectionTypeMask = 0xFF, kModInitFuncPointers = 0x9,
                        kInitFuncOffsets = 0x16;
constexpr std::uint32_t kSegReadOnly = 0x10;  // SG_READ_ONLY: read-only once fixed up
constexpr std::uint32_t kVmProtExecute = 4;
// No plug-in comes near it; a damaged size must not reserve the address space.
constexpr std::uint64_t kLargestSpan = std::uint64_t{1} << 30;
// Both formats pack a pointer the same way, but a rebase target is an unslid address in the first
// and an offset from the Mach-O header in the second.
constexpr std::uint16_t kChainedPtr64 = 2, kChainedPtr64Offset = 6;
constexpr std::uint16_t kChainedPtrStartNone = 0xFFFF;
constexpr std::uint32_t kChainedImport = 1, kChainedImportAddend = 2, kChainedImportAddend64 = 3;

// Copies the bytes instead of casting the pointer, because fields in streams and tables need not
// be aligned for T.
template <typename T>
T readLE(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;  // every supported host is little-endian, as are the slices
}

// For the universal header alone, which is big-endian whatever the slices are.
std::uint32_t readBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint64_t readBE64(const std::uint8_t* p) {
  return (std::uint64_t{readBE32(p)} << 32) | readBE32(p + 4);
}

// Digits come out lowest first and are inserted at the front: 0x1F gives "f", then "1f". The
// do-while makes zero print as "0x0" instead of a bare prefix.
std::string hexText(std::uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return "0x" + text;
}

// A bounded reader of an opcode stream or a trie.
class Cursor {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the cursor; `what` becomes the prefix of
  // its error messages.
  Cursor(std::span<const std::uint8_t> bytes, std::string what)
      : bytes_(bytes), what_(std::move(what)) {}
  bool atEnd() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }
  // Seeking exactly to the end is allowed; a read from there is what fails.
  void seek(std::uint64_t pos) {
    if (pos > bytes_.size()) throw MachOError(what_ + ": offset past its end");
    pos_ = static_cast<std::size_t>(pos);
  }
  std::uint8_t byte() {
    if (atEnd()) throw MachOError(what_ + ": runs past its end");
    return bytes_[pos_++];
  }
  // Seven bits per byte, lowest group first, with the top bit meaning that more follow: E5 8E 26
  // is 101 + (14 << 7) + (38 << 14) = 624485.
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t b = byte();
      // At shift 63 one bit of room is left, so a payload above 1 would lose bits; an eleventh
      // byte is refused too.
      if (shift >= 64 || (shift == 63 && (b & 0x7E) != 0))
        throw MachOError(what_ + ": ULEB128 number too large");
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
  }
  // Like uleb(), but bit 6 of the last byte is the sign: the single byte 78 has it set, so bits 7
  // and up are filled with ones and the result is -8.
  std::int64_t sleb() {
    std::int64_t value = 0;
    int shift = 0;
    std::uint8_t b;
    do {
      b = byte();
      if (shift >= 64) throw MachOError(what_ + ": SLEB128 number too large");
      value |= static_cast<std::int64_t>(std::uint64_t{b & 0x7Fu} << shift);
      shift += 7;
    } while ((b & 0x80) != 0);
    // After ten bytes shift is 70: all 64 bits are already set, and shifting by that much would be
    // undefined.
    if (shift < 64 && (b & 0x40) != 0)
      value |= static_cast<std::int64_t>(~std::uint64_t{0} << shift);
    return value;
  }
  // The view points into the stream itself, without the terminating zero, and the position moves
  // past that zero.
  std::string_view cString() {
    const auto* begin = bytes_.data() + pos_;
    const auto* end = std::find(begin, bytes_.data() + bytes_.size(), std::uint8_t{0});
    if (end == bytes_.data() + bytes_.size()) throw MachOError(what_ + ": unterminated string");
    pos_ += static_cast<std::size_t>(end - begin) + 1;
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string what_;
  std::size_t pos_ = 0;
};

// The field is 16 bytes padded with zeros; a name that fills it has no terminator, hence the
// bounded length.
std::string fixedName(const std::uint8_t* p) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, 16));
}

// What ___cxa_atexit registered, run in reverse when the image that registered it
// is unloaded, as dyld runs an unloaded image's terminators.
struct Terminator {
  void (*function)(void*);
  void* argument;
  // Compared by range against an image's mapping, so an address anywhere inside the image
  // identifies it.
  const void* dso;
};
// Guards the one list shared by all loaded images.
std::mutex terminatorMutex;
// Built on first use, so a registration made during static initialisation finds a constructed
// list. Callers hold terminatorMutex.
std::vector<Terminator>& terminators() {
  static std::vector<Terminator> list;
  return list;
}

// Takes one matching entry per round and searches again from the back, so a terminator that
// registers another one has it run as well.
void runTerminatorsIn(const std::uint8_t* begin, std::size_t size) {
  for (;;) {
    Terminator t{};
    {
      // Held only while the list is searched and changed. The call below happens without it,
      // because a terminator may call cxaAtexit(), which takes this same non-recursive mutex.
      const std::lock_guard lock(terminatorMutex);
      auto& list = terminators();
      const auto it = std::find_if(list.rbegin(), list.rend(), [&](const Terminator& e) {
        const auto* dso = static_cast<const std::uint8_t*>(e.dso);
        return dso >= begin && dso < begin + size;
      });
      if (it == list.rend()) return;
      t = *it;
      // A reverse iterator's base() is one element further on, so the next one's base() is the
      // element found: for the last of three entries it.base() is index 3 and std::next(it).base()
      // is index 2.
      list.erase(std::next(it).base());
    }
    // The entry has already left the list, so it runs once even if the call registers more or
    // unloads something itself.
    t.function(t.argument);
  }
}

}  // namespace

// Appending is what gives the reverse order, since runTerminatorsIn() searches from the back. Zero
// is the C++ ABI's value for success.
int cxaAtexit(void (*function)(void*), void* argument, void* dso) {
  const std::lock_guard lock(terminatorMutex);
  terminators().push_back({function, argument, dso});
  return 0;
}

// Fixed at compile time. load() compares it with the requested processor before it registers
// unwind records or runs initializers.
CpuType nativeCpu() {
#if defined(__x86_64__)
  return CpuType::kX86_64;
#elif defined(__aarch64__)
  return CpuType::kArm64;
#else
#error "the Mach-O test loader runs on x86-64 and arm64 only"
#endif
}

const char* cpuName(CpuType cpu) { return cpu == CpuType::kX86_64 ? "x86_64" : "arm64"; }

// The whole file stays in file_ for the life of the image, because slice_ is a view into it and
// the export trie is read from there on demand.
MachOImage::MachOImage(const std::string& path, const ImportTable& imports, LoadOptions options)
    : name_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MachOError(path + ": cannot open the file");
  file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  load(imports, options);
}

// Takes over bytes already in memory; the name serves only to label messages.
MachOImage::MachOImage(std::vector<std::uint8_t> file, std::string name, const ImportTable& imports,
                       LoadOptions options)
    : name_(std::move(name)), file_(std::move(file)) {
  load(imports, options);
}

// Terminators are code inside the mapping, so they run before it goes, and the frame records are
// withdrawn while ehFrame_ still holds them.
MachOImage::~MachOImage() {
  if (mapping_ == nullptr) return;
  runTerminatorsIn(mapping_, mappingSize_);
  if (!ehFrame_.empty()) __deregister_frame(ehFrame_.data());
  munmap(mapping_, mappingSize_);
}

// Leaves only by throwing, which lets vmAddress() end with a call to it.
void MachOImage::fail(const std::string& message) const {
  throw MachOError(name_ + ": " + message);
}

// Everything from the slice choice to the initializers happens here, called from both
// constructors.
void MachOImage::load(const ImportTable& imports, const LoadOptions& options) {
  resolver_ = options.resolver;
  try {
    selectSlice(options.cpu);
    parseLoadCommands();
    mapSegments();
    // Chained fixups win when both forms are present; parseLoadCommands() has then already made
    // sure that the dyld info holds no rebases or binds.
    if (hasChained_) {
      fixupFormat_ = FixupFormat::kChained;
      applyChainedFixups(imports);
    } else if (hasDyldInfo_) {
      fixupFormat_ = FixupFormat::kDyldInfo;
      applyDyldInfo(imports);
    }
    // Has to follow the fixups, which write into pages that may become read-only here, and precede
    // the initializers, which need executable pages.
    protectSegments();
    // Only code that may run here needs the unwinder to know it.
    if (options.cpu == nativeCpu()) registerUnwindInfo();
    // Off unless asked for, so a slice for another processor can still be loaded and inspected.
    if (options.runInitializers) {
      if (options.cpu != nativeCpu()) fail("will not run a slice for another processor");
      runInitializers();
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the clean-up is repeated here. An
    // initializer may have registered terminators before a later one threw, so those run first.
    if (mapping_ != nullptr) {
      runTerminatorsIn(mapping_, mappingSize_);
      if (!ehFrame_.empty()) __deregister_frame(ehFrame_.data());
      ehFrame_.clear();
      munmap(mapping_, mappingSize_);
      mapping_ = nullptr;
    }
    throw;
  }
}

// Every file range passes through here before it is used. Testing the offset first keeps the
// subtraction from wrapping: in a slice of 100 bytes, offset 96 with size 8 fails because only 4
// bytes remain, while an empty range at offset 100 passes.
std::span<const std::uint8_t> MachOImage::sliceRange(std::uint64_t offset, std::uint64_t size,
                                                     const char* what) const {
  if (offset > slice_.size() || size > slice_.size() - offset)
    fail(std::string(what) + " at " + hexText(offset) + " (" + hexText(size) +
         " bytes) lies past the end of the slice (" + hexText(slice_.size()) + " bytes)");
  return slice_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

// Sets slice_ to the part of the file for one processor, or to the whole file when it is not
// universal, and then checks the Mach-O header the same way in both cases.
void MachOImage::selectSlice(CpuType cpu) {
  if (file_.size() < 4) fail("too short for a Mach-O file");
  const std::uint32_t magic = readBE32(file_.data());
  if (magic == kFatMagic || magic == kFatMagic64) {
    const bool wide = magic == kFatMagic64;
    // The 64-bit form widens offset and size to 8 bytes each and adds a reserved word, which makes
    // 32 bytes instead of 20.
    const std::size_t entrySize = wide ? 32 : 20;
    if (file_.size() < 8) fail("universal header cut short");
    const std::uint32_t count = readBE32(file_.data() + 4);
    // Dividing the room by the entry size avoids a product that could overflow: a 48-byte file has
    // room for (48 - 8) / 20 = 2 narrow entries.
    if (count == 0 || count > (file_.size() - 8) / entrySize)
      fail("universal header lists " + std::to_string(count) + " slices, more than the file holds");
    std::string found;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = file_.data() + 8 + i * entrySize;
      const std::uint32_t type = readBE32(e);
      const std::uint64_t offset = wide ? readBE64(e + 8) : readBE32(e + 8);
      const std::uint64_t size = wide ? readBE64(e + 16) : readBE32(e + 12);
      found += (found.empty() ? "" : ", ") + hexText(type);
      // Every slice, not only the one loaded: a file cut short is refused whole.
      if (offset > file_.size() || size > file_.size() - offset)
        fail("slice " + std::to_string(i) + " (CPU type " + hexText(type) +
             ") lies past the end of the file");
      // The first matching slice is kept, but the loop goes on so that later entries are still
      // checked. A match of zero bytes leaves slice_ empty and ends as not found.
      if (type != static_cast<std::uint32_t>(cpu) || !slice_.empty()) continue;
      slice_ = std::span<const std::uint8_t>(file_).subspan(static_cast<std::size_t>(offset),
                                                            static_cast<std::size_t>(size));
    }
    if (slice_.empty())
      fail(std::string("no ") + cpuName(cpu) + " slice (CPU types: " + found + ")");
  } else {
    slice_ = file_;
  }
  // 32 bytes is the full 64-bit header, so the fixed-offset header reads here and in later steps
  // need no checks of their own.
  if (slice_.size() < 32) fail("Mach-O header cut short");
  if (readLE<std::uint32_t>(slice_.data()) != kMagic64) fail("not a 64-bit Mach-O file");
  // The universal table and the slice each state a processor, and the two may disagree.
  if (readLE<std::uint32_t>(slice_.data() + 4) != static_cast<std::uint32_t>(cpu))
    fail(std::string("not an ") + cpuName(cpu) + " slice");
  const std::uint32_t fileType = readLE<std::uint32_t>(slice_.data() + 12);
  if (fileType != kMhBundle && fileType != kMhDylib)
    fail("file type " + std::to_string(fileType) + " is neither a bundle nor a dylib");
}

// Only records what the commands say. Ranges in the file are checked as they are read, so later
// steps can take subspans of them directly.
void MachOImage::parseLoadCommands() {
  const std::uint32_t ncmds = readLE<std::uint32_t>(slice_.data() + 16);
  const std::uint32_t sizeofcmds = readLE<std::uint32_t>(slice_.data() + 20);
  const auto commands = sliceRange(32, sizeofcmds, "the load commands");
  std::size_t pos = 0;
  // For commands whose payload is one range in the file: its offset at byte 8 and its size at byte
  // 12.
  auto linkedit = [&](const std::uint8_t* c, std::uint32_t size, const char* what) {
    if (size < 16) fail(std::string(what) + " command too small");
    Range r{readLE<std::uint32_t>(c + 8), readLE<std::uint32_t>(c + 12)};
    sliceRange(r.offset, r.size, what);
    return r;
  };
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    // pos cannot pass the end, since each size is checked before it is added, so the subtraction
    // does not wrap.
    if (commands.size() - pos < 8) fail("load command " + std::to_string(i) + " cut short");
    const std::uint8_t* c = commands.data() + pos;
    const std::uint32_t cmd = readLE<std::uint32_t>(c);
    const std::uint32_t size = readLE<std::uint32_t>(c + 4);
    // The minimum of 8 also keeps the loop moving: a size of 0 would read the same command again.
    if (size < 8 || size % 8 != 0 || size > commands.size() - pos)
      fail("load command " + std::to_string(i) + " has a bad size (" + std::to_string(size) + ")");
    switch (cmd) {
      case kLcSegment64: {
        // 72 bytes come before the section headers, which take 80 bytes each; a command of 232
        // bytes therefore has room for two.
        if (size < 72) fail("segment command too small");
        Segment s;
        s.name = fixedName(c + 8);
        s.vmaddr = readLE<std::uint64_t>(c + 24);
        s.vmsize = readLE<std::uint64_t>(c + 32);
        s.fileoff = readLE<std::uint64_t>(c + 40);
        s.filesize = readLE<std::uint64_t>(c + 48);
        s.initprot = readLE<std::uint32_t>(c + 60);
        const std::uint32_t nsects = readLE<std::uint32_t>(c + 64);
        s.flags = readLE<std::uint32_t>(c + 68);
        if (nsects > (size - 72) / 80) fail("segment " + s.name + " lists more sections than fit");
        // Catches a sum that wraps. Later code adds vmaddr and vmsize without checking again.
        if (s.vmaddr + s.vmsize < s.vmaddr || s.vmsize > kLargestSpan)
          fail("segment " + s.name + " has a bad address range");
        // mapSegments() copies filesize bytes into a space of vmsize bytes, so this bounds the
        // copy. Any memory beyond the file bytes stays zero.
        if (s.filesize > s.vmsize) fail("segment " + s.name + " holds more file bytes than memory");
        sliceRange(s.fileoff, s.filesize, ("segment " + s.name).c_str());
        for (std::uint32_t k = 0; k < nsects; ++k) {
          const std::uint8_t* sc = c + 72 + k * 80;
          Section sec{fixedName(sc), readLE<std::uint64_t>(sc + 32), readLE<std::uint64_t>(sc + 40),
                      readLE<std::uint32_t>(sc + 64)};
          // The same wrap test for the section, then containment in its segment, so that
          // vmAddress() finds a section's whole range in one piece.
          if (sec.addr < s.vmaddr || sec.addr + sec.size < sec.addr ||
              sec.addr + sec.size > s.vmaddr + s.vmsize)
            fail("section " + sec.name + " lies outside segment " + s.name);
          s.sections.push_back(std::move(sec));
        }
        segments_.push_back(std::move(s));
        break;
      }
      case kLcLoadDylib:
      case kLcLoadWeakDylib:
      case kLcReexportDylib:
      case kLcLazyLoadDylib:
      case kLcLoadUpwardDylib: {
        if (size < 24) fail("dylib command too small");
        const std::uint32_t nameOffset = readLE<std::uint32_t>(c + 8);
        // The offset counts from the start of the command, whose fixed part is 24 bytes; a smaller
        // one would point into the fields.
        if (nameOffset < 24 || nameOffset >= size) fail("dylib name outside its command");
        const char* text = reinterpret_cast<const char*>(c + nameOffset);
        // The name may run to the end of the command without a terminator, so its length is
        // bounded by the bytes left.
        libraries_.emplace_back(text, strnlen(text, size - nameOffset));
        break;
      }
      case kLcDyldInfo:
      case kLcDyldInfoOnly: {
        if (size < 48) fail("dyld info command too small");
        // The order must match the command's layout: pair r has its offset at 8 + 8r and its size
        // at 12 + 8r, so the export info is at 40 and 44, the end of the 48 bytes.
        Range* ranges[] = {&rebase_, &bind_, &weakBind_, &lazyBind_, &exportInfo_};
        const char* names[] = {"rebase info", "bind info", "weak bind info", "lazy bind info",
                               "export info"};
        for (int r = 0; r < 5; ++r) {
          *ranges[r] = {readLE<std::uint32_t>(c + 8 + 8 * r),
                        readLE<std::uint32_t>(c + 12 + 8 * r)};
          sliceRange(ranges[r]->offset, ranges[r]->size, names[r]);
        }
        hasDyldInfo_ = true;
        break;
      }
      case kLcDyldChainedFixups:
        chained_ = linkedit(c, size, "chained fixups");
        hasChained_ = true;
        break;
      case kLcDyldExportsTrie:
        exportsTrie_ = linkedit(c, size, "exports trie");
        hasExportsTrie_ = true;
        break;
      // Commands the loader has no use for are stepped over by their size.
      default:
        break;
    }
    pos += size;
  }
  if (segments_.empty()) fail("no segments");
  // A dyld info command that carries only exports may stand beside chained fixups; two sources of
  // pointer fixups may not.
  if (hasChained_ && hasDyldInfo_ && (rebase_.size != 0 || bind_.size != 0))
    fail("both chained fixups and dyld info rebases or binds");
}

// Reserves one block for the whole image, because code reaches data in other segments by distances
// fixed at link time.
void MachOImage::mapSegments() {
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // These start values stay crossed if no segment has a size, which the low > high test below
  // detects.
  std::uint64_t low = ~std::uint64_t{0}, high = 0;
  bool headerFound = false;
  for (const Segment& s : segments_) {
    if (s.vmsize == 0) continue;
    low = std::min(low, s.vmaddr);
    high = std::max(high, s.vmaddr + s.vmsize);
    // The header sits at file offset 0, so the segment that maps that offset tells its address.
    // Exports, chained targets and unwind records count from there.
    if (s.fileoff == 0 && s.filesize != 0 && !headerFound) {
      headerVm_ = s.vmaddr;
      headerFound = true;
    }
  }
  if (low > high) fail("no segment occupies memory");
  if (high - low > kLargestSpan) fail("the segments span more than a test image may");
  if (!headerFound) fail("no segment maps the Mach-O header");
  for (std::size_t a = 0; a < segments_.size(); ++a)
    for (std::size_t b = a + 1; b < segments_.size(); ++b) {
      const Segment &x = segments_[a], &y = segments_[b];
      // The ranges are half-open, so neighbours that touch pass: 0x0-0x4000 and 0x4000-0x8000 do
      // not overlap.
      if (x.vmsize != 0 && y.vmsize != 0 && x.vmaddr < y.vmaddr + y.vmsize &&
          y.vmaddr < x.vmaddr + x.vmsize)
        fail("segments " + x.name + " and " + y.name + " overlap");
    }
  // lowVm_ is rounded down to a host page so that it corresponds to the first byte of the mapping.
  low &= ~(page - 1);
  lowVm_ = low;
  // Rounded up to whole pages: with 4 KiB pages, a span of 0x4A10 becomes 0x5000.
  mappingSize_ = static_cast<std::size_t>(((high - low) + page - 1) & ~(page - 1));
  // Writable for now so that segments and fixups can be written; protectSegments() sets the final
  // rights. Anonymous memory starts as zeros, which supplies the part of a segment the file does
  // not hold.
  void* memory =
      mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) fail("cannot reserve " + std::to_string(mappingSize_) + " bytes");
  mapping_ = static_cast<std::uint8_t*>(memory);
  for (const Segment& s : segments_)
    if (s.filesize != 0)
      std::memcpy(mapping_ + (s.vmaddr - lowVm_), slice_.data() + s.fileoff,
                  static_cast<std::size_t>(s.filesize));
}

// The checked way from a segment index and offset to memory: the whole range of size bytes must
// lie inside that segment.
std::uint8_t* MachOImage::segmentAddress(std::size_t index, std::uint64_t offset,
                                         std::uint64_t size, const char* what) const {
  if (index >= segments_.size())
    fail(std::string(what) + " names segment " + std::to_string(index) + " of " +
         std::to_string(segments_.size()));
  const Segment& s = segments_[index];
  if (offset > s.vmsize || size > s.vmsize - offset)
    fail(std::string(what) + " at " + hexText(offset) + " runs out of segment " + s.name);
  return mapping_ + (s.vmaddr - lowVm_) + offset;
}

// Finds the segment that holds the address and lets segmentAddress() check the rest, so a range
// that starts in one segment and runs into the next is refused.
std::uint8_t* MachOImage::vmAddress(std::uint64_t vmaddr, std::uint64_t size,
                                    const char* what) const {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    if (vmaddr >= s.vmaddr && vmaddr - s.vmaddr < s.vmsize)
      return segmentAddress(i, vmaddr - s.vmaddr, size, what);
  }
  fail(std::string(what) + " at " + hexText(vmaddr) + " lies in no segment");
}

// The table has precedence over the resolver. The symbol is looked up as spelled in the file, with
// its leading underscore; null means not found, and the caller decides whether that is an error.
const void* MachOImage::resolve(const ImportTable& imports, const std::string& symbol) const {
  const auto it = imports.find(symbol);
  if (it != imports.end()) return it->second;
  return resolver_ != nullptr ? resolver_(symbol) : nullptr;
}

void MachOImage::applyDyldInfo(const ImportTable& imports) {
  // Rebases come first: a lazy pointer is commonly in both the rebase and the lazy bind stream,
  // and rebasing it after binding would add the slide to a finished address.
  runRebaseOpcodes(slice_.subspan(rebase_.offset, rebase_.size));
  // Shared by both bind streams, so one error names all the missing symbols at once.
  std::vector<std::string> missing;
  runBindOpcodes(slice_.subspan(bind_.offset, bind_.size), false, imports, missing);
  // Lazy binds are bound now: nothing here can bind them later.
  runBindOpcodes(slice_.subspan(lazyBind_.offset, lazyBind_.size), true, imports, missing);
  // The weak-bind stream lets a definition elsewhere replace the image's own; with
  // no other image loaded, the image keeps its own definitions.
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    fail("unresolved imports: " + list);
  }
}

// Runs a small state machine: opcodes set a segment and an offset, and the DO_ ones add the slide
// to the pointers found there.
void MachOImage::runRebaseOpcodes(std::span<const std::uint8_t> stream) {
  Cursor in(stream, name_ + ": rebase info");
  // Unsigned, so it may wrap and still add up correctly. With lowVm_ 0 and the mapping at
  // 0x7F0000000000, a stored 0x4010 becomes 0x7F0000004010.
  const std::uint64_t slide = reinterpret_cast<std::uintptr_t>(mapping_) - lowVm_;
  // No valid index, so a rebase that comes before any segment is chosen fails in segmentAddress().
  std::size_t segment = ~std::size_t{0};
  std::uint64_t offset = 0;
  auto rebase = [&] {
    auto* p = segmentAddress(segment, offset, 8, "a rebase");
    const std::uint64_t value = readLE<std::uint64_t>(p) + slide;
    std::memcpy(p, &value, 8);
    offset += 8;
  };
  // The skip is added to the 8 bytes that rebase() itself moves: three times with skip 8 from
  // offset 0 touches 0, 16 and 32.
  auto times = [&](std::uint64_t count, std::uint64_t skip) {
    for (std::uint64_t k = 0; k < count; ++k) {
      rebase();
      offset += skip;
    }
  };
  while (!in.atEnd()) {
    const std::uint8_t op = in.byte();
    const std::uint8_t imm = op & 0x0F;
    switch (op & 0xF0) {
      case 0x00:  // DONE
        return;
      case 0x10:  // SET_TYPE_IMM
        if (imm != 1) fail("rebase type " + std::to_string(imm) + " is not a pointer rebase");
        break;
      case 0x20:  // SET_SEGMENT_AND_OFFSET_ULEB
        segment = imm;
        offset = in.uleb();
        break;
      case 0x30:  // ADD_ADDR_ULEB
        // The sum may wrap, which is how a stream steps backwards; the result is checked when it
        // is next used.
        offset += in.uleb();
        break;
      case 0x40:  // ADD_ADDR_IMM_SCALED
        offset += imm * 8u;
        break;
      case 0x50:  // DO_REBASE_IMM_TIMES
        times(imm, 0);
        break;
      case 0x60:  // DO_REBASE_ULEB_TIMES
        times(in.uleb(), 0);
        break;
      case 0x70:  // DO_REBASE_ADD_ADDR_ULEB
        rebase();
        offset += in.uleb();
        break;
      case 0x80: {  // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
        // Read into a variable first, because the order in which two function arguments are
        // evaluated is not fixed and the count comes first in the stream.
        const std::uint64_t count = in.uleb();
        times(count, in.uleb());
        break;
      }
      default:
        fail("unknown rebase opcode " + hexText(op));
    }
  }
}

// The same kind of machine as for rebases, except that symbol, addend and weak flag also persist
// from one bind to the next until an opcode changes them.
void MachOImage::runBindOpcodes(std::span<const std::uint8_t> stream, bool lazy,
                                const ImportTable& imports, std::vector<std::string>& missing) {
  Cursor in(stream, name_ + (lazy ? ": lazy bind info" : ": bind info"));
  std::size_t segment = ~std::size_t{0};
  std::uint64_t offset = 0;
  std::int64_t addend = 0;
  std::string symbol;
  bool weakImport = false;
  auto bind = [&] {
    auto* p = segmentAddress(segment, offset, 8, "a bind");
    if (symbol.empty()) fail("a bind names no symbol");
    const void* target = resolve(imports, symbol);
    std::uint64_t value = 0;
    if (target != nullptr) {
      // The slot is overwritten whole; what it held before plays no part in the result.
      value = reinterpret_cast<std::uintptr_t>(target) + static_cast<std::uint64_t>(addend);
    } else if (!weakImport) {
      // A missing symbol is noted once and the run goes on, with zero in the slot; applyDyldInfo()
      // fails after both streams. A missing weak import just keeps its zero.
      if (std::find(missing.begin(), missing.end(), symbol) == missing.end())
        missing.push_back(symbol);
    }
    std::memcpy(p, &value, 8);
    offset += 8;
  };
  while (!in.atEnd()) {
    const std::uint8_t op = in.byte();
    const std::uint8_t imm = op & 0x0F;
    switch (op & 0xF0) {
      case 0x00:  // DONE; the lazy stream has one after each entry
        // In the lazy stream it only separates entries, so stopping there would leave all but the
        // first unbound.
        if (!lazy) return;
        break;
      case 0x10:  // SET_DYLIB_ORDINAL_IMM (ordinals: the lookup is flat)
      case 0x30:  // SET_DYLIB_SPECIAL_IMM
        break;
      case 0x20:  // SET_DYLIB_ORDINAL_ULEB
        // The ordinal is not used, but its bytes must be consumed to keep the stream in step.
        in.uleb();
        break;
      case 0x40:  // SET_SYMBOL_TRAILING_FLAGS_IMM
        weakImport = (imm & 0x1) != 0;
        symbol = std::string(in.cString());
        // Keeps importNames_ free of duplicates, in order of first appearance; both bind streams
        // add to it.
        if (std::find(importNames_.begin(), importNames_.end(), symbol) == importNames_.end())
          importNames_.push_back(symbol);
        break;
      case 0x50:  // SET_TYPE_IMM
        if (imm != 1) fail("bind type " + std::to_string(imm) + " is not a pointer bind");
        break;
      case 0x60:  // SET_ADDEND_SLEB
        addend = in.sleb();
        break;
      case 0x70:  // SET_SEGMENT_AND_OFFSET_ULEB
        segment = imm;
        offset = in.uleb();
        break;
      case 0x80:  // ADD_ADDR_ULEB
        offset += in.uleb();
        break;
      case 0x90:  // DO_BIND
        bind();
        break;
      case 0xA0:  // DO_BIND_ADD_ADDR_ULEB
        bind();
        offset += in.uleb();
        break;
      case 0xB0:  // DO_BIND_ADD_ADDR_IMM_SCALED
        bind();
        // On top of the 8 bytes bind() has moved: an immediate of 2 advances 8 + 16 = 24 bytes in
        // all.
        offset += imm * 8u;
        break;
      case 0xC0: {  // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
        const std::uint64_t count = in.uleb();
        const std::uint64_t skip = in.uleb();
        for (std::uint64_t k = 0; k < count; ++k) {
          bind();
          offset += skip;
        }
        break;
      }
      default:
        fail("unsupported bind opcode " + hexText(op));
    }
  }
}

// Works in two passes: it resolves the imports table into targets, then follows the chains of
// pointers through each segment and replaces each link with its final value.
void MachOImage::applyChainedFixups(const ImportTable& imports) {
  const auto blob = slice_.subspan(chained_.offset, chained_.size);
  // Offsets in the fixup data count from its start, and each table is checked here before it is
  // read.
  auto at = [&](std::uint64_t offset, std::uint64_t size, const char* what) {
    if (offset > blob.size() || size > blob.size() - offset)
      fail(std::string("chained fixups: ") + what + " lies past the end of the fixup data");
    return blob.data() + offset;
  };
  const std::uint8_t* header = at(0, 28, "the header");
  const auto version = readLE<std::uint32_t>(header);
  const auto startsOffset = readLE<std::uint32_t>(header + 4);
  const auto importsOffset = readLE<std::uint32_t>(header + 8);
  const auto symbolsOffset = readLE<std::uint32_t>(header + 12);
  const auto importsCount = readLE<std::uint32_t>(header + 16);
  const auto importsFormat = readLE<std::uint32_t>(header + 20);
  const auto symbolsFormat = readLE<std::uint32_t>(header + 24);
  if (version != 0) fail("chained fixups version " + std::to_string(version));
  if (symbolsFormat != 0) fail("compressed chained-fixup symbol names are not supported");
  // Plain entries are one 32-bit word, the second form adds a 32-bit addend, and the third has a
  // 64-bit word and a 64-bit addend. Zero marks an unknown format.
  const std::size_t importSize = importsFormat == kChainedImport           ? 4
                                 : importsFormat == kChainedImportAddend   ? 8
                                 : importsFormat == kChainedImportAddend64 ? 16
                                                                           : 0;
  if (importSize == 0) fail("chained imports format " + std::to_string(importsFormat));
  const std::uint8_t* importTable =
      at(importsOffset, std::uint64_t{importsCount} * importSize, "the imports table");
  if (symbolsOffset > blob.size()) fail("chained fixups: symbol names past the end");
  const auto symbols = blob.subspan(symbolsOffset);

  // Each import's target, resolved once.
  std::vector<std::uint64_t> targets(importsCount);
  std::vector<std::string> missing;
  for (std::uint32_t i = 0; i < importsCount; ++i) {
    const std::uint8_t* e = importTable + i * importSize;
    std::uint64_t nameOffset = 0;
    std::int64_t addend = 0;
    bool weak = false;
    if (importsFormat == kChainedImportAddend64) {
      const auto v = readLE<std::uint64_t>(e);
      // From the low end: 16 bits of library ordinal, the weak flag, 15 reserved bits and 32 bits
      // of name offset. The ordinal is ignored, as the lookup is flat.
      weak = ((v >> 16) & 1) != 0;
      nameOffset = v >> 32;
      addend = readLE<std::int64_t>(e + 8);
    } else {
      const auto v = readLE<std::uint32_t>(e);
      // From the low end: 8 bits of library ordinal, the weak flag, then 23 bits of name offset.
      // 0xB01 means library 1, weak, name at offset 5.
      weak = ((v >> 8) & 1) != 0;
      nameOffset = v >> 9;
      if (importsFormat == kChainedImportAddend) addend = readLE<std::int32_t>(e + 4);
    }
    if (nameOffset >= symbols.size())
      fail("chained import " + std::to_string(i) + ": name past the end");
    Cursor names(symbols, name_ + ": chained import names");
    names.seek(nameOffset);
    const std::string symbol(names.cString());
    if (std::find(importNames_.begin(), importNames_.end(), symbol) == importNames_.end())
      importNames_.push_back(symbol);
    // The import's own addend is folded in here. An unresolved weak import keeps the zero that the
    // vector was filled with.
    if (const void* target = resolve(imports, symbol))
      targets[i] = reinterpret_cast<std::uintptr_t>(target) + static_cast<std::uint64_t>(addend);
    else if (!weak && std::find(missing.begin(), missing.end(), symbol) == missing.end())
      missing.push_back(symbol);
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    fail("unresolved imports: " + list);
  }

  const std::uint8_t* starts = at(startsOffset, 4, "the segment starts");
  const auto segCount = readLE<std::uint32_t>(starts);
  // Checked again now that the count is known, since the first check covered the count alone.
  at(startsOffset, 4 + std::uint64_t{segCount} * 4, "the segment starts");
  if (segCount > segments_.size())
    fail("chained fixups name " + std::to_string(segCount) + " segments of " +
         std::to_string(segments_.size()));
  // Where the Mach-O header lies in memory.
  const std::uint64_t base = reinterpret_cast<std::uintptr_t>(mapping_) - lowVm_ + headerVm_;
  for (std::uint32_t s = 0; s < segCount; ++s) {
    const auto infoOffset = readLE<std::uint32_t>(starts + 4 + 4 * s);
    // A segment without fixups has no record.
    if (infoOffset == 0) continue;
    const std::uint64_t infoAt = std::uint64_t{startsOffset} + infoOffset;
    // The fixed part is 22 bytes, followed by one 16-bit chain start per page.
    const std::uint8_t* info = at(infoAt, 22, "a segment's starts");
    const auto pageSize = readLE<std::uint16_t>(info + 4);
    const auto pointerFormat = readLE<std::uint16_t>(info + 6);
    const auto segmentOffset = readLE<std::uint64_t>(info + 8);
    const auto pageCount = readLE<std::uint16_t>(info + 20);
    at(infoAt, 22 + std::uint64_t{pageCount} * 2, "a segment's page starts");
    if (pointerFormat != kChainedPtr64 && pointerFormat != kChainedPtr64Offset)
      fail("chained pointer format " + std::to_string(pointerFormat) + " is not supported");
    if (pageSize == 0) fail("chained fixups: page size 0");
    const Segment& segment = segments_[s];
    // Confirms that record s really describes segments_[s], since the two lists are matched by
    // position alone.
    if (segmentOffset != segment.vmaddr - headerVm_)
      fail("chained fixups: segment " + segment.name + " starts at the wrong offset");
    for (std::uint16_t p = 0; p < pageCount; ++p) {
      const auto start = readLE<std::uint16_t>(info + 22 + 2 * p);
      if (start == kChainedPtrStartNone) continue;
      if (start & 0x8000) fail("chained fixups: multiple starts per page are not supported");
      // Start values count from their page: page 2 of size 0x4000 with start 0x10 gives 0x8010 in
      // the segment.
      std::uint64_t offset = std::uint64_t{p} * pageSize + start;
      for (std::uint64_t steps = 0;; ++steps) {
        // Each link moves on by at least 4 bytes, so a chain within the segment cannot have more
        // links than this.
        if (steps > segment.vmsize / 4) fail("chained fixups: a chain does not end");
        auto* where = segmentAddress(s, offset, 8, "a chained fixup");
        const auto raw = readLE<std::uint64_t>(where);
        // Taken out of the raw word before that word is overwritten with the pointer. It counts
        // 4-byte units, so 2 means 8 bytes further on.
        const std::uint64_t next = (raw >> 51) & 0xFFF;
        std::uint64_t value;
        // The top bit tells a bind, with a 24-bit import index and an 8-bit addend, from a rebase.
        if ((raw >> 63) != 0) {
          const std::uint64_t ordinal = raw & 0xFFFFFF;
          if (ordinal >= importsCount)
            fail("chained bind to import " + std::to_string(ordinal) + " of " +
                 std::to_string(importsCount));
          value = targets[ordinal] + ((raw >> 24) & 0xFF);
        } else {
          const std::uint64_t target = raw & 0xFFFFFFFFFull;
          const std::uint64_t high8 = (raw >> 36) & 0xFF;
          // For a header at 0x100000000, the first format stores 0x100004000 and the other 0x4000;
          // both end up at base + 0x4000.
          value = pointerFormat == kChainedPtr64 ? target - headerVm_ + base : target + base;
          // The packed form has only 36 bits for the target, so the pointer's top byte is stored
          // apart and put back here.
          value |= high8 << 56;
        }
        std::memcpy(where, &value, 8);
        if (next == 0) break;
        offset += next * 4;
      }
    }
  }
}

void MachOImage::protectSegments() {
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // Per host page, the union of the protections of the segments on it: a 4 KiB
  // page can hold parts of two segments of a 4 KiB-aligned slice on a larger-page host.
  std::vector<int> protection(mappingSize_ / page, 0);
  for (const Segment& s : segments_) {
    if (s.vmsize == 0) continue;
    // Mach's read, write and execute bits have the same values as PROT_READ, PROT_WRITE and
    // PROT_EXEC.
    int prot = static_cast<int>(s.initprot & 7);
    if (s.flags & kSegReadOnly) prot &= ~PROT_WRITE;
    const std::uint64_t first = (s.vmaddr - lowVm_) / page;
    // The page of the last byte, hence the -1: a segment of one page at 0x1000 covers page 1
    // alone, not page 2 as well.
    const std::uint64_t last = (s.vmaddr - lowVm_ + s.vmsize - 1) / page;
    for (std::uint64_t k = first; k <= last; ++k) protection[k] |= prot;
    if (s.initprot & kVmProtExecute) {
      auto* begin = reinterpret_cast<char*>(mapping_ + (s.vmaddr - lowVm_));
      // The code was written as data, and on arm64 the instruction cache does not notice such
      // writes by itself.
      __builtin___clear_cache(begin, begin + s.vmsize);
    }
  }
  // Joins neighbouring pages with equal rights into one call. Pages that no segment touches keep
  // 0, so an access there faults.
  for (std::size_t k = 0; k < protection.size();) {
    std::size_t end = k + 1;
    while (end < protection.size() && protection[end] == protection[k]) ++end;
    if (mprotect(mapping_ + k * page, (end - k) * page, protection[k]) != 0)
      fail("cannot set the segments' protections");
    k = end;
  }
}

void MachOImage::runInitializers() {
  // Every initializer is checked before the first one runs.
  std::vector<void (*)()> functions;
  // Turns a memory address back into a file address. One below the mapping gives a value that
  // falls outside the code segments just the same, so one test covers both sides.
  auto executable = [&](std::uint64_t address) {
    const std::uint64_t vm = address - reinterpret_cast<std::uintptr_t>(mapping_) + lowVm_;
    for (const Segment& s : segments_)
      if ((s.initprot & kVmProtExecute) && vm >= s.vmaddr && vm < s.vmaddr + s.vmsize) return true;
    return false;
  };
  for (const Segment& s : segments_)
    for (const Section& sec : s.sections) {
      const std::uint32_t type = sec.flags & kSectionTypeMask;
      if (type == kModInitFuncPointers) {
        if (sec.size % 8 != 0) fail("initializer pointers of odd size");
        const auto* p = vmAddress(sec.addr, sec.size, "the initializer pointers");
        for (std::uint64_t k = 0; k < sec.size; k += 8) {
          // The fixups have already turned these into absolute addresses.
          const auto address = readLE<std::uint64_t>(p + k);
          if (!executable(address)) fail("an initializer points outside the image's code");
          functions.push_back(reinterpret_cast<void (*)()>(address));
        }
      } else if (type == kInitFuncOffsets) {
        if (sec.size % 4 != 0) fail("initializer offsets of odd size");
        const auto* p = vmAddress(sec.addr, sec.size, "the initializer offsets");
        for (std::uint64_t k = 0; k < sec.size; k += 4) {
          // This form holds 32-bit distances from the Mach-O header, which need no fixups, so the
          // header's address is added here.
          const std::uint64_t address = reinterpret_cast<std::uintptr_t>(mapping_) - lowVm_ +
                                        headerVm_ + readLE<std::uint32_t>(p + k);
          if (!executable(address)) fail("an initializer offset points outside the image's code");
          functions.push_back(reinterpret_cast<void (*)()>(address));
        }
      }
    }
  for (auto function : functions) {
    // Runs in segment and section order. The count goes up after the return, so an initializer
    // that throws is not counted.
    function();
    ++initializersRun_;
  }
}

// Prefers the command made for the trie over the dyld info's export range. An empty span means
// that the image exports nothing.
std::span<const std::uint8_t> MachOImage::exportTrie() const {
  if (hasExportsTrie_) return slice_.subspan(exportsTrie_.offset, exportsTrie_.size);
  if (hasDyldInfo_) return slice_.subspan(exportInfo_.offset, exportInfo_.size);
  return {};
}

namespace {

// Walks the trie from the root; `visit` sees each terminal with its full name.
// Node offsets are checked, and a walk deeper than any symbol name is refused
// (a trie with a loop would otherwise never end).
template <typename Visit>
void walkTrie(std::span<const std::uint8_t> trie, const std::string& name, Visit&& visit) {
  if (trie.empty()) return;
  // A node still to be read, with the name spelled by the edges that lead to it.
  struct Pending {
    std::uint64_t node;
    std::string prefix;
    int depth;
  };
  // An explicit stack instead of recursion, so a deep trie cannot exhaust the call stack.
  std::vector<Pending> stack{{0, {}, 0}};
  std::size_t visited = 0;
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    // Each node takes at least one byte, so more visits than the trie has bytes means that some
    // node was reached twice.
    if (item.depth > 4096 || ++visited > trie.size())
      throw MachOError(name + ": the exports trie loops");
    Cursor in(trie, name + ": exports trie");
    in.seek(item.node);
    const std::uint64_t terminalSize = in.uleb();
    const std::size_t terminalStart = in.position();
    if (terminalSize != 0) {
      const std::uint64_t flags = in.uleb();
      // A re-export stores a library ordinal and a name where other entries have an address, so no
      // address is read.
      const std::uint64_t value = (flags & 0x08) != 0 ? 0 : in.uleb();
      if (!visit(item.prefix, flags, value)) return;
      // Moves on by the declared size, which skips whatever was left unread, such as a re-export's
      // name or a resolver's second address.
      in.seek(terminalStart + terminalSize);
    }
    const std::uint8_t children = in.byte();
    for (int k = 0; k < children; ++k) {
      const std::string_view edge = in.cString();
      const std::uint64_t child = in.uleb();
      if (child >= trie.size()) throw MachOError(name + ": exports trie node past its end");
      stack.push_back({child, item.prefix + std::string(edge), item.depth + 1});
    }
  }
}

}  // namespace

// Takes the C name and adds the underscore that Mach-O names carry. Gives null both when there is
// no such export and when it is not a regular one.
void* MachOImage::symbol(std::string_view cName) const {
  const std::string wanted = "_" + std::string(cName);
  void* found = nullptr;
  walkTrie(exportTrie(), name_,
           [&](const std::string& symbol, std::uint64_t flags, std::uint64_t value) {
             if (symbol != wanted) return true;
             // Regular exports only: no re-exports, resolvers or thread-local variables.
             if ((flags & 0x1B) == 0) {
               // Trie values count from the Mach-O header. A weak definition (flag 0x04) passes
               // the mask above and is returned like any other.
               const std::uint64_t vm = headerVm_ + value;
               found = vmAddress(vm, 1, "an export");
             }
             return false;
           });
  return found;
}

// Names keep their underscore, and exports that symbol() would not return are listed too.
std::vector<std::string> MachOImage::exports() const {
  std::vector<std::string> names;
  walkTrie(exportTrie(), name_, [&](const std::string& symbol, std::uint64_t, std::uint64_t) {
    names.push_back(symbol);
    return true;
  });
  // The walk takes children from a stack, last one first, so its order is not alphabetical.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mb2::test::macho

namespace mb2::test::macho {

namespace {

// Writes .eh_frame records: one CIE per personality, one FDE per function.
class EhFrameWriter {
 public:
  explicit EhFrameWriter(bool arm64) : arm64_(arm64) {}

  // Offset of the CIE for `personality` (null: none), written on first use.
  std::size_t cie(std::uint64_t personality) {
    // Functions with the same personality share one CIE, found again by its offset.
    for (const auto& [p, at] : cies_)
      if (p == personality) return at;
    const std::size_t start = begin();
    // Zero here is what marks the record as a CIE; an FDE has its distance to the CIE in this
    // place.
    u32(0);  // CIE id
    out_.push_back(1);
    // The letters tell a reader which fields follow: z a length, P the personality, L an LSDA
    // pointer in each FDE, R how the FDE's addresses are encoded.
    const char* augmentation = personality != 0 ? "zPLR" : "zR";
    out_.insert(out_.end(), augmentation, augmentation + std::strlen(augmentation) + 1);
    uleb(1);                           // code alignment
    // Saved-register offsets are multiplied by this, so a factored offset of 2 means CFA - 16.
    sleb(-8);                          // data alignment
    out_.push_back(arm64_ ? 30 : 16);  // return address column
    if (personality != 0) {
      // Length of the augmentation data: an encoding byte, the 8-byte pointer and two more
      // encoding bytes, 11 in all.
      uleb(1 + 8 + 1 + 1);
      out_.push_back(0x00);  // personality: absolute pointer
      u64(personality);
      out_.push_back(0x00);  // LSDA: absolute pointer
      out_.push_back(0x00);  // FDE addresses: absolute pointers
    } else {
      uleb(1);
      out_.push_back(0x00);
    }
    // The state on entry to a function. On arm64 the CFA is sp and the return address is in x30;
    // on x86-64 the call has pushed it, so the CFA is rsp + 8 and the address is at CFA - 8.
    if (arm64_) {
      defCfa(31, 0);
    } else {
      defCfa(7, 8);
      offset(16, 1);
    }
    end(start);
    cies_.emplace_back(personality, start);
    return start;
  }

  // An FDE whose one row holds from the function's start: every frame unwound
  // here is stopped at a call, past the prologue.
  void fde(std::size_t cieAt, bool withLsdaField, std::uint64_t begin_, std::uint64_t size,
           std::uint64_t lsda, const std::vector<std::uint8_t>& instructions) {
    const std::size_t start = begin();
    // The distance from this field back to the CIE, measured before the field is appended: an FDE
    // starting at 48 with its CIE at 0 stores 52.
    u32(static_cast<std::uint32_t>(out_.size() - cieAt));
    u64(begin_);
    u64(size);
    // Must agree with the CIE: with an L in its augmentation, the FDE has the field even when the
    // function has no LSDA, and zero then says so.
    if (withLsdaField) {
      uleb(8);
      u64(lsda);
    } else {
      uleb(0);
    }
    out_.insert(out_.end(), instructions.begin(), instructions.end());
    end(start);
  }

  // Moves the bytes out, so the writer is used up afterwards.
  std::vector<std::uint8_t> finish() {
    u32(0);  // terminator
    return std::move(out_);
  }

  // Call-frame instructions.
  static void defCfa(std::vector<std::uint8_t>& v, unsigned reg, std::uint64_t off) {
    v.push_back(0x0C);
    ulebTo(v, reg);
    ulebTo(v, off);
  }
  static void offset(std::vector<std::uint8_t>& v, unsigned reg, std::uint64_t factored) {
    // The short form has six bits for the register, so x30 becomes the byte 9E. The arm64
    // registers d8-d15 are numbers 72-79 and need the longer form.
    if (reg < 64) {
      v.push_back(static_cast<std::uint8_t>(0x80 | reg));
    } else {
      v.push_back(0x05);  // DW_CFA_offset_extended
      ulebTo(v, reg);
    }
    ulebTo(v, factored);
  }

 private:
  std::size_t begin() {
    const std::size_t start = out_.size();
    u32(0);  // length, patched by end()
    return start;
  }
  void end(std::size_t start) {
    while ((out_.size() - start) % 8 != 0) out_.push_back(0);  // DW_CFA_nop
    // The length leaves out its own 4 bytes: a record of 37 bytes is padded to 40 and stores 36.
    const auto length = static_cast<std::uint32_t>(out_.size() - start - 4);
    std::memcpy(out_.data() + start, &length, 4);
  }
  void defCfa(unsigned reg, std::uint64_t off) { defCfa(out_, reg, off); }
  void offset(unsigned reg, std::uint64_t factored) { offset(out_, reg, factored); }
  void u32(std::uint32_t v) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    out_.insert(out_.end(), b, b + 4);
  }
  void u64(std::uint64_t v) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    out_.insert(out_.end(), b, b + 8);
  }
  static void ulebTo(std::vector<std::uint8_t>& v, std::uint64_t x) {
    do {
      std::uint8_t b = x & 0x7F;
      x >>= 7;
      if (x != 0) b |= 0x80;
      v.push_back(b);
    } while (x != 0);
  }
  void uleb(std::uint64_t x) { ulebTo(out_, x); }
  // Stops once the rest is pure sign and bit 6 of the byte agrees with it, so -8 takes the single
  // byte 78.
  void sleb(std::int64_t x) {
    bool more = true;
    while (more) {
      std::uint8_t b = x & 0x7F;
      x >>= 7;
      more = !((x == 0 && (b & 0x40) == 0) || (x == -1 && (b & 0x40) != 0));
      if (more) b |= 0x80;
      out_.push_back(b);
    }
  }

  bool arm64_;
  std::vector<std::uint8_t> out_;
  // Personality and the offset of its CIE in out_. Offsets stay valid while out_ grows; pointers
  // would not.
  std::vector<std::pair<std::uint64_t, std::size_t>> cies_;
};

// The body's unwind rule of one compact encoding as call-frame instructions; empty
// for encodings with no rule here (DWARF mode, none).
std::vector<std::uint8_t> instructionsFor(bool arm64, std::uint32_t encoding,
                                          const std::uint8_t* function, std::uint64_t available) {
  std::vector<std::uint8_t> v;
  // These four bits choose the layout; the meaning of the lower bits depends on them.
  const std::uint32_t mode = encoding & 0x0F000000;
  if (arm64) {
    // Pairs in the order the frame saves them, DWARF numbers: x19-x28, d8-d15.
    static const std::pair<std::uint32_t, unsigned> pairs[] = {
        {0x001, 19}, {0x002, 21}, {0x004, 23}, {0x008, 25}, {0x010, 27},
        {0x100, 72}, {0x200, 74}, {0x400, 76}, {0x800, 78}};
    std::uint64_t slot;
    if (mode == 0x04000000) {  // FRAME: x29/x30 at the frame pointer
      EhFrameWriter::defCfa(v, 29, 16);
      EhFrameWriter::offset(v, 30, 1);
      EhFrameWriter::offset(v, 29, 2);
      // Slots count 8-byte steps below the CFA. The first two hold x30 and x29, so saved registers
      // start at CFA - 24.
      slot = 3;
    } else if (mode == 0x02000000) {  // FRAMELESS: the return address stays in x30
      // Twelve bits give the stack size in units of 16 bytes: 3 means a CFA of sp + 48.
      EhFrameWriter::defCfa(v, 31, 16 * std::uint64_t{(encoding >> 12) & 0xFFF});
      slot = 1;
    } else {
      return {};
    }
    for (const auto& [bit, reg] : pairs)
      if (encoding & bit) {
        // A pair takes two slots and an absent pair none. In a frame that saves only x19 and x20,
        // they are at CFA - 24 and CFA - 32.
        EhFrameWriter::offset(v, reg, slot++);
        EhFrameWriter::offset(v, reg + 1, slot++);
      }
    return v;
  }
  // x86-64 register numbers of the encoding (1 rbx, 2 r12 ... 6 rbp) in DWARF.
  static const unsigned dwarf[] = {0, 3, 12, 13, 14, 15, 6};
  if (mode == 0x01000000) {  // RBP_FRAME
    EhFrameWriter::defCfa(v, 6, 16);
    EhFrameWriter::offset(v, 16, 1);
    EhFrameWriter::offset(v, 6, 2);
    // How far below rbp the saved registers begin, in 8-byte units. Slot i lies at rbp - 8 *
    // (savedOffset - i), and the CFA is rbp + 16: with savedOffset 2, slot 0 is at CFA - 32 and
    // slot 1 at CFA - 24.
    const std::uint32_t savedOffset = (encoding >> 16) & 0xFF;
    for (std::uint32_t i = 0; i < 5; ++i) {
      const std::uint32_t reg = (encoding >> (3 * i)) & 7;
      if (reg == 0) continue;
      // Code 6 would be rbp, which the frame itself has saved. The second test keeps the unsigned
      // subtraction below from wrapping.
      if (reg > 5 || 2 + savedOffset < i) return {};
      EhFrameWriter::offset(v, dwarf[reg], 2 + savedOffset - i);
    }
    return v;
  }
  if (mode != 0x02000000 && mode != 0x03000000) return {};
  // STACK_IMMD / STACK_IND: a frame without rbp, registers pushed under the return
  // address, in an order the permutation encodes.
  std::uint64_t stackSize = 8 * std::uint64_t{(encoding >> 16) & 0xFF};
  // A stack size too large for the 8-bit field is read from the function's own code: the field
  // then gives the position of the immediate operand, and three more bits add up to seven 8-byte
  // words. An immediate of 0x1000 with 2 words makes 0x1010.
  if (mode == 0x03000000) {
    const std::uint64_t at = (encoding >> 16) & 0xFF;
    if (at + 4 > available) return {};
    std::uint32_t immediate;
    std::memcpy(&immediate, function + at, 4);
    stackSize = immediate + 8 * std::uint64_t{(encoding >> 13) & 7};
  }
  const std::uint32_t count = (encoding >> 10) & 7;
  std::uint32_t permutation = encoding & 0x3FF;
  if (count > 6) return {};
  std::uint32_t unsorted[6] = {};
  static const std::uint32_t radix[7][6] = {
      {}, {1}, {5, 1}, {20, 4, 1}, {60, 12, 3, 1}, {120, 24, 6, 2, 1}, {120, 24, 6, 2, 1, 1}};
  // Splits the permutation into digits with falling place values. For two registers these are 5
  // and 1, so 7 gives the digits 1 and 2.
  for (std::uint32_t i = 0; i < count; ++i) {
    unsorted[i] = permutation / radix[count][i];
    permutation -= unsorted[i] * radix[count][i];
  }
  // With five of six registers placed just one is left, so the last digit carries no information.
  if (count == 6) unsorted[5] = 0;
  bool used[7] = {};
  EhFrameWriter::defCfa(v, 7, stackSize);
  EhFrameWriter::offset(v, 16, 1);
  // Each digit counts among the registers not yet used. Digits 1 and 2 pick r12 (skipping rbx) and
  // then r14 (skipping rbx and r13); r12 goes to CFA - 24 and r14 to CFA - 16, just under the
  // return address.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t renumbered = 0, reg = 0;
    for (std::uint32_t u = 1; u < 7; ++u)
      if (!used[u]) {
        if (renumbered == unsorted[i]) {
          reg = u;
          used[u] = true;
          break;
        }
        ++renumbered;
      }
    // The digit asks for more unused registers than there are, so the encoding is not valid.
    if (reg == 0) return {};
    EhFrameWriter::offset(v, dwarf[reg], 1 + count - i);
  }
  return v;
}

}  // namespace

// Translates the image's compact unwind table into the .eh_frame form that libgcc reads. It runs
// after the fixups, because personality pointers are read from slots the fixups fill.
void MachOImage::registerUnwindInfo() {
  const Section* info = nullptr;
  for (const Segment& s : segments_)
    for (const Section& sec : s.sections)
      if (sec.name == "__unwind_info") info = &sec;
  if (info == nullptr) return;
  const std::uint8_t* data = vmAddress(info->addr, info->size, "the unwind info");
  const std::uint64_t size = info->size;
  // Reads from the table go through this and half(), so a damaged offset or count ends in an error
  // instead of a read past the section.
  auto word = [&](std::uint64_t at) {
    if (at + 4 > size) fail("unwind info: a record lies past its end");
    return readLE<std::uint32_t>(data + at);
  };
  auto half = [&](std::uint64_t at) {
    if (at + 2 > size) fail("unwind info: a record lies past its end");
    return readLE<std::uint16_t>(data + at);
  };
  if (word(0) != 1) fail("unwind info version " + std::to_string(word(0)));
  const std::uint32_t commonAt = word(4), commonCount = word(8);
  const std::uint32_t personalityAt = word(12), personalityCount = word(16);
  const std::uint32_t indexAt = word(20), indexCount = word(24);
  if (indexCount < 1) return;
  // Offsets in the table count from the Mach-O header, which lies here in memory.
  const std::uint64_t image = reinterpret_cast<std::uintptr_t>(mapping_) - lowVm_ + headerVm_;
  const bool arm64 =
      readLE<std::uint32_t>(slice_.data() + 4) == static_cast<std::uint32_t>(CpuType::kArm64);

  std::vector<std::uint64_t> personalities;
  for (std::uint32_t i = 0; i < personalityCount; ++i) {
    // The table gives the offset of a pointer slot, not of the routine itself, so one more read
    // through the slot follows.
    const std::uint32_t slotOffset = word(std::uint64_t{personalityAt} + 4 * i);
    personalities.push_back(
        readLE<std::uint64_t>(vmAddress(headerVm_ + slotOffset, 8, "a personality pointer")));
  }
  // LSDAs by function, from the first index entry's list to the last one's.
  const std::uint32_t lsdaBegin = word(std::uint64_t{indexAt} + 8);
  const std::uint32_t lsdaEnd = word(std::uint64_t{indexAt} + 12 * (indexCount - 1) + 8);
  // The list holds pairs of function offset and LSDA offset, 8 bytes each. Zero means that the
  // function has none.
  auto lsdaOf = [&](std::uint32_t functionOffset) -> std::uint64_t {
    for (std::uint64_t at = lsdaBegin; at + 8 <= lsdaEnd; at += 8)
      if (word(at) == functionOffset) return image + word(at + 4);
    return 0;
  };

  struct Entry {
    std::uint32_t function, encoding;
  };
  std::vector<Entry> entries;
  // The last index entry is an end marker without a page of its own, so the loop stops before it.
  for (std::uint32_t i = 0; i + 1 < indexCount; ++i) {
    const std::uint64_t e = std::uint64_t{indexAt} + 12 * i;
    const std::uint32_t first = word(e), page = word(e + 4);
    if (page == 0) continue;
    const std::uint32_t kind = word(page);
    const std::uint16_t entriesAt = half(page + 4), count = half(page + 6);
    // A regular page spells out each function offset and encoding in full, 8 bytes per entry.
    if (kind == 2) {
      for (std::uint32_t k = 0; k < count; ++k)
        entries.push_back({word(page + entriesAt + 8 * k), word(page + entriesAt + 8 * k + 4)});
    } else if (kind == 3) {
      const std::uint16_t encodingsAt = half(page + 8), encodingsCount = half(page + 10);
      for (std::uint32_t k = 0; k < count; ++k) {
        // Compressed entries pack an 8-bit encoding index over a 24-bit distance from the page's
        // first function: with first 0x4000, 0x03000120 is the function at 0x4120 with encoding 3.
        const std::uint32_t packed = word(page + entriesAt + 4 * k);
        const std::uint32_t index = packed >> 24;
        std::uint32_t encoding;
        // Low indexes refer to the table shared by all pages and the rest to the page's own: with
        // two shared encodings, index 3 is entry 1 of the page.
        if (index < commonCount)
          encoding = word(std::uint64_t{commonAt} + 4 * index);
        else if (index - commonCount < encodingsCount)
          encoding = word(page + encodingsAt + 4 * (index - commonCount));
        else
          fail("unwind info: an encoding index past its tables");
        entries.push_back({first + (packed & 0xFFFFFF), encoding});
      }
    } else {
      fail("unwind info: second-level page of kind " + std::to_string(kind));
    }
  }
  // The end marker's offset closes the last function, which has no successor to end it.
  const std::uint32_t rangeEnd = word(std::uint64_t{indexAt} + 12 * (indexCount - 1));

  EhFrameWriter writer(arm64);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::uint32_t begin = entries[k].function;
    const std::uint32_t end = k + 1 < entries.size() ? entries[k + 1].function : rangeEnd;
    // An entry that covers no bytes gets no record.
    if (end <= begin) continue;
    const std::uint32_t encoding = entries[k].encoding;
    // Also checks that the function lies whole within one segment, since instructionsFor() may
    // read its code.
    const std::uint8_t* code = vmAddress(headerVm_ + begin, end - begin, "a function");
    const auto instructions = instructionsFor(arm64, encoding, code, end - begin);
    // No rule could be derived, so the function is left without a record.
    if (instructions.empty()) continue;
    // Counts from one, with 0 for no personality.
    const std::uint32_t personalityIndex = (encoding >> 28) & 3;
    if (personalityIndex > personalities.size()) fail("unwind info: a personality past its table");
    const std::uint64_t personality =
        personalityIndex != 0 ? personalities[personalityIndex - 1] : 0;
    const std::uint64_t lsda = (encoding & 0x40000000) != 0 ? lsdaOf(begin) : 0;
    // As an argument, cie() finishes before fde() starts its own record, so a new CIE is not
    // written into the middle of an FDE.
    writer.fde(writer.cie(personality), personality != 0, image + begin, end - begin, lsda,
               instructions);
  }
  ehFrame_ = writer.finish();
  // Four bytes are the terminator alone. Clearing the buffer then tells the destructor that
  // nothing was registered.
  if (ehFrame_.size() > 4)
    __register_frame(ehFrame_.data());
  else
    ehFrame_.clear();
}

}  // namespace mb2::test::macho
