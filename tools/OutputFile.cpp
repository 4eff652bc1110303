#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ToolError.h"

namespace mb2::cli {
namespace {

// Temporary files in progress, for the signal handler: it may only use async-signal-safe
// calls, so the paths live in fixed buffers and the handler just unlinks them.
constexpr int kSlots = 64;  // one per parallel job, and a few over
constexpr std::size_t kPathCapacity = 4096;
char gPendingPath[kSlots][kPathCapacity];
std::atomic<bool> gPendingUsed[kSlots];
// Interruptions, and the faults a plug-in's own code may cause: a crash must not leave a
// half file either. Each is redelivered with its default action once the files are gone.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void removePendingAndReraise(int signalNumber) {
  for (int i = 0; i < kSlots; ++i) {
    if (gPendingUsed[i].load()) ::unlink(gPendingPath[i]);
  }
  // SA_RESETHAND has restored the default action; it takes effect once this handler returns.
  std::raise(signalNumber);
}

void installHandler(int signalNumber) {
  struct sigaction previous {};
  sigaction(signalNumber, nullptr, &previous);
  // Only where nobody else has a say: an ignored signal stays ignored, and a handler of the
  // runtime (a sanitizer's, say) is kept.
  if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = removePendingAndReraise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void installHandlersOnce() {
  static const bool installed = [] {
    for (int s : kInterruptSignals) installHandler(s);
    for (int s : kFaultSignals) installHandler(s);
    return true;
  }();
  (void)installed;
}

// Blocks the interruptions while a temporary file is created and recorded, so that none can
// fall between the two and leave a file the handler does not know about.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kInterruptSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

int recordPending(const std::string& path) {
  if (path.size() >= kPathCapacity) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (gPendingUsed[i].compare_exchange_strong(expected, true)) {
      std::memcpy(gPendingPath[i], path.c_str(), path.size() + 1);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) gPendingUsed[slot].store(false);
}

std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The process's umask, read without changing it: the umask(0) round trip would let a file
// created meanwhile by another job get the wrong permissions.
mode_t processUmask() {
  static const mode_t mask = [] {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      unsigned value = 0;
      while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          std::fclose(status);
          return static_cast<mode_t>(value);
        }
      }
      std::fclose(status);
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

// N when `resolved` is /proc/<this process>/fd/N, else -1.
int ownDescriptorNamedBy(const std::string& resolved) {
  const std::string prefix = "/proc/" + std::to_string(::getpid()) + "/fd/";
  if (resolved.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string number = resolved.substr(prefix.size());
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(number);
}

// Follows the symlinks at `path` to the file they end at (which may not exist yet). Reports
// whether the way leads through /proc, whose links (/dev/stdout, /dev/fd/N) stand for open
// files that must be written into, not renamed over.
std::string followLinks(const std::string& path, bool& throughProc) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    char folder[PATH_MAX];
    if (::realpath(folderOf(current).c_str(), folder) == nullptr) return current;
    const std::string resolved = (std::filesystem::path(folder) / baseName(current)).string();
    if (resolved.compare(0, 6, "/proc/") == 0) throughProc = true;
    if (ownDescriptorNamedBy(resolved) >= 0) return resolved;  // stands for an open file
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(resolved.c_str(), target, sizeof target - 1);
    if (n <= 0) return resolved;
    const std::string link(target, static_cast<std::size_t>(n));
    // An absolute target replaces the folder.
    current = (std::filesystem::path(folderOf(resolved)) / link).string();
  }
  throw ToolError(path + ": too many levels of symbolic links");
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int anonymousTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  for (const std::string& folder : {std::string(dir && *dir ? dir : "/tmp"), std::string("/tmp")}) {
    std::string pattern = folder + "/marrowbox2-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(pattern.c_str());
      return fd;
    }
  }
  throw ToolError(std::string("cannot create a temporary file (") + std::strerror(errno) + ")");
}

OutputFile::OutputFile(const std::string& destination, std::ostream* standardOutput)
    : destination_(destination) {
  if (destination.empty()) throw UsageError("empty output path");
  if (destination == "-") {
    if (standardOutput == nullptr) throw UsageError("-: no standard output here");
    mode_ = Mode::StandardOutput;
    standardOutput_ = standardOutput;
    fd_ = anonymousTemporaryFile();
    return;
  }
  struct stat st {};
  const bool exists = ::stat(destination.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw ToolError(destination + ": is a directory");
  bool throughProc = false;
  target_ = followLinks(destination, throughProc);
  if (const int fd = ownDescriptorNamedBy(target_); exists && fd >= 0) {
    // /dev/stdout, /dev/fd/N: the descriptor itself, as the shell set it up (appending after
    // ">>", truncated already after ">").
    mode_ = Mode::WriteInto;
    destinationFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (destinationFd_ < 0) throw ToolError(destination + ": " + std::strerror(errno));
    fd_ = anonymousTemporaryFile();
    return;
  }
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || throughProc)) {
    // Opened now: a refusal comes before the work, and a FIFO waits here for its reader.
    mode_ = Mode::WriteInto;
    truncate_ = S_ISREG(st.st_mode);
    destinationFd_ = ::open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (destinationFd_ < 0) {
      throw ToolError(destination + ": cannot write (" + std::strerror(errno) + ")");
    }
    fd_ = anonymousTemporaryFile();
    return;
  }
  if (exists) {
    // The user must be allowed to write the file itself, not only its folder (as root, a
    // read-only file system or an immutable file still says no). Opening without O_TRUNC
    // changes nothing.
    const int probe = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) throw ToolError(destination + ": cannot write (" + std::strerror(errno) + ")");
    ::close(probe);
  }
  const std::string folder = folderOf(target_);
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    throw ToolError(destination + ": folder " + folder + " does not exist");
  }
  installHandlersOnce();
  // Of a fixed length, so that any name the folder takes leaves room for it.
  std::string pattern = (std::filesystem::path(folder) / ".marrowbox2-XXXXXX").string();
  int error = 0;
  {
    SignalBlock block;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    error = errno;
    if (fd_ >= 0) slot_ = recordPending(pattern);
  }
  if (fd_ < 0 && exists && error == EACCES) {
    // The user may write the file but not its folder: written into, as the file allows.
    mode_ = Mode::WriteInto;
    truncate_ = true;
    destinationFd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (destinationFd_ < 0) {
      throw ToolError(destination + ": cannot write (" + std::strerror(errno) + ")");
    }
    fd_ = anonymousTemporaryFile();
    return;
  }
  if (fd_ < 0) {
    throw ToolError(destination + ": cannot write in " + folder + " (" + std::strerror(error) +
                    ")");
  }
  temporary_ = pattern;
  if (exists) {
    // The owner first: changing it clears set-id bits, which the mode then restores.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0)
      (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(fd_, st.st_mode & 07777);
  } else {
    // mkstemp creates the file readable by its owner only; give it the usual permissions.
    ::fchmod(fd_, 0666 & ~processUmask());
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (destinationFd_ >= 0) ::close(destinationFd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  releaseSlot(slot_);
}

int OutputFile::takeDescriptor() {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw ToolError(destination_ + ": " + std::strerror(errno));
  return fd;
}

void OutputFile::copyInto(int target, const std::string& what) {
  char buffer[65536];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw ToolError(what + ": cannot read the temporary file (" + std::strerror(errno) + ")");
    if (n == 0) return;
    offset += n;
    if (target >= 0) {
      if (!writeAll(target, buffer, static_cast<std::size_t>(n))) {
        throw ToolError(what + ": write failed (" + std::strerror(errno) + ")");
      }
    } else {
      standardOutput_->write(buffer, n);
      if (!*standardOutput_) throw ToolError("cannot write to standard output");
    }
  }
}

void OutputFile::commit() {
  switch (mode_) {
    case Mode::StandardOutput:
      copyInto(-1, destination_);
      standardOutput_->flush();
      if (!*standardOutput_) throw ToolError("cannot write to standard output");
      break;
    case Mode::WriteInto:
      if (truncate_ && ::ftruncate(destinationFd_, 0) != 0) {
        throw ToolError(destination_ + ": cannot write (" + std::strerror(errno) + ")");
      }
      copyInto(destinationFd_, destination_);
      if (::close(destinationFd_) != 0) {
        destinationFd_ = -1;
        throw ToolError(destination_ + ": write failed (" + std::strerror(errno) + ")");
      }
      destinationFd_ = -1;
      break;
    case Mode::Replace:
      if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
      }
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw ToolError(destination_ + ": cannot replace (" + std::strerror(errno) + ")");
      }
      releaseSlot(slot_);
      slot_ = -1;
      break;
  }
  committed_ = true;
}

void writeFileAtomically(const std::string& destination, const std::vector<std::uint8_t>& bytes) {
  OutputFile file(destination);
  const int fd = file.takeDescriptor();
  if (!writeAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
    const int error = errno;
    ::close(fd);
    throw ToolError(destination + ": write failed (" + std::strerror(error) + ")");
  }
  if (::close(fd) != 0) {
    throw ToolError(destination + ": write failed (" + std::strerror(errno) + ")");
  }
  file.commit();
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void createFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw ToolError(folder + ": not a folder");
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ToolError(folder + ": cannot create the folder (" + error.message() + ")");
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace mb2::cli
