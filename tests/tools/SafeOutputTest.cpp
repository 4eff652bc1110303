// What a command does to the files around it: each case either leaves every entry of its
// folder exactly as it was (type, mode, owner, inode, links, contents) or writes exactly what
// it says, and nothing else. Devices are mknod copies in the scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "PresetFile.h"
#include "TestFiles.h"
#include "TextPattern.h"

namespace mb2::cli::test {
namespace {

const std::string kPlugin = "--plugin=" MB2_TEST_PLUGIN;

struct Entry {
  struct stat st {};
  std::string link;
  std::vector<std::uint8_t> bytes;
};

std::map<std::string, Entry> snapshot(const ScratchFolder& folder) {
  std::map<std::string, Entry> entries;
  for (const auto& name : folder.entries()) {
    Entry e;
    const std::string path = folder.path(name);
    ::lstat(path.c_str(), &e.st);
    if (S_ISLNK(e.st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      e.link.assign(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    } else if (S_ISREG(e.st.st_mode)) {
      e.bytes = readBytes(path);
    }
    entries[name] = e;
  }
  return entries;
}

// Fixtures: each builds the entries one case meets at its destination.
void privateFile(const ScratchFolder& f) {
  writeBytes(f.path("private.wav"), {'m', 'i', 'n', 'e'});
  ::chmod(f.path("private.wav").c_str(), 0600);
}
void nullDevice(const ScratchFolder& f) {
  ASSERT_EQ(::mknod(f.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
}
void fullDevice(const ScratchFolder& f) {
  ASSERT_EQ(::mknod(f.path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
}
void fifo(const ScratchFolder& f) { ASSERT_EQ(::mkfifo(f.path("fifo").c_str(), 0644), 0); }
void linkToPrivateFile(const ScratchFolder& f) {
  privateFile(f);
  ASSERT_EQ(::symlink("private.wav", f.path("link.wav").c_str()), 0);
}
void hardLinkToPrivateFile(const ScratchFolder& f) {
  privateFile(f);
  ASSERT_EQ(::link(f.path("private.wav").c_str(), f.path("hard.wav").c_str()), 0);
}
void linkToNullDevice(const ScratchFolder& f) {
  nullDevice(f);
  ASSERT_EQ(::symlink("null", f.path("link").c_str()), 0);
}
void othersFile(const ScratchFolder& f) {
  // Another user's file in a folder everyone may write: the folder allows a rename over it,
  // the file itself does not allow writing.
  writeBytes(f.path("out.wav"), {'r', 'o', 'o', 't'});
  ::chmod(f.path("out.wav").c_str(), 0644);
  ::chmod(f.path("in.wav").c_str(), 0644);
  ::chmod(f.path("").c_str(), 0777);
}
void ownFileInAFolderOfOthers(const ScratchFolder& f) {
  // The file is nobody's, the folder is not: no temporary can go beside it.
  writeBytes(f.path("out.wav"), {'n', 'o', 'b', 'o', 'd', 'y'});
  ASSERT_EQ(::chown(f.path("out.wav").c_str(), 65534, 65534), 0);
  ::chmod(f.path("in.wav").c_str(), 0644);
  ::chmod(f.path("").c_str(), 0755);
}
void recordingNamedLikeAPreset(const ScratchFolder& f) {
  writeAudio(f.path("take.fxp"), testSignal(8000, 1, 400, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7));
}
void recording(const ScratchFolder& f) {
  writeAudio(f.path("take.wav"), testSignal(8000, 1, 400, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7));
}
void preset(const ScratchFolder& f) {
  ASSERT_EQ(runTool({"preset", "save", f.path("old.fxp"), kPlugin, "--set", "Top=0.1"}).status, 0);
}
void usersDemoNames(const ScratchFolder& f) {
  recording(f);
  ::rename(f.path("take.wav").c_str(), f.path("drums.wav").c_str());
  writeBytes(f.path("heavy.fxp"), {'m', 'y', ' ', 'p', 'r', 'e', 's', 'e', 't'});
}

// The plug-in seeds its noise from the C library's generator, which the program starts with
// seed 1; in this process, each run gets that start again.
RunResult runFresh(const std::vector<std::string>& args, const std::string& standardInput = {}) {
  std::srand(1);
  return runTool(args, false, standardInput);
}

enum class Becomes { Render, Preset };

struct SafetyCase {
  const char* name;
  void (*prepare)(const ScratchFolder&);
  std::vector<std::string> args;  // "@/" stands for the scratch folder
  int status;
  const char* errPattern;  // stderr must contain a match
  // The entries that get new contents, and what; every other entry stays as it was.
  std::vector<std::pair<std::string, Becomes>> changed;
  const char* fifoReader = nullptr;  // read on a thread meanwhile; must receive the render
  bool renderOnStandardInput = false;
  bool renderOnStandardOutput = false;
  bool asNobody = false;  // run the program as an unprivileged user
};

void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

const SafetyCase kCases[] = {
    // Destinations that are no regular file are written into, never replaced.
    {"DeviceIsWrittenInto", nullDevice, {"render", "@/in.wav", "@/null"}, 0, "", {}},
    {"DeviceThatFailsStaysADevice",
     fullDevice,
     {"render", "@/in.wav", "@/full"},
     1,
     "full: write failed \\(No space left on device\\)",
     {}},
    {"FifoReaderGetsTheRender", fifo, {"render", "@/in.wav", "@/fifo"}, 0, "", {}, "fifo"},
    {"SymlinkToDeviceStays", linkToNullDevice, {"render", "@/in.wav", "@/link"}, 0, "", {}},
    // "-" is a stream, not a file name.
    {"DashIsStandardOutput", nullptr, {"render", "@/in.wav", "-"}, 0, "", {}, nullptr, false, true},
    {"DashIsStandardInput",
     nullptr,
     {"render", "-", "@/out.wav"},
     0,
     "",
     {{"out.wav", Becomes::Render}},
     nullptr,
     true},
    {"DashForBoth", nullptr, {"render", "-", "-"}, 0, "", {}, nullptr, true, true},
    // Regular files: links, mode and permission survive.
    {"SymlinkIsWrittenThrough",
     linkToPrivateFile,
     {"render", "@/in.wav", "@/link.wav"},
     0,
     "",
     {{"private.wav", Becomes::Render}}},
    {"HardLinksStayLinked",
     hardLinkToPrivateFile,
     {"render", "@/in.wav", "@/hard.wav"},
     0,
     "",
     {{"private.wav", Becomes::Render}, {"hard.wav", Becomes::Render}}},
    {"PrivateFileStaysPrivate",
     privateFile,
     {"render", "@/in.wav", "@/private.wav"},
     0,
     "",
     {{"private.wav", Becomes::Render}}},
    {"FileTheUserMayNotWrite",
     othersFile,
     {"render", "@/in.wav", "@/out.wav"},
     1,
     "out.wav: cannot write \\(Permission denied\\)",
     {},
     nullptr,
     false,
     false,
     true},
    {"FileInAFolderTheUserMayNotWrite",
     ownFileInAFolderOfOthers,
     {"render", "@/in.wav", "@/out.wav"},
     0,
     "",
     {{"out.wav", Becomes::Render}},
     nullptr,
     false,
     false,
     true},
    // Presets go only where a preset may go.
    {"PresetOverRecording",
     recordingNamedLikeAPreset,
     {"preset", "save", "@/take.fxp"},
     1,
     "take.fxp: exists and is not a preset; not overwritten",
     {}},
    {"PresetOverRecordingEvenWithForce",
     recordingNamedLikeAPreset,
     {"preset", "save", "@/take.fxp", "-f"},
     1,
     "not a preset",
     {}},
    {"PresetOverPresetNeedsForce",
     preset,
     {"preset", "save", "@/old.fxp"},
     1,
     "old.fxp: exists; not overwritten \\(--force replaces it\\)",
     {}},
    {"PresetOverPresetWithForce",
     preset,
     {"preset", "save", "@/old.fxp", "--force"},
     0,
     "",
     {{"old.fxp", Becomes::Preset}}},
    {"PresetWithAudioExtension",
     recording,
     {"preset", "save", "@/take.wav"},
     2,
     "take.wav: a preset file ends in .fxp \\(program\\) or .fxb \\(bank\\)",
     {}},
    {"DemoLeavesTheUsersFiles", usersDemoNames, {"demo", "@/"}, 1, "/drums.wav", {}},
};

class SafeOutput : public ::testing::TestWithParam<SafetyCase> {
 protected:
  static void SetUpTestSuite() {
    reference_ = new ScratchFolder;
    writeAudio(reference_->path("in.wav"),
               testSignal(44100, 2, 3000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 21));
    ASSERT_EQ(runFresh({"render", reference_->path("in.wav"), reference_->path("out.wav"), kPlugin})
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  static std::vector<std::uint8_t> input() { return readBytes(reference_->path("in.wav")); }
  static std::vector<std::uint8_t> render() { return readBytes(reference_->path("out.wav")); }

  static ScratchFolder* reference_;
};

ScratchFolder* SafeOutput::reference_ = nullptr;

// Reads a FIFO until its writer is done, giving up after a while.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
              bytes_.insert(bytes_.end(), buffer, buffer + n);
            } else if (n == 0 && done_) {
              break;  // the writer has closed its end
            } else if (n == 0) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet
            }
          }
          if (fd >= 0) ::close(fd);
        }) {}
  std::vector<std::uint8_t> finish() {
    done_ = true;
    thread_.join();
    return bytes_;
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::uint8_t> bytes_;
  std::thread thread_;
};

// The real program as user nobody; returns its exit status and stderr.
RunResult runAsNobody(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"marrowbox2"};  // built before fork: the child only execs
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, "", "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      ::execv(MB2_TEST_PROGRAM, const_cast<char* const*>(argv.data()));
    }
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    result.err.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Whether user nobody may run the program on the plug-in: a build tree under a private
// folder (root's home, say) is out of its reach, and then those cases cannot be set up.
bool nobodyCanReachTheBuild() {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool reach = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                       ::access(MB2_TEST_PROGRAM, X_OK) == 0 &&
                       ::access(MB2_TEST_PLUGIN, R_OK) == 0;
    ::_exit(reach ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(SafeOutput, LeavesEveryFileAsItWasOrWritesWhatItSays) {
  const SafetyCase& c = GetParam();
  // Device nodes, other owners and another user take root to set up.
  const bool needsRoot = c.asNobody || c.prepare == nullDevice || c.prepare == fullDevice ||
                         c.prepare == linkToNullDevice;
  if (needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to set up";
  if (c.asNobody && !nobodyCanReachTheBuild())
    GTEST_SKIP() << "user nobody may not run " << MB2_TEST_PROGRAM << " on " << MB2_TEST_PLUGIN;
  ScratchFolder folder;
  writeBytes(folder.path("in.wav"), input());
  if (c.prepare) c.prepare(folder);
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a.compare(0, 2, "@/") == 0) a = folder.path(a.substr(2));
    args.push_back(a);
  }
  args.push_back(kPlugin);
  const auto before = snapshot(folder);

  std::unique_ptr<FifoReader> reader;
  if (c.fifoReader) reader = std::make_unique<FifoReader>(folder.path(c.fifoReader));
  const auto inputBytes = input();
  const std::string standardInput =
      c.renderOnStandardInput ? std::string(inputBytes.begin(), inputBytes.end()) : std::string();
  const RunResult result = c.asNobody ? runAsNobody(args) : runFresh(args, standardInput);

  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(text::containsMatch(result.err, c.errPattern)) << result.err;
  if (reader) {
    EXPECT_EQ(reader->finish(), render()) << "the FIFO's reader gets the render";
  }
  if (c.renderOnStandardOutput) {
    EXPECT_EQ(std::vector<std::uint8_t>(result.out.begin(), result.out.end()), render());
  }
  const auto after = snapshot(folder);
  std::set<std::string> names;
  for (const auto& [name, entry] : after) names.insert(name);
  std::set<std::string> expectedNames;
  for (const auto& [name, entry] : before) expectedNames.insert(name);
  for (const auto& [name, becomes] : c.changed) expectedNames.insert(name);
  EXPECT_EQ(names, expectedNames) << "nothing else appears, no temporary stays";

  for (const auto& [name, was] : before) {
    if (!after.count(name)) continue;
    const Entry& now = after.at(name);
    const auto change = std::find_if(c.changed.begin(), c.changed.end(),
                                     [&](const auto& ch) { return ch.first == name; });
    EXPECT_EQ(now.st.st_mode, was.st.st_mode) << name << ": type and permissions";
    EXPECT_EQ(now.st.st_uid, was.st.st_uid) << name;
    EXPECT_EQ(now.st.st_gid, was.st.st_gid) << name;
    EXPECT_EQ(now.st.st_nlink, was.st.st_nlink) << name << ": hard links";
    EXPECT_EQ(now.st.st_rdev, was.st.st_rdev) << name;
    EXPECT_EQ(now.link, was.link) << name;
    if (change == c.changed.end()) {
      EXPECT_EQ(now.st.st_ino, was.st.st_ino) << name << " was replaced";
      EXPECT_EQ(now.bytes, was.bytes) << name << " was changed";
    }
  }
  for (const auto& [name, becomes] : c.changed) {
    if (!after.count(name)) continue;
    if (becomes == Becomes::Render) {
      EXPECT_EQ(after.at(name).bytes, render()) << name;
    } else {
      EXPECT_NO_THROW(parsePreset(after.at(name).bytes, name)) << name;
      EXPECT_NE(after.at(name).bytes, before.at(name).bytes) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeOutput, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// /dev/stdout and /dev/fd/N name a descriptor the shell opened: the output goes into it as the
// shell set it up, after what an appending descriptor already holds.
TEST_F(SafeOutput, OpenDescriptorIsWrittenIntoAsItWasOpened) {
  ScratchFolder folder;
  writeBytes(folder.path("in.wav"), input());
  writeBytes(folder.path("log"), {'l', 'o', 'g', '\n'});
  const int fd = ::open(folder.path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const RunResult r =
      runFresh({"render", folder.path("in.wav"), "/proc/self/fd/" + std::to_string(fd), kPlugin});
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  auto expected = std::vector<std::uint8_t>{'l', 'o', 'g', '\n'};
  const auto rendered = render();
  expected.insert(expected.end(), rendered.begin(), rendered.end());
  EXPECT_EQ(readBytes(folder.path("log")), expected);
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"in.wav", "log"}));
}

// Every container twice, the second time in another second of the clock: the same input and
// settings give the same bytes. The input's long bext chunk goes before the clock's traces in
// WAV and RF64 headers.
TEST(Reproducible, SameRenderSameBytesInEveryFormat) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"), testSignal(48000, 1, 6000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22),
             std::string(9000, 'h'));
  // Psion's format takes only 8 kHz.
  writeAudio(folder.path("in8k.wav"),
             testSignal(8000, 1, 2000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 23));
  const std::vector<std::string> extensions{"wav", "aiff", "au",   "caf", "flac", "ogg", "opus",
                                            "mp3", "w64",  "rf64", "raw", "paf",  "svx", "nist",
                                            "voc", "sf",   "mat4", "mat", "pvf",  "xi",  "htk",
                                            "sds", "avr",  "wve",  "mpc"};
  auto renderAll = [&](const std::string& tag) {
    for (const auto& ext : extensions) {
      const RunResult r = runFresh({"render", folder.path(ext == "wve" ? "in8k.wav" : "in.wav"),
                                    folder.path(tag + "." + ext), kPlugin, "--quiet"});
      EXPECT_EQ(r.status, 0) << ext << ": " << r.err;
    }
  };
  renderAll("a");
  const std::time_t first = std::time(nullptr);
  while (std::time(nullptr) == first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  renderAll("b");
  for (const auto& ext : extensions) {
    const auto a = readBytes(folder.path("a." + ext));
    EXPECT_FALSE(a.empty()) << ext;
    EXPECT_EQ(a, readBytes(folder.path("b." + ext))) << ext;
  }
}

}  // namespace
}  // namespace mb2::cli::test
