// What the VST 3 fixture plug-in saw of the host's process calls, read by the tests
// through its exported mb2Vst3ProbeRecord().
#pragma once

#include <cstdint>

namespace mb2::test {

struct Vst3ProbeBlock {
  std::int32_t numSamples = 0;
  bool hasContext = false;
  std::uint32_t state = 0;  // ProcessContext::state
  double sampleRate = 0.0;
  std::int64_t projectTimeSamples = 0;
  std::int64_t continuousTimeSamples = 0;
  double tempo = 0.0;
  std::int32_t timeSigNumerator = 0;
  std::int32_t timeSigDenominator = 0;
  bool hasInputChanges = false;
  // -1: the pointer was null; otherwise the count the list gave.
  std::int32_t outputChanges = -1;
  std::int32_t inputEvents = -1;
  bool hasOutputEvents = false;
};

struct Vst3ProbeRecord {
  static constexpr int kMaxBlocks = 16;
  int blocks = 0;  // calls seen; the first kMaxBlocks are kept
  Vst3ProbeBlock block[kMaxBlocks];
};

using Vst3ProbeRecordProc = Vst3ProbeRecord* (*)();

}  // namespace mb2::test
