#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "ToolError.h"

namespace mb2::cli {
namespace {

// Temporary files in progress, for the signal handler: it may only use async-signal-safe
// calls, so the paths live in fixed buffers and the handler just unlinks them.
constexpr int kSlots = 8;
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
    if (!gPendingUsed[i].load()) {
      std::memcpy(gPendingPath[i], path.c_str(), path.size() + 1);
      gPendingUsed[i].store(true);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) gPendingUsed[slot].store(false);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& destination) : destination_(destination) {
  if (destination.empty()) throw UsageError("empty output path");
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw ToolError(destination + ": is a directory");
  }
  const std::string folder = folderOf(destination);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw ToolError(destination + ": folder " + folder + " does not exist");
  }
  installHandlersOnce();
  std::string pattern = folder + "/." + baseName(destination) + ".partial-XXXXXX";
  int error = 0;
  {
    SignalBlock block;
    fd_ = ::mkstemp(pattern.data());
    error = errno;
    if (fd_ >= 0) slot_ = recordPending(pattern);
  }
  if (fd_ < 0) {
    throw ToolError(destination + ": cannot write in " + folder + " (" + std::strerror(error) +
                    ")");
  }
  temporary_ = pattern;
  // mkstemp creates the file readable by its owner only; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  releaseSlot(slot_);
}

int OutputFile::takeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void OutputFile::commit() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    throw ToolError(destination_ + ": cannot replace (" + std::strerror(errno) + ")");
  }
  committed_ = true;
  releaseSlot(slot_);
  slot_ = -1;
}

void writeFileAtomically(const std::string& destination, const std::vector<std::uint8_t>& bytes) {
  OutputFile file(destination);
  const int fd = file.takeDescriptor();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw ToolError(destination + ": write failed (" + std::strerror(error) + ")");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw ToolError(destination + ": write failed (" + std::strerror(errno) + ")");
  }
  file.commit();
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace mb2::cli
