// Audio files as they come from other programs and as they must come out: integer samples
// rounded alike in every container, and streams whose header could not give their length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "AudioFile.h"
#include "TestFiles.h"

namespace mb2::cli::test {
namespace {

struct IntegerCase {
  int container;
  int encoding;
  int bits;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << describeFormat(c.container | c.encoding);
}

class IntegerOutput : public ::testing::TestWithParam<IntegerCase> {};

// Each sample decodes as the nearest step of the encoding, clipped at full scale: no offset
// towards minus infinity in one container and rounding in another.
TEST_P(IntegerOutput, RoundsToTheNearestStepInEveryContainer) {
  const IntegerCase c = GetParam();
  const double step = std::ldexp(1.0, 1 - c.bits);
  const std::vector<double> samples{0.0,         0.3 * step, -0.3 * step, 0.7 * step,
                                    -0.7 * step, 2.4 * step, -2.6 * step, 1.0 / 3.0,
                                    -1.0 / 3.0,  0.999999,   -0.999999,   1.0,
                                    -1.0,        1.5,        -1.5,        0.5 - 0.2 * step};
  ScratchFolder folder;
  for (const bool doubles : {false, true}) {
    SCOPED_TRACE(doubles ? "64-bit samples" : "32-bit samples");
    const std::string path = folder.path(doubles ? "d" : "f");
    std::vector<float> floats(samples.begin(), samples.end());
    {
      AudioWriter writer(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644), path,
                         c.container | c.encoding, 1, 48000);
      if (doubles) {
        writer.write(samples.data(), samples.size());
      } else {
        writer.write(floats.data(), floats.size());
      }
      writer.close();
    }
    const AudioData decoded = readAudio(path);
    ASSERT_EQ(decoded.samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double x = doubles ? samples[i] : static_cast<double>(floats[i]);
      const double expected = std::clamp(std::nearbyint(x / step), -1.0 / step, 1.0 / step - 1.0);
      EXPECT_EQ(decoded.samples[i] / step, expected) << "sample " << i << " = " << x;
    }
  }
}

constexpr int kContainers[] = {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_CAF,
                               SF_FORMAT_W64};
std::vector<IntegerCase> integerCases() {
  std::vector<IntegerCase> cases;
  for (int container : kContainers) {
    cases.push_back({container, SF_FORMAT_PCM_16, 16});
    cases.push_back({container, SF_FORMAT_PCM_24, 24});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Containers, IntegerOutput, ::testing::ValuesIn(integerCases()));

// sox writes 0x7FFFF000 as the lengths of a WAV it streams, since it cannot go back to fill
// them in; such a stream runs to its end.
TEST(SoxStream, PlaceholderLengthsAreReadToTheEnd) {
  ScratchFolder folder;
  const AudioData audio = testSignal(44100, 2, 5000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7);
  writeAudio(folder.path("in.wav"), audio);
  auto bytes = readBytes(folder.path("in.wav"));
  const auto setLength = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(0x7FFFF000u >> (8 * i));
  };
  setLength(4);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t length = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                 std::uint32_t{bytes[at + 7]} << 24;
    if (std::string(bytes.begin() + static_cast<long>(at),
                    bytes.begin() + static_cast<long>(at) + 4) == "data") {
      setLength(at + 4);
      break;
    }
    at += 8 + length + (length & 1u);
  }
  writeBytes(folder.path("stream.wav"), bytes);
  const std::string out = folder.path("out.wav");
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "standard input" : "file");
    const RunResult r = piped ? runTool({"render", "-", out, "--plugin", MB2_TEST_PLUGIN, "-q"},
                                        false, std::string(bytes.begin(), bytes.end()))
                              : runTool({"render", folder.path("stream.wav"), out, "--plugin",
                                         MB2_TEST_PLUGIN, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readAudio(out).frames(), audio.frames());
  }
}

}  // namespace
}  // namespace mb2::cli::test
