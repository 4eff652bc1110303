#include "AudioFile.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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

AudioReader::AudioReader(const std::string& path) : path_(path) {
  if (const std::string problem = fileProblem(path); !problem.empty()) {
    throw ToolError(path + ": " + problem);
  }
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (!file_) {
    throw ToolError(path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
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
    : path_(path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
    ::close(fd);
    throw ToolError(path + ": cannot write " + describeFormat(format) + " (" +
                    sf_strerror(nullptr) + ")");
  }
  // Samples above full scale are clipped when written as integers, not wrapped around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
  if (file_) sf_close(file_);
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
}

}  // namespace mb2::cli
