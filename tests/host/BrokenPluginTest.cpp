// Plug-ins that are broken in one way each, in every format the host loads: the host
// classes and marrowbox2 (info and render, run as the real program so that a crash
// shows as one) report the file and what is wrong, and never crash. The well-formed
// sibling of the CLAP and VST 3 fixtures loads and renders, so each failure is the
// fixture's one defect and not the harness.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Plugin.h"

namespace {

namespace fs = std::filesystem;

// Puts every row of kCases through up to two tests. One opens the file in this process with
// openPlugin and reads the PluginError it throws; the other, built only with MB2_TEST_PROGRAM,
// runs info and render in a child process and reads its exit status and standard error. Both get
// the path from fixture and look for the same problem text, so one row sets both expectations. A
// null problem turns them round: the file must load and both commands must exit with 0.
struct BrokenCase {
  const char* name;     // the test's name
  const char* file;     // in MB2_FIXTURE_DIR, or VST 2.4's (.so) in MB2_VST2_FIXTURE_DIR
  const char* problem;  // in the message; null: the control case, which loads
};

// Each text is looked for as a part of the message, so it must match word for word but need not be
// the whole message. The names become test names and so must be unique and made of letters and
// digits.
const BrokenCase kCases[] = {
    // VST 2.4
    {"Vst2NoEntry", "mb2_broken_no_entry.so", "exports neither VSTPluginMain nor main"},
    {"Vst2WrongMagic", "mb2_broken_wrong_magic.so", "the effect has the wrong magic"},
    {"Vst2NullEffect", "mb2_broken_null_effect.so", "the entry returned no effect"},
    // CLAP
    {"ClapSound", "mb2_broken_clap_sound.clap", nullptr},
    {"ClapNullDeinitCreateFails", "mb2_broken_clap_null_deinit_create_fails.clap",
     "cannot create the CLAP plug-in test.marrowbox2.broken"},
    {"ClapOldVersion", "mb2_broken_clap_old_version.clap", "was built for CLAP 0.3, before 1.0"},
    {"ClapNoInit", "mb2_broken_clap_no_init.clap", "its clap_entry has no init"},
    {"ClapInitFails", "mb2_broken_clap_init_fails.clap", "the CLAP entry refused init"},
    {"ClapNoGetFactory", "mb2_broken_clap_no_get_factory.clap",
     "its clap_entry has no get_factory"},
    {"ClapNullFactory", "mb2_broken_clap_null_factory.clap", "it offers no CLAP plug-in factory"},
    {"ClapNoPluginCount", "mb2_broken_clap_no_plugin_count.clap",
     "its plug-in factory has no get_plugin_count"},
    {"ClapNoPlugins", "mb2_broken_clap_no_plugins.clap", "it offers no CLAP plug-in"},
    {"ClapNullDescriptor", "mb2_broken_clap_null_descriptor.clap",
     "its plug-in factory gives no descriptor for plug-in 0"},
    {"ClapNullId", "mb2_broken_clap_null_id.clap", "its plug-in descriptor has no id"},
    {"ClapNullName", "mb2_broken_clap_null_name.clap", "its plug-in descriptor has no name"},
    {"ClapCreateFails", "mb2_broken_clap_create_fails.clap",
     "cannot create the CLAP plug-in test.marrowbox2.broken"},
    {"ClapNoProcess", "mb2_broken_clap_no_process.clap",
     "the CLAP plug-in test.marrowbox2.broken has no process function"},
    {"ClapPluginInitFails", "mb2_broken_clap_plugin_init_fails.clap",
     "the CLAP plug-in test.marrowbox2.broken refused init"},
    {"ClapParamsWithoutInfo", "mb2_broken_clap_params_without_info.clap",
     "extension clap.params has no get_info function"},
    {"ClapPortsWithoutGet", "mb2_broken_clap_ports_without_get.clap",
     "extension clap.audio-ports has no get function"},
    // VST 3
    {"Vst3Sound", "mb2_broken_vst3_sound.vst3", nullptr},
    {"Vst3NoGetFactory", "mb2_broken_vst3_no_get_factory.vst3", "it exports no GetPluginFactory"},
    {"Vst3NullFactory", "mb2_broken_vst3_null_factory.vst3",
     "the factory from GetPluginFactory is null"},
    {"Vst3FactoryNullEntry", "mb2_broken_vst3_factory_null_entry.vst3",
     "the plug-in factory has an empty entry in its table of functions"},
    {"Vst3NoEffectClass", "mb2_broken_vst3_no_effect_class.vst3",
     "the module holds no audio effect"},
    {"Vst3ClassInfoFails", "mb2_broken_vst3_class_info_fails.vst3",
     "the module holds no audio effect"},
    {"Vst3CreateFails", "mb2_broken_vst3_create_fails.vst3",
     "createInstance of the component failed"},
    {"Vst3CreateGivesNull", "mb2_broken_vst3_create_gives_null.vst3",
     "the component from createInstance is null"},
    {"Vst3ComponentNullEntry", "mb2_broken_vst3_component_null_entry.vst3",
     "the component from createInstance has an empty entry in its table of functions"},
    {"Vst3InitializeFails", "mb2_broken_vst3_initialize_fails.vst3",
     "the component's initialize failed"},
    {"Vst3NoProcessor", "mb2_broken_vst3_no_processor.vst3", "the effect is no audio processor"},
    {"Vst3ControllerFails", "mb2_broken_vst3_controller_fails.vst3",
     "createInstance of the controller failed"},
    {"Vst3ControllerInitializeFails", "mb2_broken_vst3_controller_initialize_fails.vst3",
     "the controller's initialize failed"},
    {"Vst3NoOutputBus", "mb2_broken_vst3_no_output_bus.vst3", "the effect has no audio output bus"},
    {"Vst3AbsurdChannels", "mb2_broken_vst3_absurd_channels.vst3",
     "the main audio output bus has 1048576 channels"},
};

std::string fixture(const BrokenCase& c) {
  const std::string file = c.file;
  // The length check keeps size() - 3 from wrapping below zero for a shorter name. A name ending
  // in .so goes to the VST 2.4 folder; .clap and .vst3 go to the other.
  const bool vst2 = file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0;
  return std::string(vst2 ? MB2_VST2_FIXTURE_DIR : MB2_FIXTURE_DIR) + "/" + file;
}

// Empty on purpose: it only ties the tests to one parameter type, so that a single instantiation
// at the end covers them all.
class BrokenPlugin : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPlugin, HostClassesReportTheFileAndTheDefect) {
  const BrokenCase& c = GetParam();
  const std::string path = fixture(c);
  if (c.problem == nullptr) {
    EXPECT_NO_THROW(mb2::host::openPlugin(path));
    return;
  }
  try {
    mb2::host::openPlugin(path);
    // Reached only when nothing was thrown. An exception of another type is not caught below, so
    // GoogleTest reports it as a failure too.
    ADD_FAILURE() << path << " loaded";
  } catch (const mb2::host::PluginError& e) {
    // The path is checked as well as the defect, because a user with many plug-ins needs to know
    // which file is meant.
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
}

#if defined(MB2_TEST_PROGRAM)  // built with the command-line host
// Owns a fresh temporary folder for one test and removes it with its contents, also when an ASSERT
// leaves the test early.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and root_ can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "mb2-broken-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code reports trouble there instead of throwing, since an
    // exception leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  fs::path root_;
};

// A short 16-bit stereo WAV file at 48 kHz with a little signal in it.
void writeWav(const std::string& path) {
  constexpr std::uint32_t kFrames = 1000, kRate = 48000;
  std::vector<unsigned char> bytes;
  // Appends the lowest size bytes of value, lowest byte first, as WAV wants them: put(48000, 4)
  // gives 80 BB 00 00 in hex.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
  tag("RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes less 8 is 36, plus
  // 1000 frames of 4 bytes, so 4036.
  put(36 + kFrames * 4, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(2, 2);
  put(kRate, 4);
  // Bytes per second: 48000 frames of 2 channels with 2 bytes each, 192000.
  put(kRate * 4, 4);
  put(4, 2);
  put(16, 2);
  tag("data");
  put(kFrames * 4, 4);
  // The product wraps at 32 bits and the shift keeps its top 12, so samples lie in 0 to 4095, at
  // most an eighth of full scale, and are the same on every run. For example n = 1 gives 2531.
  for (std::uint32_t n = 0; n < kFrames * 2; ++n) put((n * 2654435761u) >> 20, 2);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a child process reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct ProgramRun {
  bool exited = false;  // false: ended by a signal
  int status = 0;       // exit status or signal
  std::string err;
};

// Runs the program to its end with both outputs sent to files in the folder. Files, unlike pipes,
// cannot fill up and block the child while the parent waits.
ProgramRun runProgram(const std::vector<std::string>& args, const ScratchFolder& folder) {
  const std::string outPath = folder.path("stdout.txt");
  const std::string errPath = folder.path("stderr.txt");
  std::vector<char*> argv;
  std::string program = MB2_TEST_PROGRAM;
  argv.push_back(program.data());
  // execv takes pointers to non-const characters, so the arguments are copied. argv points into
  // these strings, which must stay unchanged until the call.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets its own copy of argv and the paths. If execv returns, it leaves with 127, a
  // status neither kind of case accepts, so a program that cannot start does not pass as a
  // reported defect.
  const pid_t child = ::fork();
  if (child == 0) {
    // O_TRUNC matters because the test runs two commands in one folder: the second must not show
    // messages of the first.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Read only after waitpid, when the child has written all it will write.
  std::ifstream in(errPath);
  ProgramRun run;
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return run;
}

TEST_P(BrokenPlugin, ProgramExitsWithTheMessageAndNoCrash) {
  const BrokenCase& c = GetParam();
  const std::string path = fixture(c);
  ScratchFolder folder;
  writeWav(folder.path("in.wav"));
  const std::string out = folder.path("out.wav");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "--plugin", path},
        std::vector<std::string>{"render", folder.path("in.wav"), out, "--plugin", path}}) {
    const ProgramRun run = runProgram(args, folder);
    SCOPED_TRACE(args.front());
    // A crash shows here as a signal number. ASSERT ends the test at once, so render is not tried
    // after info has crashed.
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
    if (c.problem == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    // Exactly 1 is wanted, not just any failure, so that 127 from a failed start is told apart
    // from a reported error.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << "a render that failed left " << out;
  }
}
#endif

// The lambda puts the row's name in place of an index, so a failing test ends in /ClapNoInit, say,
// and can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(EveryFormat, BrokenPlugin, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BrokenCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
