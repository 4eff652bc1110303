// A file written under a temporary name beside its destination and renamed over it only once
// it is complete, so a failed or interrupted run leaves no half file and loses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mb2::cli {

class OutputFile {
 public:
  // Creates the temporary file. Throws ToolError naming `destination` when its folder is
  // missing or not writable, or when it is a folder itself.
  explicit OutputFile(const std::string& destination);
  // Removes the temporary file unless commit() ran.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open descriptor of the temporary file. The caller takes it over (and closes it).
  int takeDescriptor();
  const std::string& destination() const noexcept { return destination_; }

  // Moves the finished temporary file to the destination.
  void commit();

 private:
  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

// Writes `bytes` to `destination` through an OutputFile.
void writeFileAtomically(const std::string& destination, const std::vector<std::uint8_t>& bytes);

// Whether two paths name the same file (following links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace mb2::cli
