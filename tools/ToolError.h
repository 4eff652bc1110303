// The one error type of the command-line host: a one-line message for the user and the
// exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace mb2::cli {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,  // a file, a plug-in or a value could not be used
  kExitUsage = 2,    // the command line itself is wrong
};

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int exitStatus = kExitFailure)
      : std::runtime_error(message), status_(exitStatus) {}
  int exitStatus() const noexcept { return status_; }

 private:
  int status_;
};

class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message, kExitUsage) {}
};

}  // namespace mb2::cli
