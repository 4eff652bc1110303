#include "AudioFile.h"

#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "OutputFile.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

struct NamedCode {
  const char* name;
  int code;
  const char* description;
};

constexpr NamedCode kContainers[] = {
    {"wav", SF_FORMAT_WAV, "WAV"},
    {"aiff", SF_FORMAT_AIFF, "AIFF"},
    {"flac", SF_FORMAT_FLAC, "FLAC"},
    {"ogg", SF_FORMAT_OGG, "Ogg"},
};

constexpr NamedCode kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},
    {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"},
    {"float", SF_FORMAT_FLOAT, "32-bit float"},
    {"double", SF_FORMAT_DOUBLE, "64-bit float"},
    {"vorbis", SF_FORMAT_VORBIS, "Vorbis"},
    {"opus", SF_FORMAT_OPUS, "Opus"},
    {"pcm8", SF_FORMAT_PCM_S8, "8-bit PCM"},
};

// Encoding a container gets when the input's cannot be kept: lossless where possible, and
// float where the container holds it, so nothing the plug-in writes above full scale is cut.
int defaultEncoding(int container) {
  switch (container) {
    case SF_FORMAT_FLAC:
      return SF_FORMAT_PCM_24;
    case SF_FORMAT_OGG:
      return SF_FORMAT_VORBIS;
    default:
      return SF_FORMAT_FLOAT;
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string formatChoices() {
  std::string text = "containers";
  for (const auto& c : kContainers) text += std::string(" ") + c.name;
  text += ", encodings";
  for (const auto& e : kEncodings) text += std::string(" ") + e.name;
  return text;
}

bool validFormat(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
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

// libsndfile opens a WAV or AIFF file whose sample data was cut short and quietly reads
// what is there; only its log tells, as "data : 384000 (should be 191978)". A stream whose
// writer could not go back to fill in the length leaves a placeholder, which is not damage.
bool sampleDataCutShort(SNDFILE* file) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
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
  for (const char* line = log; *line != '\0';) {
    const char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    unsigned long long promised = 0;
    unsigned long long present = 0;
    if ((skip(p, "data : ") || skip(p, "SSND : ")) && readNumber(p, promised) &&
        skip(p, " (should be ") && readNumber(p, present) && *p == ')')
      return promised > present && promised < 0xFFFFFF00ull;
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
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
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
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
    if (::pread(fd, page.data() + 27 + segments, body, offset + 27 + static_cast<off_t>(segments)) !=
        static_cast<ssize_t>(body))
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

}  // namespace

std::string describeFormat(int format) {
  std::string text;
  const int container = format & SF_FORMAT_TYPEMASK;
  const int encoding = format & SF_FORMAT_SUBMASK;
  SF_FORMAT_INFO info{};
  info.format = container;
  text = sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.name
             ? info.name
             : "unknown container";
  for (const auto& c : kContainers) {
    if (c.code == container) text = c.description;
  }
  std::string encodingName = "unknown encoding";
  for (const auto& e : kEncodings) {
    if (e.code == encoding) encodingName = e.description;
  }
  return text + ", " + encodingName;
}

int containerForPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  const std::string ext = lower(path.substr(dot + 1));
  if (ext == "wav" || ext == "wave") return SF_FORMAT_WAV;
  if (ext == "aif" || ext == "aiff" || ext == "aifc") return SF_FORMAT_AIFF;
  if (ext == "flac") return SF_FORMAT_FLAC;
  if (ext == "ogg" || ext == "oga" || ext == "opus") return SF_FORMAT_OGG;
  return 0;
}

int chooseOutputFormat(int inputFormat, const std::string& formatOption,
                       const std::string& outputPath, int channels, int sampleRate) {
  int container = 0;
  int encoding = 0;
  if (!formatOption.empty()) {
    const std::string option = lower(formatOption);
    const auto colon = option.find(':');
    const std::string containerName = option.substr(0, colon);
    const std::string encodingName = colon == std::string::npos ? "" : option.substr(colon + 1);
    for (const auto& c : kContainers) {
      if (containerName == c.name || (containerName == "aif" && c.code == SF_FORMAT_AIFF)) {
        container = c.code;
      }
    }
    for (const auto& e : kEncodings) {
      if (encodingName == e.name) encoding = e.code;
    }
    if (container == 0 || (!encodingName.empty() && encoding == 0)) {
      throw UsageError("--format " + formatOption + ": unsupported format (" + formatChoices() +
                       ", e.g. wav or flac:pcm24)");
    }
  }
  if (container == 0) container = containerForPath(outputPath);
  if (container == 0 && outputPath == "-") container = SF_FORMAT_WAV;
  if (container == 0) container = inputFormat & SF_FORMAT_TYPEMASK;
  if (encoding == 0) {
    encoding = inputFormat & SF_FORMAT_SUBMASK;
    if (!validFormat(container | encoding, channels, sampleRate)) {
      encoding = defaultEncoding(container);
    }
  }
  const int format = container | encoding;
  if (!validFormat(format, channels, sampleRate)) {
    throw UsageError((formatOption.empty() ? outputPath : "--format " + formatOption) +
                     ": libsndfile cannot write " + describeFormat(format) + " at " +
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
    throw ToolError((path == "-" ? std::string("standard input") : path) + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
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
  if (sampleDataCutShort(file_)) {
    sf_close(file_);
    file_ = nullptr;
    throw ToolError(
        path + ": damaged audio file (the sample data ends before the length its header gives)");
  }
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
    : path_(path), format_(format) {
  // Kept past sf_close, to make the finished file reproducible.
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) ownFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  // libsndfile closes the descriptor, on failure too.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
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

void AudioWriter::checkWrite(std::int64_t written, std::size_t wanted) {
  if (written != static_cast<std::int64_t>(wanted)) {
    throw ToolError(path_ + ": write failed (" + sf_strerror(file_) + ")");
  }
}

void AudioWriter::write(const float* interleaved, std::size_t frames) {
  checkWrite(sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames)), frames);
}

void AudioWriter::write(const double* interleaved, std::size_t frames) {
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
    const bool rewritten = fixOggSerialNumbers(ownFd_);
    ::close(ownFd_);
    ownFd_ = -1;
    if (!rewritten) throw ToolError(path_ + ": write failed (" + std::strerror(errno) + ")");
  }
}

}  // namespace mb2::cli
