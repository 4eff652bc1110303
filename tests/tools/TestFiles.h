// Shared helpers of the marrowbox2 tests: a scratch folder, audio files, and the command
// line run in-process with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace mb2::cli::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  // Every entry in the folder, hidden ones included.
  std::set<std::string> entries() const;

 private:
  std::filesystem::path root_;
};

struct AudioData {
  int sampleRate = 0;
  int channels = 0;
  int format = 0;
  std::vector<double> samples;  // interleaved
  std::size_t frames() const {
    return channels ? samples.size() / static_cast<std::size_t>(channels) : 0;
  }
};

// `format` is a libsndfile code, e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT. A coding history puts
// a bext chunk holding it into a WAV or RF64 file.
void writeAudio(const std::string& path, const AudioData& audio,
                const std::string& codingHistory = {});
// The coding history of a file's bext chunk, or "" when it has none.
std::string codingHistory(const std::string& path);
AudioData readAudio(const std::string& path);

// Deterministic test material: noise of varied level with a stretch of exact silence and a
// few samples far above full scale.
AudioData testSignal(int sampleRate, int channels, std::size_t frames, int format,
                     std::uint32_t seed);

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs marrowbox2 with these arguments in this process; `standardInput` is what "-" reads.
RunResult runTool(const std::vector<std::string>& args, bool errIsTerminal = false,
                  const std::string& standardInput = {});

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace mb2::cli::test
