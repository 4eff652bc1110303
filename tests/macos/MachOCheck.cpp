// The checks of the macOS bundles that need the bytes themselves (the Mach-O
// structure tools print the rest; CheckMacBundle.cmake drives both):
//   mb2_macho_check slices <binary>     each slice's architecture, file type and
//                                       code signature, whose page hashes are
//                                       recomputed (SHA-256 of every 4 KiB page)
//   mb2_macho_check plist <Info.plist>  the property list, flattened to key=value
//                                       lines (arrays by index: AudioComponents.0.type)
//   mb2_macho_check truncate <file> <n> cuts a file to n bytes, and
//   mb2_macho_check flip <file> <at>    inverts the byte at offset at (damage tests)
// Prints the first fault and exits with 1.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exits at once, so callers need no return after it and the first fault is the only one reported.
// Lines already written to stdout, such as those of slices that passed, stay there.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "error: " << message << "\n";
  std::exit(1);
}

// An empty file gives an empty vector and no error here; in slices mode it is then caught by
// Bytes::need at the first read.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SHA-256 (FIPS 180-4).
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // A copy, because the padding goes on the end: a 0x80 byte, zeros up to 56 modulo 64, then the
  // length in bits as 8 big-endian bytes, which fills the last block. 3 bytes pad to 64, one
  // block; 56 bytes no longer leave room for the length and pad to 128, two blocks.
  std::vector<std::uint8_t> m(data, data + size);
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  // n must stay within 1 to 31, as a shift by 32 is undefined; the calls below use 2 to 25.
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[64];
    // The message is read as big-endian words whatever the host's byte order, so the digest is the
    // same on every machine.
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{m[block + 4 * i]} << 24) | (std::uint32_t{m[block + 4 * i + 1]} << 16) |
             (std::uint32_t{m[block + 4 * i + 2]} << 8) | std::uint32_t{m[block + 4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables move down from hh to a, so each takes its neighbour's old value; in another
      // order one value would be copied through several of them. t1 and t2 are computed first
      // because they need the old values too.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<std::uint8_t, 32> out{};
  // Writes each word with its high byte first: byte 5 is h[1] >> 16, the second byte of the second
  // word.
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// A bounds-checked view of a part of the file. Offsets given to its methods count from the slice's
// start, and base is added only when data is indexed. It holds a reference to the file's bytes, so
// the vector must outlive it.
struct Bytes {
  const std::vector<std::uint8_t>& data;
  std::size_t base;  // the slice's offset in the file
  std::size_t size;  // the slice's size
  std::string where;

  // Compares count with what is left after offset, so that no sum can overflow. With a size of
  // 100, offset 98 and count 4, only 2 bytes are left and the check fails. The first test keeps
  // size - offset from wrapping below zero.
  void need(std::size_t offset, std::size_t count) const {
    if (offset > size || count > size - offset)
      fail(where + ": " + std::to_string(count) + " bytes at " + std::to_string(offset) +
           " lie past the slice's end (" + std::to_string(size) + " bytes): truncated?");
  }
  // For the image's own header and load commands, which are little-endian on both processors.
  std::uint32_t le32(std::size_t offset) const {
    need(offset, 4);
    const std::uint8_t* p = &data[base + offset];
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }
  // For the universal header and the code signature, which are big-endian whatever the processor.
  std::uint32_t be32(std::size_t offset) const {
    need(offset, 4);
    const std::uint8_t* p = &data[base + offset];
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }
};

// A processor it does not know is named by its decimal number and is no error in itself; the name
// serves only messages and the summary line.
std::string archName(std::uint32_t cputype) {
  if (cputype == 0x01000007) return "x86_64";
  if (cputype == 0x0100000c) return "arm64";
  return "cputype " + std::to_string(cputype);
}

// One thin Mach-O image: header, file type, and the code signature over it.
void checkSlice(const Bytes& s, std::uint32_t expectedCpu) {
  if (s.le32(0) != 0xfeedfacf) fail(s.where + ": not a 64-bit Mach-O image");
  if (s.le32(4) != expectedCpu) fail(s.where + ": its header names another architecture");
  const std::uint32_t filetype = s.le32(12);
  if (filetype != 8)
    fail(s.where + ": file type " + std::to_string(filetype) + ", not MH_BUNDLE (8)");
  const std::uint32_t ncmds = s.le32(16);
  const std::uint32_t sizeofcmds = s.le32(20);
  // Checks the whole command area once, so that the bound in the loop below, 32 + sizeofcmds, lies
  // within the slice.
  s.need(32, sizeofcmds);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> signature;
  std::size_t at = 32;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    const std::uint32_t cmd = s.le32(at);
    const std::uint32_t cmdsize = s.le32(at + 4);
    // The smallest command is its own cmd and cmdsize, 8 bytes. Refusing less also keeps a size of
    // zero from holding the walk on the same command for all ncmds rounds.
    if (cmdsize < 8 || at + cmdsize > 32 + sizeofcmds) fail(s.where + ": malformed load command");
    if (cmd == 0x1d) signature = {s.le32(at + 8), s.le32(at + 12)};  // LC_CODE_SIGNATURE
    at += cmdsize;
  }
  if (!signature) fail(s.where + ": no code signature (LC_CODE_SIGNATURE)");
  // dataoff counts from the slice's start, not the file's, and so do the offsets derived from it
  // below; Bytes adds the base.
  const auto [dataoff, datasize] = *signature;
  s.need(dataoff, datasize);
  if (s.be32(dataoff) != 0xfade0cc0) fail(s.where + ": the signature is not a SuperBlob");
  const std::uint32_t count = s.be32(dataoff + 8);
  std::optional<std::size_t> directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The index follows a 12-byte header, with 8 bytes to an entry: type, then offset. Entry 1 has
    // its type at 20 and its offset at 24. That offset counts from the start of the SuperBlob,
    // hence the addition of dataoff.
    const std::uint32_t type = s.be32(dataoff + 12 + 8 * i);
    const std::uint32_t offset = s.be32(dataoff + 16 + 8 * i);
    if (type == 0) directory = dataoff + offset;  // the CodeDirectory slot
  }
  if (!directory) fail(s.where + ": the signature has no CodeDirectory");
  const std::size_t cd = *directory;
  if (s.be32(cd) != 0xfade0c02) fail(s.where + ": bad CodeDirectory magic");
  const std::uint32_t hashOffset = s.be32(cd + 16);
  const std::uint32_t codeSlots = s.be32(cd + 28);
  const std::uint32_t codeLimit = s.be32(cd + 32);
  // The next fields are single bytes at 36 to 39, read straight from data, so their range has to
  // be checked by hand first.
  s.need(cd + 36, 4);
  const std::uint8_t hashSize = s.data[s.base + cd + 36];
  const std::uint8_t hashType = s.data[s.base + cd + 37];
  const std::uint8_t pageShift = s.data[s.base + cd + 39];
  if (hashType != 2 || hashSize != 32) fail(s.where + ": the signature's hashes are not SHA-256");
  if (pageShift != 12) fail(s.where + ": the signature's pages are not 4 KiB");
  // The signature must cover everything before itself.
  if (codeLimit != dataoff)
    fail(s.where + ": the signature covers " + std::to_string(codeLimit) + " bytes, the code is " +
         std::to_string(dataoff));
  const std::size_t page = std::size_t{1} << pageShift;
  // Rounds up, as a partial last page has a hash too: a limit of 10000 bytes needs (10000 + 4095)
  // / 4096 = 3. The loop relies on this, since it keeps start below codeLimit and the subtraction
  // there from wrapping.
  if (codeSlots != (codeLimit + page - 1) / page) fail(s.where + ": wrong number of page hashes");
  for (std::uint32_t i = 0; i < codeSlots; ++i) {
    const std::size_t start = i * page;
    // The last page is hashed at its real length, without filling it up to 4 KiB: with 10000
    // bytes, page 2 starts at 8192 and has 1808. These reads need no check of their own, because
    // codeLimit equals dataoff, which was found to lie within the slice.
    const std::size_t length = std::min<std::size_t>(page, codeLimit - start);
    const auto hash = sha256(&s.data[s.base + start], length);
    s.need(cd + hashOffset + i * 32, 32);
    if (std::memcmp(hash.data(), &s.data[s.base + cd + hashOffset + i * 32], 32) != 0)
      fail(s.where + ": page " + std::to_string(i) + " does not match its signature hash");
  }
  std::cout << archName(expectedCpu) << " MH_BUNDLE signed " << codeSlots << " pages\n";
}

// Checks a universal file slice by slice, in the order of its table. A thin image is refused, even
// one that checkSlice would accept.
void slices(const std::string& path) {
  const std::vector<std::uint8_t> file = readFile(path);
  const Bytes whole{file, 0, file.size(), path};
  if (whole.be32(0) != 0xcafebabe) fail(path + ": not a universal (fat) binary");
  const std::uint32_t count = whole.be32(4);
  // Zero slices would otherwise pass with nothing checked. The upper limit also turns away Java
  // class files, which share the magic and have their version number in this place.
  if (count == 0 || count > 8) fail(path + ": " + std::to_string(count) + " slices");
  for (std::uint32_t i = 0; i < count; ++i) {
    // The table starts after the 8-byte header and has 20 bytes to an entry, so entry 1 is at 28.
    const std::size_t entry = 8 + 20 * i;
    const std::uint32_t cputype = whole.be32(entry);
    const std::uint32_t offset = whole.be32(entry + 8);
    const std::uint32_t size = whole.be32(entry + 12);
    const std::string where = path + " (" + archName(cputype) + " slice)";
    if (offset > file.size() || size > file.size() - offset)
      fail(where + ": the slice runs past the end of the file (" +
           std::to_string(offset + std::uint64_t{size}) + " > " + std::to_string(file.size()) +
           " bytes): truncated");
    // The processor named in the table is passed on, to be compared with the one in the slice's
    // own header.
    checkSlice(Bytes{file, offset, size, where}, cputype);
  }
}

// A property list in the XML form, enough for bundle files: dict, array, string,
// integer, real, true, false, data, date. Anything else is an error.
class PlistReader {
 public:
  // Reads the text once from front to back, printing values as it meets them; pos_ is the next
  // unread character, and each helper leaves it just after what it consumed. Lines printed before
  // an error are not taken back, so the exit code decides whether the output counts.
  explicit PlistReader(std::string text) : text_(std::move(text)) {}

  void run() {
    skipProlog();
    expectTag("plist");
    value("");
    expectTag("/plist");
    skipSpace();
    if (pos_ != text_.size()) error("text after </plist>");
  }

 private:
  [[noreturn]] void error(const std::string& what) const {
    std::size_t line = 1;
    // Counts the line breaks before pos_, so the number is the line the reader has reached. For a
    // tag that was read and then rejected, that is where the tag ends.
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    fail("Info.plist line " + std::to_string(line) + ": " + what);
  }
  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  void skipProlog() {
    skipSpace();
    // skipSpace leaves pos_ at most at the end of the text, where compare sees an empty string and
    // the loop stops; beyond the end it would throw.
    while (text_.compare(pos_, 2, "<?") == 0 || text_.compare(pos_, 2, "<!") == 0) {
      const std::size_t end = text_.find('>', pos_);
      if (end == std::string::npos) error("unterminated declaration");
      pos_ = end + 1;
      skipSpace();
    }
  }
  // The next tag's name (with a leading / for a closing one, a trailing / for an empty one).
  std::string tag() {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '<') error("expected a tag");
    const std::size_t end = text_.find('>', pos_);
    if (end == std::string::npos) error("unterminated tag");
    // The slash stays part of the name: <true/> gives "true/", and <plist version="1.0"> gives
    // "plist". Callers compare with exactly these forms.
    std::string name = text_.substr(pos_ + 1, end - pos_ - 1);
    const std::size_t space = name.find(' ');
    if (space != std::string::npos) name.erase(space);  // attributes are not read
    pos_ = end + 1;
    return name;
  }
  void expectTag(const std::string& name) {
    const std::string got = tag();
    if (got != name) error("expected <" + name + ">, found <" + got + ">");
  }
  // Called just after an opening tag; returns the text up to its closing tag, with spaces kept and
  // entities replaced.
  std::string textUntil(const std::string& closing) {
    const std::size_t end = text_.find("</" + closing + ">", pos_);
    if (end == std::string::npos) error("no </" + closing + ">");
    std::string raw = text_.substr(pos_, end - pos_);
    if (raw.find('<') != std::string::npos) error("markup inside <" + closing + ">");
    // The 3 is for the "</" and ">" around the name: </key> is 3 + 3 = 6 characters.
    pos_ = end + closing.size() + 3;
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      static const char* const entities[][2] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
      bool known = false;
      for (const auto& e : entities)
        if (raw.compare(i, std::strlen(e[0]), e[0]) == 0) {
          out += e[1];
          // Moves to the entity's last character, and the loop steps past it. In "A&amp;B" i goes
          // from 1 to 5, then to 6, the B. Replaced text is not scanned again, so "&amp;lt;" gives
          // "&lt;" and not "<".
          i += std::strlen(e[0]) - 1;
          known = true;
          break;
        }
      if (!known) error("unknown entity in <" + closing + ">");
    }
    return out;
  }
  void emit(const std::string& key, const std::string& v) {
    // The output has one line per value, so a line break inside one would look like the start of
    // another entry.
    if (v.find('\n') != std::string::npos) error("a line break in the value of " + key);
    std::cout << key << "=" << v << "\n";
  }
  // Reads one value and prints it under key, calling itself for containers with a longer key:
  // "AudioComponents", then "AudioComponents.0", then "AudioComponents.0.type". An empty dict or
  // array prints nothing.
  void value(const std::string& key) {
    const std::string name = tag();
    if (name == "dict") {
      for (;;) {
        const std::string inner = tag();
        if (inner == "/dict") break;
        if (inner != "key") error("expected <key> in <dict>, found <" + inner + ">");
        const std::string k = textUntil("key");
        // Dots join the levels and the first = ends the key, so a key with either could not be
        // told apart in the output. An empty one would look like the top level, which is marked by
        // an empty key.
        if (k.empty() || k.find_first_of(".=") != std::string::npos)
          error("unusable key '" + k + "'");
        value(key.empty() ? k : key + "." + k);
      }
    } else if (name == "array") {
      for (int index = 0;; ++index) {
        // The only way to see whether the array ends here is to read a tag. If it is an element's
        // opening tag, pos_ goes back so that value() can read it again.
        const std::size_t mark = pos_;
        if (tag() == "/array") break;
        pos_ = mark;
        value(key + "." + std::to_string(index));
      }
    } else if (name == "string" || name == "data" || name == "date") {
      emit(key, textUntil(name));
    } else if (name == "string/") {
      emit(key, "");
    } else if (name == "integer" || name == "real") {
      const std::string number = textUntil(name);
      std::istringstream in(number);
      double parsed = 0;
      // The number must fill the whole text, apart from spaces around it: "12abc" parses as 12 but
      // leaves "abc" and is refused. The parsed value serves only this check; the text is printed
      // as written, so 1.10 does not become 1.1.
      if (!(in >> parsed) || !(in >> std::ws).eof()) error("not a number: '" + number + "'");
      emit(key, number);
    } else if (name == "true/" || name == "false/") {
      emit(key, name.substr(0, name.size() - 1));
    } else {
      error("unexpected <" + name + ">");
    }
    // Comes after the value has been read, so a lone top-level string is printed before it is
    // refused.
    if (key.empty() && name != "dict") error("the top level is not a <dict>");
  }

  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Exits with 0 when all is well, with 2 when the mode or the number of arguments is wrong, and
// with 1 through fail().
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "slices" && argc == 3) {
    slices(argv[2]);
  } else if (mode == "plist" && argc == 3) {
    const std::vector<std::uint8_t> bytes = readFile(argv[2]);
    PlistReader(std::string(bytes.begin(), bytes.end())).run();
  } else if (mode == "truncate" && argc == 4) {
    std::vector<std::uint8_t> bytes = readFile(argv[2]);
    // The smaller of the two lengths, since resize would otherwise lengthen the file with zeros; a
    // larger n leaves it as it was.
    bytes.resize(std::min<std::size_t>(bytes.size(), std::stoul(argv[3])));
    // Opening with trunc empties the file, so its bytes must be in memory by now. The temporary
    // stream is flushed and closed at the end of the statement.
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  } else if (mode == "flip" && argc == 4) {
    std::vector<std::uint8_t> bytes = readFile(argv[2]);
    const std::size_t at = std::stoul(argv[3]);
    if (at >= bytes.size()) fail("no byte " + std::to_string(at));
    // Changes all eight bits, so the byte is sure to differ, and a second flip at the same offset
    // restores the file. The cast is needed because ~ works on an int.
    bytes[at] = static_cast<std::uint8_t>(~bytes[at]);
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  } else {
    std::cerr << "usage: mb2_macho_check slices <binary> | plist <Info.plist> | truncate|flip "
                 "<file> <n>\n";
    return 2;
  }
  return 0;
}
