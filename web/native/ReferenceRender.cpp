// Renders raw stereo samples through the plug-in core as a native shell does, for the
// browser tests to compare the WebAssembly build with.
//   marrowbox2_web_reference RATE IN OUT [--changes FILE] [--state FILE]
//                            [--save-state FILE] [--precision 32|64]
//   marrowbox2_web_reference --bench RATE IN
// IN and OUT are interleaved stereo, little-endian float (or double with
// --precision 64). FILE of changes: lines "FRAME ID VALUE", ids 0-9 the parameters
// and 10 the bypass, in ascending frame order. --state loads state bytes first;
// --save-state writes them after the render. The noise is seeded as in a fresh
// process (the C library's rand, unseeded).
// --bench prints the seconds one render of IN (float, in 128-frame blocks, the
// browser's render quantum) takes on the plain path (engine/Reference.*), the
// two-lane fast path and the fast path chosen here, alternating, five times each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "EffectProcessor.h"
#include "FastPath.h"
#include "Reference.h"

namespace {

constexpr std::int32_t kBlockFrames = 512;

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error(path + ": cannot write");
}

template <typename Sample>
std::vector<Sample> render(mb2::EffectProcessor& processor, const std::vector<char>& raw,
                           const std::vector<mb2::ParameterChange>& changes) {
  const std::size_t frames = raw.size() / (2 * sizeof(Sample));
  std::vector<Sample> interleaved(frames * 2);
  std::memcpy(interleaved.data(), raw.data(), interleaved.size() * sizeof(Sample));
  std::vector<Sample> out(frames * 2);
  std::vector<Sample> in[2], result[2];
  for (auto& v : in) v.resize(kBlockFrames);
  for (auto& v : result) v.resize(kBlockFrames);
  std::size_t nextChange = 0;
  for (std::size_t start = 0; start < frames; start += kBlockFrames) {
    const auto count =
        static_cast<std::int32_t>(std::min<std::size_t>(kBlockFrames, frames - start));
    for (std::int32_t n = 0; n < count; ++n)
      for (int c = 0; c < 2; ++c) in[c][n] = interleaved[(start + n) * 2 + c];
    const Sample* inputs[2] = {in[0].data(), in[1].data()};
    Sample* outputs[2] = {result[0].data(), result[1].data()};
    const auto end = static_cast<std::int64_t>(start) + count;
    processor.process(inputs, outputs, count, [&](mb2::ParameterChange& change) {
      if (nextChange >= changes.size() || changes[nextChange].frame >= end) return false;
      change = changes[nextChange++];
      change.frame -= static_cast<std::int32_t>(start);
      return true;
    });
    for (std::int32_t n = 0; n < count; ++n)
      for (int c = 0; c < 2; ++c) out[(start + n) * 2 + c] = result[c][n];
  }
  return out;
}

int bench(double rate, const std::vector<char>& raw) {
  const std::size_t frames = raw.size() / (2 * sizeof(float));
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(frames);
    out[c].resize(frames);
  }
  const auto* samples = reinterpret_cast<const float*>(raw.data());
  for (std::size_t n = 0; n < frames; ++n)
    for (int c = 0; c < 2; ++c) in[c][n] = samples[2 * n + c];
  for (int run = 0; run < 5; ++run) {
    // The plain path, the two-lane path every x86-64 has (SSE2), and the one chosen here.
    for (const char* path : {"plain", "baseline", "chosen"}) {
      const bool plain = std::strcmp(path, "plain") == 0;
      if (std::strcmp(path, "baseline") == 0)
        mb2::fast::forcePath(mb2::fast::InstructionPath::kBaseline);
      else
        mb2::fast::choosePathAutomatically();
      mb2::StereoEngine engine;
      const auto t0 = std::chrono::steady_clock::now();
      for (std::size_t start = 0; start < frames; start += 128) {
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(128, frames - start));
        const float* inputs[2] = {in[0].data() + start, in[1].data() + start};
        float* outputs[2] = {out[0].data() + start, out[1].data() + start};
        if (plain)
          mb2::reference::processFloatBlock(engine, rate, inputs, outputs, count);
        else
          mb2::processFloatBlock(engine, rate, inputs, outputs, count);
      }
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - t0;
      std::printf("%s %.6f\n", path, seconds.count());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--bench")
      return bench(std::strtod(argv[2], nullptr), readFile(argv[3]));
    if (argc < 4) {
      std::cerr << "usage: marrowbox2_web_reference RATE IN OUT [--changes FILE] [--state FILE]"
                   " [--save-state FILE] [--precision 32|64]\n";
      return 2;
    }
    const double rate = std::strtod(argv[1], nullptr);
    std::string changesPath, statePath, saveStatePath;
    int precision = 32;
    for (int i = 4; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "--changes")
        changesPath = argv[i + 1];
      else if (option == "--state")
        statePath = argv[i + 1];
      else if (option == "--save-state")
        saveStatePath = argv[i + 1];
      else if (option == "--precision")
        precision = std::atoi(argv[i + 1]);
      else
        throw std::runtime_error("unknown option " + option);
    }
    std::vector<mb2::ParameterChange> changes;
    if (!changesPath.empty()) {
      std::ifstream in(changesPath);
      mb2::ParameterChange c;
      while (in >> c.frame >> c.id >> c.value) changes.push_back(c);
    }
    mb2::EffectProcessor processor;
    processor.prepare(rate, kBlockFrames);
    if (!statePath.empty()) {
      const std::vector<char> state = readFile(statePath);
      if (!processor.restoreState(state.data(), state.size()))
        throw std::runtime_error(statePath + ": not a state of this plug-in");
    }
    const std::vector<char> raw = readFile(argv[2]);
    if (precision == 64) {
      const std::vector<double> out = render<double>(processor, raw, changes);
      writeFile(argv[3], out.data(), out.size() * sizeof(double));
    } else {
      const std::vector<float> out = render<float>(processor, raw, changes);
      writeFile(argv[3], out.data(), out.size() * sizeof(float));
    }
    if (!saveStatePath.empty()) {
      const mb2::SavedState state = processor.saveState();
      writeFile(saveStatePath, state.bytes.data(), state.size);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "marrowbox2_web_reference: " << e.what() << '\n';
    return 1;
  }
}
