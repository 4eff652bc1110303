// Audio files as they come from other programs and as they must come out: integer samples
// rounded alike in every container, and streams whose header could not give their length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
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

// Where the chunk `id` of a WAV file starts, or 0.
std::size_t chunkAt(const std::vector<std::uint8_t>& bytes, const std::string& id) {
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    if (std::equal(id.begin(), id.end(), bytes.begin() + static_cast<long>(at))) return at;
    const std::uint32_t length = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                 std::uint32_t{bytes[at + 7]} << 24;
    at += 8 + length + (length & 1u);
  }
  return 0;
}

void setLength(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// sox writes 0x7FFFF000 as the lengths of a WAV it streams, since it cannot go back to fill
// them in; such a stream runs to its end.
TEST(SoxStream, PlaceholderLengthsAreReadToTheEnd) {
  ScratchFolder folder;
  const AudioData audio = testSignal(44100, 2, 5000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7);
  writeAudio(folder.path("in.wav"), audio);
  auto bytes = readBytes(folder.path("in.wav"));
  setLength(bytes, 4, 0x7FFFF000u);
  const std::size_t data = chunkAt(bytes, "data");
  ASSERT_GT(data, 0u);
  setLength(bytes, data + 4, 0x7FFFF000u);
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

// libsndfile skips a bext chunk beyond what it reads; the render says so instead of dropping
// the chunk unnoticed.
TEST(BroadcastChunk, TooLongForLibsndfileIsNamedInAWarning) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"), testSignal(48000, 1, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8),
             std::string(9000, 'h'));
  auto bytes = readBytes(folder.path("in.wav"));
  const std::size_t bext = chunkAt(bytes, "bext");
  ASSERT_GT(bext, 0u);
  const std::uint32_t length = bytes[bext + 4] | bytes[bext + 5] << 8 | bytes[bext + 6] << 16;
  bytes.insert(bytes.begin() + static_cast<long>(bext + 8 + length), 4000, 'h');
  setLength(bytes, bext + 4, length + 4000);
  setLength(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
  writeBytes(folder.path("long.wav"), bytes);
  const RunResult r = runTool({"render", folder.path("long.wav"), folder.path("out.wav"),
                               "--plugin", MB2_TEST_PLUGIN, "-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "marrowbox2: warning: " + folder.path("long.wav") + ": its bext chunk (" +
                       std::to_string(length + 4000) +
                       " bytes) is larger than libsndfile reads; not carried over\n");
  EXPECT_EQ(readAudio(folder.path("out.wav")).frames(), 1000u);
}

}  // namespace
}  // namespace mb2::cli::test
