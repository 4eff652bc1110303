// What the probe plug-in asks its host, by the index under which it reports the answer
// as a parameter value; shared by the probe and the test that reads it.
#pragma once

namespace mb2::test {

enum Answer : int {
  kRateDuringEntry,
  kLevelOutsideProcess,
  kLevelInProcess,
  kRateInProcess,
  kBlockInProcess,
  kTimePositionInProcess,
  kTimeRateInProcess,
  kCanDoTimeInfo,
  kCanDoUnknown,
  kProductStringMatches,
  kVersion,
  kNumAnswers
};

}  // namespace mb2::test
