/*
 * Supplies the command-line tests with a scratch folder, repeatable audio, whole-file access and a
 * way to run the tool inside the test process. A test usually fills the folder with a generated
 * signal or raw bytes, runs the tool on paths in it, then compares bytes or decoded samples. Audio
 * goes through libsndfile as interleaved doubles, while the byte helpers bypass it so that headers
 * can be compared too. Failures to open or write audio throw.
 */
#include "TestFiles.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "CommandLine.h"

namespace mb2::cli::test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mb2-tools-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer itself, so the folder's real name is known only
  // after this call. The folder starts with mode 0700.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::set<std::string> ScratchFolder::entries() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void writeAudio(const std::string& path, const AudioData& audio, const std::string& codingHistory) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = audio.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  // Without clipping, samples beyond full scale, which testSignal makes on purpose, could wrap
  // around in integer formats.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (!codingHistory.empty()) {
    // The struct declares a fixed-size history as its last member; sizing the buffer by hand lets
    // a longer text, such as 9000 characters, follow the fixed fields.
    std::vector<char> record(offsetof(SF_BROADCAST_INFO, coding_history) + codingHistory.size());
    auto* bext = reinterpret_cast<SF_BROADCAST_INFO*>(record.data());
    std::strcpy(bext->description, "a take");
    bext->coding_history_size = static_cast<std::uint32_t>(codingHistory.size());
    std::memcpy(bext->coding_history, codingHistory.data(), codingHistory.size());
    // The chunk has to be set before any samples are written, because it goes into the header
    // ahead of them.
    if (sf_command(file, SFC_SET_BROADCAST_INFO, record.data(), static_cast<int>(record.size())) !=
        SF_TRUE) {
      sf_close(file);
      throw std::runtime_error("cannot write the bext chunk of " + path);
    }
  }
  const sf_count_t written =
      sf_writef_double(file, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
  sf_close(file);
  if (written != static_cast<sf_count_t>(audio.frames()))
    throw std::runtime_error("cannot write " + path);
}

std::string codingHistory(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  std::vector<char> record(offsetof(SF_BROADCAST_INFO, coding_history) + 16384);
  std::string history;
  if (sf_command(file, SFC_GET_BROADCAST_INFO, record.data(), static_cast<int>(record.size())) ==
      SF_TRUE) {
    const auto* bext = reinterpret_cast<const SF_BROADCAST_INFO*>(record.data());
    // The size field is capped at the room reserved above. A file without the chunk gives an empty
    // string.
    history.assign(bext->coding_history, std::min<std::size_t>(bext->coding_history_size, 16384));
  }
  sf_close(file);
  return history;
}

AudioData readAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  AudioData audio;
  audio.sampleRate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_double(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

AudioData testSignal(int sampleRate, int channels, std::size_t frames, int format,
                     std::uint32_t seed) {
  AudioData audio{sampleRate, channels, format, {}};
  audio.samples.resize(frames * static_cast<std::size_t>(channels));
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state map to -1 up to just below 1. Seed 7 first gives state
    // 1025555898, shifted 4006077, so noise is about -0.522.
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const std::size_t frame = i / static_cast<std::size_t>(channels);
    // Quiet, loud, silent and over full scale in turn, so the guard, the clipper and the
    // saturation all take part.
    double level = frame % 1000 < 250   ? 0.01
                   : frame % 1000 < 600 ? 0.9
                   : frame % 1000 < 700 ? 0.0
                                        : 0.3;
    // Overrides the level at frames 0, 997, 1994 and so on: with seed 7 the first sample is about
    // -1.57. Rounding to float lets a float file hold samples exactly.
    if (frame % 997 == 0) level = 3.0;
    audio.samples[i] = static_cast<double>(static_cast<float>(level * noise));
  }
  return audio;
}

RunResult runTool(const std::vector<std::string>& args, bool errIsTerminal,
                  const std::string& standardInput) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(standardInput);
  Console console{out, err, errIsTerminal, MB2_TEST_PROGRAM, &in};
  RunResult result;
  result.status = runCommandLine(args, console);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just like an empty file.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mb2::cli::test
