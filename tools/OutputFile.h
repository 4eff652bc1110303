// Where a command's output goes, written so that a failed or interrupted run loses nothing.
//
// A regular file (new, or existing with no other hard link) is written under a temporary
// name beside it and renamed over it once complete; an existing file keeps its mode and,
// where allowed, its owner. A symlink is followed, so its target gets the new contents and
// the link stays. Anything else (a device, a FIFO, a file with other hard links, a file
// reached through /proc, and "-", the standard output) is written into: the output is first
// completed in an unlinked temporary file, which also gives formats that need to seek back
// their header a seekable place, and only then copied to the destination.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mb2::cli {

class OutputFile {
 public:
  // Checks the destination and creates the temporary file. Throws ToolError naming
  // `destination` when its folder is missing or not writable, when it is a folder, or when an
  // existing file may not be written. "-" writes to `standardOutput`.
  explicit OutputFile(const std::string& destination, std::ostream* standardOutput = nullptr);
  // Removes the temporary file unless commit() ran.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A new descriptor of the temporary file (seekable); the caller owns and closes it.
  int takeDescriptor();
  // The temporary file's own descriptor, for a last look at the bytes before commit().
  int descriptor() const noexcept { return fd_; }
  const std::string& destination() const noexcept { return destination_; }
  bool isStandardOutput() const noexcept { return standardOutput_ != nullptr; }

  // Puts the finished temporary file in place of, or into, the destination.
  void commit();

 private:
  enum class Mode { Replace, WriteInto, StandardOutput };
  void copyInto(int target, const std::string& what);

  std::string destination_;
  std::string target_;  // the path renamed over (links followed); Replace only
  std::string temporary_;
  std::ostream* standardOutput_ = nullptr;
  Mode mode_ = Mode::Replace;
  int fd_ = -1;
  int destinationFd_ = -1;  // WriteInto: opened up front, so a refusal comes before the work
  bool truncate_ = false;   // WriteInto a regular file
  int slot_ = -1;
  bool committed_ = false;
};

// An unlinked temporary file in $TMPDIR (else /tmp), open for reading and writing.
int anonymousTemporaryFile();

// Writes `bytes` to `destination` through an OutputFile.
void writeFileAtomically(const std::string& destination, const std::vector<std::uint8_t>& bytes);

// Whether two paths name the same file (following links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

// Whether `path` names an existing file of any kind (a dangling symlink counts).
bool pathExists(const std::string& path);

// Makes the folder outputs go into, with its parents, when it is missing (demo DIR, render
// -o DIR). Throws ToolError when it cannot, or when `folder` is something else.
void createFolder(const std::string& folder);

}  // namespace mb2::cli
