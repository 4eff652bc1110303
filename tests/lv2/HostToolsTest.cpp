// The bundle in real LV2 hosts, found through LV2_PATH: lv2ls and lv2info describe
// it from its Turtle files, and lv2apply and lv2file render a float WAV through it
// that equals a StereoEngine's output bit for bit. Each host is a fresh process, so
// the plug-in draws the C library's first two random numbers as seeds, as an
// engine does here after srand(1).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSignal.h"
#include "Engine.h"

namespace mb2::test {
namespace {

namespace fs = std::filesystem;

constexpr char kUri[] = "urn:fenwright:marrowbox2";

// Runs a command with the bundle's folder and the LV2 vocabularies as LV2_PATH and
// returns what it printed.
std::string run(const std::string& command, int* status = nullptr) {
  const std::string line = "LV2_PATH='" MB2_LV2_PATH "' " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

TEST(Lv2Hosts, Lv2lsFindsTheBundle) { EXPECT_NE(run(MB2_LV2LS).find(kUri), std::string::npos); }

struct PortInfo {
  std::map<std::string, std::string> fields;  // "Symbol" -> "top", ...
};

// lv2info's "Port N:" blocks, each field as "Key: value".
std::map<int, PortInfo> parsePorts(const std::string& text) {
  std::map<int, PortInfo> ports;
  std::istringstream in(text);
  std::string line;
  int current = -1;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.rfind("Port ", 0) == 0) {
      current = std::atoi(line.c_str() + 5);
      ports[current];
      continue;
    }
    const auto colon = line.find(':');
    if (current < 0 || colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(" \t", colon + 1);
    ports[current].fields[line.substr(0, colon)] =
        value == std::string::npos ? "" : line.substr(value);
  }
  return ports;
}

TEST(Lv2Hosts, Lv2infoListsTheFourteenPortsFromTheParameterTable) {
  const std::string text = run(std::string(MB2_LV2INFO) + " " + kUri);
  EXPECT_NE(text.find("Name:              Marrowbox2"), std::string::npos) << text;
  // A class the host knows, or it files the plug-in as uncategorised.
  EXPECT_NE(text.find("Class:             Distortion Plugin"), std::string::npos);
  EXPECT_NE(text.find("lv2core#hardRTCapable"), std::string::npos);
  EXPECT_EQ(text.find("Required Features"), std::string::npos);  // none declared
  EXPECT_EQ(text.find("inPlaceBroken"), std::string::npos);

  const auto ports = parsePorts(text);
  ASSERT_EQ(ports.size(), 14u) << text;
  const char* audio[] = {"in_left", "in_right", "out_left", "out_right"};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(ports.at(p).fields.at("Symbol"), audio[p]);
  const char* symbols[] = {"top",     "fizz",   "pick",   "satan", "danger",
                           "crtical", "h_meat", "l_meat", "swing", "bottom"};
  for (int i = 0; i < kNumParameters; ++i) {
    SCOPED_TRACE(symbols[i]);
    const auto& f = ports.at(4 + i).fields;
    EXPECT_EQ(f.at("Symbol"), symbols[i]);
    EXPECT_EQ(f.at("Name"), kParameters[i].name);
    EXPECT_EQ(std::strtof(f.at("Minimum").c_str(), nullptr), kParameters[i].minimum);
    EXPECT_EQ(std::strtof(f.at("Maximum").c_str(), nullptr), kParameters[i].maximum);
    EXPECT_EQ(std::strtof(f.at("Default").c_str(), nullptr), kParameters[i].defaultValue);
  }
}

// A temporary folder for the WAV files, removed afterwards.
class Lv2Render : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("mb2-lv2-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

constexpr int kRate = 48000;
constexpr int kFrames = 10000;

// Controls a user sets, by symbol, as both hosts take them.
struct Control {
  const char* symbol;
  int index;
  float value;
};
constexpr Control kControls[] = {
    {"fizz", kParamB, 0.875f}, {"danger", kParamE, 1.0f}, {"bottom", kParamJ, 0.25f}};

void writeWav(const fs::path& path, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(f, interleaved.data(), kFrames), kFrames);
  sf_close(f);
}

std::vector<float> readWav(const fs::path& path, SF_INFO& info) {
  info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

TEST_P(Lv2Render, FloatWavEqualsTheEngine) {
  const std::string host = GetParam();
  const StereoSignal signal = makeTestSignal(kFrames);
  std::vector<float> in(2 * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    in[2 * n] = static_cast<float>(signal.left[n]);
    in[2 * n + 1] = static_cast<float>(signal.right[n]);
  }
  const fs::path input = folder_ / "in.wav", output = folder_ / "out.wav";
  writeWav(input, in);

  std::string command;
  if (host == "lv2apply") {
    command =
        std::string(MB2_LV2APPLY) + " -i '" + input.string() + "' -o '" + output.string() + "'";
    for (const Control& c : kControls)
      command += std::string(" -c ") + c.symbol + " " + std::to_string(c.value);
  } else {
    command = std::string(MB2_LV2FILE) + " --ignore-clipping -i '" + input.string() + "' -o '" +
              output.string() + "'";
    for (const Control& c : kControls)
      command += std::string(" -p ") + c.symbol + ":" + std::to_string(c.value);
  }
  command += std::string(" ") + kUri;
  int status = 0;
  const std::string said = run(command, &status);
  ASSERT_EQ(status, 0) << command << "\n" << said;

  SF_INFO info;
  const std::vector<float> out = readWav(output, info);
  ASSERT_EQ(info.frames, kFrames) << said;
  ASSERT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, kRate);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);

  std::srand(1);  // the seeds of a fresh process
  StereoEngine engine;
  for (const Control& c : kControls) engine.params.set(c.index, c.value);
  std::vector<float> l(kFrames), r(kFrames), el(kFrames), er(kFrames);
  for (int n = 0; n < kFrames; ++n) {
    l[n] = in[2 * n];
    r[n] = in[2 * n + 1];
  }
  const float* inputs[] = {l.data(), r.data()};
  float* outputs[] = {el.data(), er.data()};
  processFloatBlock(engine, kRate, inputs, outputs, kFrames);
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(std::memcmp(&out[2 * n], &el[n], sizeof(float)), 0) << "left, frame " << n;
    ASSERT_EQ(std::memcmp(&out[2 * n + 1], &er[n], sizeof(float)), 0) << "right, frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2Render, ::testing::Values("lv2apply", "lv2file"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace mb2::test
