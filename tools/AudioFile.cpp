#include "AudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "OutputFile.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

struct Container {
  const char* name;  // for --format
  int code;
  int encoding;  // the one encoding this name stands for (opus, mp3), or 0
  std::vector<const char*> extensions;
  const char* description;
};

// Every container libsndfile writes, but Sound Designer II, which it writes as two files.
const std::vector<Container>& containers() {
  static const std::vector<Container> table{
      {"wav", SF_FORMAT_WAV, 0, {"wav", "wave"}, "WAV"},
      {"wavex", SF_FORMAT_WAVEX, 0, {}, "WAVE extensible"},
      {"aiff", SF_FORMAT_AIFF, 0, {"aiff", "aif", "aifc"}, "AIFF"},
      {"au", SF_FORMAT_AU, 0, {"au", "snd"}, "AU"},
      {"caf", SF_FORMAT_CAF, 0, {"caf"}, "CAF"},
      {"flac", SF_FORMAT_FLAC, 0, {"flac"}, "FLAC"},
      {"ogg", SF_FORMAT_OGG, 0, {"ogg", "oga"}, "Ogg"},
      {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, {"opus"}, "Ogg"},
      {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, {"mp3"}, "MPEG"},
      {"w64", SF_FORMAT_W64, 0, {"w64"}, "Wave64"},
      {"rf64", SF_FORMAT_RF64, 0, {"rf64"}, "RF64"},
      {"raw", SF_FORMAT_RAW, 0, {"raw", "pcm"}, "raw (no header)"},
      {"paf", SF_FORMAT_PAF, 0, {"paf"}, "PARIS"},
      {"svx", SF_FORMAT_SVX, 0, {"svx", "8svx", "iff"}, "IFF/SVX"},
      {"nist", SF_FORMAT_NIST, 0, {"nist", "sph"}, "NIST Sphere"},
      {"voc", SF_FORMAT_VOC, 0, {"voc"}, "VOC"},
      {"ircam", SF_FORMAT_IRCAM, 0, {"sf", "ircam"}, "IRCAM"},
      {"mat4", SF_FORMAT_MAT4, 0, {"mat4"}, "MAT4"},
      {"mat5", SF_FORMAT_MAT5, 0, {"mat", "mat5"}, "MAT5"},
      {"pvf", SF_FORMAT_PVF, 0, {"pvf"}, "PVF"},
      {"xi", SF_FORMAT_XI, 0, {"xi"}, "XI"},
      {"htk", SF_FORMAT_HTK, 0, {"htk"}, "HTK"},
      {"sds", SF_FORMAT_SDS, 0, {"sds"}, "SDS"},
      {"avr", SF_FORMAT_AVR, 0, {"avr"}, "AVR"},
      {"wve", SF_FORMAT_WVE, 0, {"wve"}, "WVE"},
      {"mpc2k", SF_FORMAT_MPC2K, 0, {"mpc"}, "MPC 2000"},
  };
  return table;
}

struct Encoding {
  const char* name;
  int code;
  const char* description;
};

constexpr Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8, "8-bit PCM"},
    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},
    {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"},
    {"float", SF_FORMAT_FLOAT, "32-bit float"},
    {"double", SF_FORMAT_DOUBLE, "64-bit float"},
    {"ulaw", SF_FORMAT_ULAW, "u-law"},
    {"alaw", SF_FORMAT_ALAW, "A-law"},
    {"ima-adpcm", SF_FORMAT_IMA_ADPCM, "IMA ADPCM"},
    {"ms-adpcm", SF_FORMAT_MS_ADPCM, "Microsoft ADPCM"},
    {"gsm610", SF_FORMAT_GSM610, "GSM 6.10"},
    {"alac16", SF_FORMAT_ALAC_16, "16-bit ALAC"},
    {"alac20", SF_FORMAT_ALAC_20, "20-bit ALAC"},
    {"alac24", SF_FORMAT_ALAC_24, "24-bit ALAC"},
    {"alac32", SF_FORMAT_ALAC_32, "32-bit ALAC"},
    {"vorbis", SF_FORMAT_VORBIS, "Vorbis"},
    {"opus", SF_FORMAT_OPUS, "Opus"},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, "MPEG layer III"},
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool validFormat(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

// Whether this libsndfile writes the container at all (MP3 needs a build with LAME).
bool writable(const Container& c) {
  std::vector<int> encodings{SF_FORMAT_PCM_U8, SF_FORMAT_DPCM_8, SF_FORMAT_DPCM_16};
  for (const auto& e : kEncodings) encodings.push_back(e.code);
  if (c.encoding != 0) encodings = {c.encoding};
  for (int encoding : encodings) {
    for (int channels : {1, 2}) {
      for (int rate : {8000, 44100, 48000}) {
        if (validFormat(c.code | encoding, channels, rate)) return true;
      }
    }
  }
  return false;
}

std::string extensionOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext.empty() ? ext : lower(ext.substr(1));
}

const Container* containerNamed(const std::string& name) {
  for (const auto& c : containers()) {
    if (name == c.name && writable(c)) return &c;
  }
  if (name == "aif") return containerNamed("aiff");
  return nullptr;
}

const Container* containerForExtension(const std::string& ext) {
  for (const auto& c : containers()) {
    for (const char* e : c.extensions) {
      if (ext == e && writable(c)) return &c;
    }
  }
  return nullptr;
}

std::string knownExtensions() {
  std::string text;
  for (const auto& c : containers()) {
    if (!writable(c)) continue;
    for (const char* e : c.extensions) text += std::string(text.empty() ? "." : " .") + e;
  }
  return text;
}

std::string formatChoices() {
  std::string text = "containers";
  for (const auto& c : containers()) {
    if (writable(c)) text += std::string(" ") + c.name;
  }
  text += "; encodings";
  for (const auto& e : kEncodings) text += std::string(" ") + e.name;
  return text;
}

bool isLossy(int encoding) {
  return encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS ||
         encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
         encoding == SF_FORMAT_MPEG_LAYER_III;
}

// The encoding closest to the source's that the container holds. Plain PCM of 16 bits and
// more, float and ALAC are kept where they fit; anything coarser (lossy, 8-bit, companded,
// ADPCM) becomes 16-bit, since the plug-in's output has more detail than the source had.
int closestEncoding(int container, int source, int channels, int sampleRate) {
  auto fits = [&](int encoding) { return validFormat(container | encoding, channels, sampleRate); };
  std::vector<int> order;
  switch (source) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      order = {source, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32};
      break;
    case SF_FORMAT_PCM_32:
      order = {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
      break;
    case SF_FORMAT_PCM_24:
      order = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
      break;
    case SF_FORMAT_ALAC_16:
      order = {source, SF_FORMAT_PCM_16};
      break;
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
      order = {source, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
      break;
    case SF_FORMAT_ALAC_32:
      order = {source, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
      break;
    default:
      // Opus stays Opus in an Ogg file. (libsndfile's format check passes MP3 in WAV, which
      // it cannot write.)
      if (isLossy(source) && container == SF_FORMAT_OGG) order = {source};
      break;
  }
  for (int encoding :
       {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_OPUS,
        SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_ULAW,
        SF_FORMAT_ALAW, SF_FORMAT_GSM610, SF_FORMAT_DWVW_16, SF_FORMAT_DPCM_16, SF_FORMAT_DPCM_8})
    order.push_back(encoding);
  for (int encoding : order) {
    if (fits(encoding)) return encoding;
  }
  return source;
}

std::string fileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

// What follows the first of `prefixes` at the start of a line of libsndfile's log (leading
// blanks ignored), or "" when no line has one.
std::string logLine(SNDFILE* file, std::initializer_list<std::string_view> prefixes) {
  std::vector<char> log(16384);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
  for (const char* line = log.data(); *line != '\0';) {
    const char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    const char* next = std::strchr(p, '\n');
    const std::string_view text(p, next ? static_cast<std::size_t>(next - p) : std::strlen(p));
    for (const auto prefix : prefixes) {
      if (text.substr(0, prefix.size()) == prefix) return std::string(text.substr(prefix.size()));
    }
    if (next == nullptr) break;
    line = next + 1;
  }
  return {};
}

// Lengths of sample data in bytes that a stream's writer puts in a header when it cannot go
// back to fill in the real one: sox writes 0x7FFFF000, others all ones. Such data runs to the
// end of the stream.
bool isPlaceholderLength(unsigned long long bytes) {
  return bytes == 0x7FFFF000ull || bytes >= 0xFFFFFF00ull;
}

// libsndfile opens a WAV or AIFF file whose sample data was cut short and quietly reads
// what is there; only its log tells, as "data : 384000 (should be 191978)". Returns the bytes
// the header promised and those present when the file holds fewer, else nothing.
struct CutShort {
  unsigned long long promised = 0;
  unsigned long long present = 0;
};
std::optional<CutShort> sampleDataCutShort(SNDFILE* file) {
  // The first line of the form "<space>(data|SSND) : <digits> (should be <digits>)".
  const auto readNumber = [](const char*& p, unsigned long long& value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      if (value > (~0ull - 9) / 10) return false;  // longer than any real size
      value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    return true;
  };
  const auto skip = [](const char*& p, const char* text) {
    const std::size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
  };
  const std::string line = logLine(file, {"data : ", "SSND : "});
  const char* p = line.c_str();
  unsigned long long promised = 0;
  unsigned long long present = 0;
  if (readNumber(p, promised) && skip(p, " (should be ") && readNumber(p, present) && *p == ')' &&
      promised > present && !isPlaceholderLength(promised))
    return CutShort{promised, present};
  return std::nullopt;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole of standard input, or of a non-regular file, in an unlinked temporary file.
int bufferInput(const std::string& path, std::istream* standardInput) {
  const std::string name = path == "-" ? std::string("standard input") : path;
  if (path != "-") {
    if (const std::string problem = fileProblem(path); !problem.empty()) {
      throw ToolError(path + ": " + problem);
    }
  } else if (standardInput == nullptr) {
    throw UsageError("-: no standard input here");
  }
  const int fd = anonymousTemporaryFile();
  const int source = path == "-" ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (path != "-" && source < 0) {
    const int error = errno;
    ::close(fd);
    throw ToolError(path + ": " + std::strerror(error));
  }
  char buffer[65536];
  bool failed = false;
  while (true) {
    std::size_t got = 0;
    if (source < 0) {
      standardInput->read(buffer, sizeof buffer);
      got = static_cast<std::size_t>(standardInput->gcount());
      failed = standardInput->bad();
    } else {
      const ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      got = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (failed || got == 0) break;
    for (std::size_t done = 0; done < got;) {
      const ssize_t n = ::write(fd, buffer + done, got - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (failed) break;
  }
  if (source >= 0) ::close(source);
  if (failed) {
    ::close(fd);
    throw ToolError(name + ": cannot read (" + std::strerror(errno) + ")");
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// CRC-32 of Ogg pages: polynomial 0x04C11DB7, not reflected, starting from 0.
std::uint32_t oggCrc(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// libsndfile gives each Ogg stream a serial number drawn from the clock. Renumbers the
// streams 1, 2, ... in order of appearance and mends each page's checksum, so that the same
// render gives the same bytes. False when reading or writing the file fails.
bool fixOggSerialNumbers(int fd) {
  std::vector<std::uint32_t> serials;
  std::vector<unsigned char> page(27 + 255 + 255 * 255);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, page.data(), 27, offset);
    if (got == 0) return true;
    if (got != 27) return got > 0;  // a torn last page is libsndfile's business
    if (std::memcmp(page.data(), "OggS", 4) != 0) return true;
    const std::size_t segments = page[26];
    if (::pread(fd, page.data() + 27, segments, offset + 27) != static_cast<ssize_t>(segments))
      return false;
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += page[27 + s];
    const std::size_t size = 27 + segments + body;
    if (::pread(fd, page.data() + 27 + segments, body,
                offset + 27 + static_cast<off_t>(segments)) != static_cast<ssize_t>(body))
      return false;
    std::uint32_t serial = 0;
    for (int i = 0; i < 4; ++i) serial |= static_cast<std::uint32_t>(page[14 + i]) << (8 * i);
    auto known = std::find(serials.begin(), serials.end(), serial);
    if (known == serials.end()) known = serials.insert(serials.end(), serial);
    const auto number = static_cast<std::uint32_t>(known - serials.begin() + 1);
    for (int i = 0; i < 4; ++i) {
      page[14 + i] = static_cast<unsigned char>(number >> (8 * i));
      page[22 + i] = 0;
    }
    const std::uint32_t crc = oggCrc(page.data(), size);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    if (::pwrite(fd, page.data(), size, offset) != static_cast<ssize_t>(size)) return false;
    offset += static_cast<off_t>(size);
  }
}

// The clock in a header: RF64 writes a timestamped PEAK chunk even when asked not to, and
// MAT5 puts the date into its header text. Both are cleared, so the same render gives the
// same bytes. False when reading or writing the file fails.
bool clearTimestamps(int fd, int container) {
  if (container == SF_FORMAT_RF64) {
    // The chunks before the samples: id, 32-bit little-endian size, contents padded to even.
    // A bext chunk before PEAK may be long, so the headers are read one by one.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    for (off_t at = 12; at + 8 <= st.st_size;) {
      unsigned char header[8];
      if (::pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header))
        return false;
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
      if (std::memcmp(header, "data", 4) == 0) break;
      if (std::memcmp(header, "PEAK", 4) == 0 && length >= 8) {
        // version, then the time of writing
        const unsigned char zero[4] = {};
        return ::pwrite(fd, zero, 4, at + 12) == 4;
      }
      at += 8 + static_cast<off_t>(length) + static_cast<off_t>(length & 1u);
    }
    return true;
  }
  unsigned char head[116];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) return false;
  const auto size = static_cast<std::size_t>(got);
  if (container == SF_FORMAT_MAT5 && size >= 116) {
    // "MATLAB 5.0 MAT-file, written by libsndfile-1.2.0, 2026-01-01 00:00:00 UTC": the text
    // ends after the library's name.
    const std::string_view text(reinterpret_cast<const char*>(head), 116);
    const auto library = text.find("libsndfile");
    const auto comma = library == std::string_view::npos ? library : text.find(',', library);
    if (comma != std::string_view::npos) {
      const std::size_t from = comma;
      head[from] = '\0';
      for (std::size_t i = from + 1; i < 116; ++i) head[i] = ' ';
      return ::pwrite(fd, head + from, 116 - from, static_cast<off_t>(from)) ==
             static_cast<ssize_t>(116 - from);
    }
  }
  return true;
}

// The bits of a plain PCM encoding, whose samples go in as rounded integers; 0 for others.
int pcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// libsndfile's own name of a container or encoding code.
std::string libsndfileName(int code, const char* fallback) {
  SF_FORMAT_INFO info{};
  info.format = code;
  return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name ? info.name
                                                                                        : fallback;
}

std::string containerDescription(int container) {
  for (const auto& c : containers()) {
    if (c.code == container) return c.description;
  }
  return libsndfileName(container, "unknown container");
}

std::string encodingDescription(int encoding) {
  for (const auto& e : kEncodings) {
    if (e.code == encoding) return e.description;
  }
  if (encoding == SF_FORMAT_PCM_U8) return "8-bit PCM";
  return libsndfileName(encoding, "unknown encoding");
}

}  // namespace

std::string describeFormat(int format) {
  return containerDescription(format & SF_FORMAT_TYPEMASK) + ", " +
         encodingDescription(format & SF_FORMAT_SUBMASK);
}

int containerForPath(const std::string& path) {
  const Container* c = containerForExtension(extensionOf(path));
  return c ? c->code : 0;
}

std::string formatHelp() {
  std::string text = "Containers (FMT, and the extensions that choose them):\n";
  for (const auto& c : containers()) {
    if (!writable(c)) continue;
    std::string line = std::string("  ") + c.name;
    line.resize(10, ' ');
    for (const char* e : c.extensions) line += std::string(" .") + e;
    if (c.extensions.empty()) line += " (by --format only)";
    text += line + "\n";
  }
  text += "Encodings (FMT's part after ':'; pcm8 is unsigned in WAV):\n ";
  std::size_t width = 1;
  for (const auto& e : kEncodings) {
    const std::size_t length = std::strlen(e.name) + 1;
    if (width + length > 90) {
      text += "\n ";
      width = 1;
    }
    text += std::string(" ") + e.name;
    width += length;
  }
  return text + "\n";
}

std::string extensionForFormat(const std::string& formatOption) {
  const std::string option = lower(formatOption);
  const Container* c = containerNamed(option.substr(0, option.find(':')));
  return c && !c->extensions.empty() ? c->extensions.front() : "";
}

std::string libraryVersions() { return sf_version_string(); }

bool isFloatEncoding(int format) {
  const int encoding = format & SF_FORMAT_SUBMASK;
  return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
}

int chooseOutputFormat(int inputFormat, const std::string& formatOption,
                       const std::string& outputPath, int channels, int sampleRate,
                       std::string* warning) {
  const std::string ext = outputPath == "-" ? "" : extensionOf(outputPath);
  const Container* byExtension = containerForExtension(ext);
  const Container* chosen = nullptr;
  int encoding = 0;
  if (!formatOption.empty()) {
    const std::string option = lower(formatOption);
    const auto colon = option.find(':');
    const std::string encodingName = colon == std::string::npos ? "" : option.substr(colon + 1);
    chosen = containerNamed(option.substr(0, colon));
    for (const auto& e : kEncodings) {
      if (encodingName == e.name) encoding = e.code;
    }
    if (chosen == nullptr || (!encodingName.empty() && encoding == 0)) {
      throw UsageError("--format " + formatOption + ": unsupported format (" + formatChoices() +
                       "; e.g. wav or flac:pcm24)");
    }
    if (byExtension && byExtension->code != chosen->code && warning) {
      *warning = "--format " + formatOption + " writes " + chosen->description + ", but " +
                 outputPath + " ends in ." + ext;
    }
  } else if (byExtension) {
    chosen = byExtension;
  } else if (!ext.empty()) {
    throw UsageError(outputPath + ": unknown extension ." + ext + " (known: " + knownExtensions() +
                     "; or give --format)");
  }
  int container = 0;
  if (chosen) {
    container = chosen->code;
    if (encoding == 0) encoding = chosen->encoding;
  } else {
    // No extension (a device, a FIFO, "-"): the input's container where it can be written,
    // else WAV; standard output is WAV unless --format says otherwise.
    container = inputFormat & SF_FORMAT_TYPEMASK;
    const int source = inputFormat & SF_FORMAT_SUBMASK;
    if (outputPath == "-" ||
        !validFormat(container | closestEncoding(container, source, channels, sampleRate), channels,
                     sampleRate))
      container = SF_FORMAT_WAV;
  }
  // 8-bit WAV (and the like) is unsigned.
  if (encoding == SF_FORMAT_PCM_S8 && !validFormat(container | encoding, channels, sampleRate) &&
      validFormat(container | SF_FORMAT_PCM_U8, channels, sampleRate))
    encoding = SF_FORMAT_PCM_U8;
  const bool encodingAsked = encoding != 0;
  if (encoding == 0)
    encoding = closestEncoding(container, inputFormat & SF_FORMAT_SUBMASK, channels, sampleRate);
  const int format = container | encoding;
  const std::string asked = formatOption.empty() ? outputPath : "--format " + formatOption;
  // libsndfile's format check passes a lossy encoding in any container, and Opus at any rate,
  // and only opening the file fails.
  if (isLossy(encoding)) {
    const int home =
        encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS ? SF_FORMAT_OGG : SF_FORMAT_MPEG;
    if (container != home) {
      throw UsageError(asked + ": libsndfile writes " + encodingDescription(encoding) +
                       " only in " + containerDescription(home) + " files");
    }
  }
  if (encoding == SF_FORMAT_OPUS) {
    constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
    if (std::find(std::begin(kOpusRates), std::end(kOpusRates), sampleRate) == std::end(kOpusRates))
      throw UsageError(asked + ": Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not " +
                       std::to_string(sampleRate) + " (--rate 48000 resamples)");
  }
  if (!validFormat(format, channels, sampleRate)) {
    // Without an encoding asked for, none fits: the container is what cannot be written.
    const std::string what =
        encodingAsked ? describeFormat(format) : containerDescription(container);
    throw UsageError(asked + ": libsndfile cannot write " + what + " at " +
                     std::to_string(sampleRate) + " Hz with " + std::to_string(channels) +
                     " channel(s)");
  }
  return format;
}

AudioReader::AudioReader(const std::string& path, std::istream* standardInput) : path_(path) {
  SF_INFO info{};
  if (path == "-" || !isRegularFile(path)) {
    // Standard input, a FIFO or a device: copied whole into a temporary file first, as many
    // formats are read with seeks.
    // libsndfile closes the descriptor, on failure too.
    file_ = sf_open_fd(bufferInput(path, standardInput), SFM_READ, &info, SF_TRUE);
  } else {
    if (const std::string problem = fileProblem(path); !problem.empty()) {
      throw ToolError(path + ": " + problem);
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (!file_) {
    throw ToolError((path == "-" ? std::string("standard input") : path) +
                    ": not a readable audio file (" + sf_strerror(nullptr) + ")");
  }
  frames_ = info.frames;
  channels_ = info.channels;
  sampleRate_ = info.samplerate;
  format_ = info.format;
  if (sampleRate_ <= 0 || channels_ <= 0) {
    sf_close(file_);
    file_ = nullptr;
    throw ToolError(path + ": damaged audio file (no sample rate or channel count)");
  }
  if (const auto cut = sampleDataCutShort(file_)) {
    sf_close(file_);
    file_ = nullptr;
    // The frames its header gives, at the bytes per frame of those present (a piece of a
    // frame at the end does not count).
    const auto bytesPerFrame =
        frames_ > 0 ? cut->present / static_cast<unsigned long long>(frames_) : 0;
    const std::string promised = bytesPerFrame > 0
                                     ? std::to_string(cut->promised / bytesPerFrame) + " frames"
                                     : std::to_string(cut->promised) + " bytes";
    throw ToolError(path + ": damaged audio file (the sample data ends after " +
                    std::to_string(frames_) + " frames; its header gives " + promised + ")");
  }
}

namespace {
constexpr int kStringCodes[] = {
    SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
    SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};
}  // namespace

Metadata AudioReader::metadata() const {
  Metadata m;
  for (int code : kStringCodes) {
    if (const char* text = sf_get_string(file_, code); text && *text)
      m.strings.emplace_back(code, text);
  }
  // The coding history is as long as the file has it: the fixed record tells its length.
  SF_BROADCAST_INFO head{};
  if (sf_command(file_, SFC_GET_BROADCAST_INFO, &head, sizeof head) == SF_TRUE) {
    const std::size_t size =
        offsetof(SF_BROADCAST_INFO, coding_history) +
        std::max<std::size_t>(head.coding_history_size, sizeof head.coding_history);
    m.broadcast.resize(size);
    if (sf_command(file_, SFC_GET_BROADCAST_INFO, m.broadcast.data(), static_cast<int>(size)) !=
        SF_TRUE)
      m.broadcast.clear();
  } else if (const std::string bext = logLine(file_, {"bext : "}); !bext.empty()) {
    // libsndfile skips a bext chunk beyond its limit ("20602 (should be < 10240)").
    m.warnings.push_back(path_ + ": its bext chunk (" + bext.substr(0, bext.find(' ')) +
                         " bytes) is larger than libsndfile reads; not carried over");
  }
  return m;
}

AudioReader::~AudioReader() {
  if (file_) sf_close(file_);
}

std::size_t AudioReader::checkRead(std::int64_t got, std::size_t wanted) {
  if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
    throw ToolError(path_ + ": damaged audio file (" + sf_strerror(file_) + ")");
  }
  framesRead_ += got;
  // A short read before the length the header promises means the file was cut off; the
  // length is unknown for some streams (SF_COUNT_MAX), which end wherever they end.
  if (static_cast<std::size_t>(got) < wanted && frames_ != SF_COUNT_MAX && framesRead_ < frames_) {
    throw ToolError(path_ + ": damaged audio file (ends after " + std::to_string(framesRead_) +
                    " of " + std::to_string(frames_) + " frames)");
  }
  return static_cast<std::size_t>(got);
}

std::size_t AudioReader::read(float* interleaved, std::size_t frames) {
  return checkRead(sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames)), frames);
}

std::size_t AudioReader::read(double* interleaved, std::size_t frames) {
  return checkRead(sf_readf_double(file_, interleaved, static_cast<sf_count_t>(frames)), frames);
}

AudioWriter::AudioWriter(int fd, const std::string& path, int format, int channels, int sampleRate)
    : path_(path), format_(format), channels_(channels), pcmBits_(pcmBits(format)) {
  // Kept past sf_close, to make the finished file reproducible.
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_OGG || container == SF_FORMAT_RF64 || container == SF_FORMAT_MAT5)
    ownFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  // libsndfile closes the descriptor, on failure too.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
    if (ownFd_ >= 0) ::close(ownFd_);
    throw ToolError(path + ": cannot write " + describeFormat(format) + " (" +
                    sf_strerror(nullptr) + ")");
  }
  // Samples above full scale are clipped when written as integers, not wrapped around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The PEAK chunk carries the time of writing, so two identical renders would differ.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioWriter::~AudioWriter() {
  if (file_) sf_close(file_);
  if (ownFd_ >= 0) ::close(ownFd_);
}

std::string AudioWriter::setMetadata(const Metadata& metadata) {
  // A container without room for a tag or for bext says no, which is no failure here.
  for (const auto& [code, text] : metadata.strings) sf_set_string(file_, code, text.c_str());
  // Only these hold bext; asking any other container marks the file as failed.
  const int container = format_ & SF_FORMAT_TYPEMASK;
  const bool holdsBext =
      container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
  if (holdsBext && !metadata.broadcast.empty()) {
    if (sf_command(file_, SFC_SET_BROADCAST_INFO,
                   const_cast<unsigned char*>(metadata.broadcast.data()),
                   static_cast<int>(metadata.broadcast.size())) != SF_TRUE) {
      return path_ + ": the bext chunk (" + std::to_string(metadata.broadcast.size()) +
             " bytes) is larger than libsndfile writes; not carried over";
    }
  }
  return {};
}

void AudioWriter::checkWrite(std::int64_t written, std::size_t wanted) {
  if (written != static_cast<std::int64_t>(wanted)) {
    throw ToolError(path_ + ": write failed (" + sf_strerror(file_) + ")");
  }
}

template <typename Sample>
void AudioWriter::writeRounded(const Sample* interleaved, std::size_t frames) {
  // libsndfile's clipping conversion floors some containers' samples (WAV, AIFF) and rounds
  // others' (FLAC). Rounded here to the nearest step of the encoding, clipped to its range and
  // handed over as 32-bit integers, which every container takes over without a change.
  const double scale = std::ldexp(1.0, pcmBits_ - 1);
  const double top = scale - 1.0;
  const int shift = 32 - pcmBits_;
  const std::size_t count = frames * static_cast<std::size_t>(channels_);
  rounded_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double step = std::nearbyint(static_cast<double>(interleaved[i]) * scale);
    const double clipped = std::clamp(step, -scale, top);
    rounded_[i] =
        static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(clipped)) << shift);
  }
  checkWrite(sf_writef_int(file_, rounded_.data(), static_cast<sf_count_t>(frames)), frames);
}

void AudioWriter::write(const float* interleaved, std::size_t frames) {
  if (pcmBits_ > 0) return writeRounded(interleaved, frames);
  checkWrite(sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames)), frames);
}

void AudioWriter::write(const double* interleaved, std::size_t frames) {
  if (pcmBits_ > 0) return writeRounded(interleaved, frames);
  checkWrite(sf_writef_double(file_, interleaved, static_cast<sf_count_t>(frames)), frames);
}

void AudioWriter::close() {
  if (!file_) return;
  sf_write_sync(file_);
  const int error = sf_error(file_);
  const int closeResult = sf_close(file_);
  file_ = nullptr;
  if (error != SF_ERR_NO_ERROR || closeResult != 0) {
    throw ToolError(path_ + ": write failed (" + sf_error_number(error ? error : closeResult) +
                    ")");
  }
  if (ownFd_ >= 0) {
    const int container = format_ & SF_FORMAT_TYPEMASK;
    const bool rewritten = container == SF_FORMAT_OGG ? fixOggSerialNumbers(ownFd_)
                                                      : clearTimestamps(ownFd_, container);
    ::close(ownFd_);
    ownFd_ = -1;
    if (!rewritten) throw ToolError(path_ + ": write failed (" + std::strerror(errno) + ")");
  }
}

}  // namespace mb2::cli
