// Helpers shared by the plug-in tests: they reach the built plug-in only through
// the host library, as a host does.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Vst2Effect.h"
#include "Vst2Library.h"
#include "TestSignal.h"

namespace mb2::test {

// The plug-in under test, loaded once per test program.
inline std::shared_ptr<const host::Vst2Library> pluginLibrary() {
  static const auto library = std::make_shared<const host::Vst2Library>(MB2_PLUGIN_PATH);
  return library;
}

// A new effect whose noise generators are seeded from rand() after srand(seed),
// so a reference engine made after the same srand starts in the same state.
inline std::unique_ptr<host::Vst2Effect> newEffect(unsigned seed = 1) {
  auto library = pluginLibrary();
  std::srand(seed);
  return std::make_unique<host::Vst2Effect>(library);
}

// A host text buffer pre-filled with a marker byte, to see how far a request wrote.
struct TextBuffer {
  static constexpr unsigned char kMarker = 0xA5;
  std::array<char, 128> bytes;

  TextBuffer() { bytes.fill(static_cast<char>(kMarker)); }
  char* data() { return bytes.data(); }
  // Bytes up to and including the last one the request changed.
  std::size_t touched() const {
    for (std::size_t i = bytes.size(); i > 0; --i) {
      if (static_cast<unsigned char>(bytes[i - 1]) != kMarker) return i;
    }
    return 0;
  }
  bool untouched() const { return touched() == 0; }
  // The text, if it is terminated within the touched bytes.
  std::string text() const {
    const void* end = std::memchr(bytes.data(), '\0', touched());
    return end != nullptr ? std::string(bytes.data()) : std::string("<unterminated>");
  }
};

// Stereo buffers in both sample formats.
template <typename Sample>
struct StereoBuffer {
  std::vector<Sample> left, right;
  explicit StereoBuffer(int frames = 0)
      : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {}
  std::array<Sample*, 2> pointers() { return {left.data(), right.data()}; }
  std::array<Sample*, 2> pointers(int offset) {
    return {left.data() + offset, right.data() + offset};
  }
};

template <typename Sample>
StereoBuffer<Sample> stereoTestSignal(int frames) {
  StereoBuffer<Sample> buffer(frames);
  const auto l = testSignal(frames, 0);
  const auto r = testSignal(frames, 1);
  for (std::size_t i = 0; i < l.size(); ++i) {
    buffer.left[i] = static_cast<Sample>(l[i]);
    buffer.right[i] = static_cast<Sample>(r[i]);
  }
  return buffer;
}

// Names a parameterised case after its `name` member.
struct CaseName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param.name;
  }
};

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

}  // namespace mb2::test
