// Audio files through libsndfile: reading any format it knows, writing WAV, AIFF, FLAC and
// Ogg, and choosing the output format from the input, the destination and --format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace mb2::cli {

// A libsndfile format code (container | encoding) and its description, e.g. "WAV, 32-bit float".
std::string describeFormat(int format);

// The container named by a file's extension (.wav, .flac, .mp3, ...), or 0.
int containerForPath(const std::string& path);

// The format to write: --format ("wav", "flac:pcm24", ...) when given, otherwise the container
// OUT's extension names, otherwise (no extension) the input's, WAV for "-". Without an
// encoding, the input's is kept where the container holds it, else the closest one it holds.
// Throws UsageError for a name or extension it does not know, listing the known ones, or a
// combination libsndfile cannot write. `warning` gets a note when --format and the extension
// disagree.
int chooseOutputFormat(int inputFormat, const std::string& formatOption,
                       const std::string& outputPath, int channels, int sampleRate,
                       std::string* warning = nullptr);

// The containers and encodings --format knows, for the help.
std::string formatHelp();
// The usual extension of the container --format names ("flac:pcm24" -> "flac"), or "".
std::string extensionForFormat(const std::string& formatOption);
// Whether the samples are stored as floating point (and so are not clipped at full scale).
bool isFloatEncoding(int format);
// libsndfile's version, for --version.
std::string libraryVersions();

// What a file says besides its samples: its tags (title, artist, comment, date, ...) by
// libsndfile's SF_STR_* codes, and a broadcast WAV's bext chunk as libsndfile's record.
struct Metadata {
  std::vector<std::pair<int, std::string>> strings;
  std::vector<unsigned char> broadcast;  // libsndfile's record, as long as the coding history
  std::vector<std::string> warnings;     // what the file has that could not be read
};

class AudioReader {
 public:
  // Throws ToolError naming the file when it is missing, unreadable or not audio. "-" reads
  // `standardInput`.
  explicit AudioReader(const std::string& path, std::istream* standardInput = nullptr);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  std::int64_t frames() const noexcept { return frames_; }
  int channels() const noexcept { return channels_; }
  int sampleRate() const noexcept { return sampleRate_; }
  int format() const noexcept { return format_; }
  const std::string& path() const noexcept { return path_; }
  Metadata metadata() const;

  // Reads up to `frames` interleaved frames and returns how many were read (0 at the end).
  // A read error, or a file that ends before the length its header gives, throws ToolError.
  std::size_t read(float* interleaved, std::size_t frames);
  std::size_t read(double* interleaved, std::size_t frames);

 private:
  std::size_t checkRead(std::int64_t got, std::size_t wanted);

  std::string path_;
  sf_private_tag* file_ = nullptr;
  std::int64_t frames_ = 0;
  std::int64_t framesRead_ = 0;
  int channels_ = 0;
  int sampleRate_ = 0;
  int format_ = 0;
};

class AudioWriter {
 public:
  // Writes to an open descriptor, which it takes over; `path` is only used in messages.
  AudioWriter(int fd, const std::string& path, int format, int channels, int sampleRate);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Carries tags and bext over, where the container holds them; before the first write.
  // Returns a warning when the bext record could not go along, else "".
  std::string setMetadata(const Metadata& metadata);
  // Plain PCM gets each sample rounded to the nearest step and clipped at full scale, the
  // same in every container.
  void write(const float* interleaved, std::size_t frames);
  void write(const double* interleaved, std::size_t frames);
  // Finishes the header and closes the file; throws ToolError when that fails.
  void close();

 private:
  void checkWrite(std::int64_t written, std::size_t wanted);
  template <typename Sample>
  void writeRounded(const Sample* interleaved, std::size_t frames);

  std::string path_;
  sf_private_tag* file_ = nullptr;
  int format_ = 0;
  int channels_ = 0;
  int pcmBits_ = 0;           // plain PCM: its bits, written as rounded integers
  std::vector<int> rounded_;  // the block in integers, for plain PCM
  int ownFd_ = -1;
};

}  // namespace mb2::cli
