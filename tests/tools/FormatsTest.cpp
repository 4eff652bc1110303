// Every command that touches settings gives the same bytes through each format the tool hosts,
// and every render is the one `render` gives: one table over the .so, the .vst3 and the .clap,
// each held to what the VST 2.4 plug-in gives.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "TestFiles.h"

namespace mb2::cli::test {
namespace {

struct Format {
  const char* name;
  const char* plugin;
};

const Format kFormats[] = {
    {"Vst24", MB2_TEST_PLUGIN},
    {"Vst3", MB2_TEST_VST3_BUNDLE},
    {"Clap", MB2_TEST_CLAP_PLUGIN},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// What one format's commands write, file by file.
using Outputs = std::map<std::string, std::vector<std::uint8_t>>;

// The demo's folder is left in place: the caller renders its inputs again.
Outputs runCommands(const ScratchFolder& folder, const std::string& plugin,
                    const std::string& tag) {
  // The same names in every format's folder: a program's name is its file's.
  std::filesystem::create_directory(folder.path(tag));
  const auto path = [&](const std::string& name) { return folder.path(tag + "/" + name); };
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--plugin", plugin});
    const RunResult r = runTool(args);
    EXPECT_EQ(r.status, 0) << tag << ": " << r.err;
  };
  Outputs out;
  // --set through every kind of name: as shown, spaced, by the alias.
  for (const char* extension : {"fxp", "fxb"}) {
    const std::string file = path(std::string("set.") + extension);
    run({"preset", "save", file, "-q", "--set", "top=0.9", "--set", "L Meat=0.2", "--set",
         "critical=0.3"});
    out[std::string("set.") + extension] = readBytes(file);
  }
  // --preset (saved through VST 2.4, below) with --set over it.
  run({"preset", "save", path("over.fxp"), "-q", "--preset", folder.path("base.fxp"), "--set",
       "bottom=0.1"});
  out["over.fxp"] = readBytes(path("over.fxp"));
  run({"render", folder.path("in.wav"), path("render.wav"), "-q", "--preset",
       folder.path("base.fxp"), "--set", "swing=0.7", "--precision", "64", "--format",
       "wav:double"});
  out["render.wav"] = readBytes(path("render.wav"));
  run({"demo", path("demo"), "-q"});
  for (const auto& entry : std::filesystem::directory_iterator(path("demo")))
    out["demo/" + entry.path().filename().string()] = readBytes(entry.path().string());
  return out;
}

class EveryFormat : public ::testing::TestWithParam<Format> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    writeAudio(folder_->path("in.wav"),
               testSignal(44100, 2, 6000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 31));
    ASSERT_EQ(runTool({"preset", "save", folder_->path("base.fxp"), "--plugin", MB2_TEST_PLUGIN,
                       "--set", "Pick=0.8", "--set", "Danger=0.25"})
                  .status,
              0);
    reference_ = new Outputs(runCommands(*folder_, MB2_TEST_PLUGIN, "reference"));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete folder_;
  }

  static ScratchFolder* folder_;
  static Outputs* reference_;
};

ScratchFolder* EveryFormat::folder_ = nullptr;
Outputs* EveryFormat::reference_ = nullptr;

TEST_P(EveryFormat, WritesTheBytesOfTheVst24Plugin) {
  const Format& f = GetParam();
  const Outputs outputs = runCommands(*folder_, f.plugin, f.name);
  ASSERT_EQ(outputs.size(), reference_->size());
  EXPECT_EQ(reference_->size(), 4u + 14u) << "four outputs and the demo's 14 files";
  for (const auto& [name, bytes] : *reference_) {
    ASSERT_EQ(outputs.count(name), 1u) << name;
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(outputs.at(name) == bytes) << f.name << ": " << name << " differs";
  }
  // The settings are in the preset, not only in its bytes' length.
  EXPECT_NE(outputs.at("set.fxp"), outputs.at("over.fxp"));
}

// Each of the demo's renders is what `render` gives for its input and preset, in this process
// after everything above and, for one, in a process of its own, as a user reproduces it.
TEST_P(EveryFormat, DemoRendersAreThoseOfRender) {
  const Format& f = GetParam();
  const std::string demo = folder_->path(std::string(f.name) + "/demo");
  if (!std::filesystem::exists(demo)) runCommands(*folder_, f.plugin, f.name);
  for (const char* signal : {"pluck", "drums", "sweep"}) {
    for (const char* variant : {"default", "bright", "heavy"}) {
      SCOPED_TRACE(std::string(signal) + "-" + variant);
      const std::string out = folder_->path(std::string(f.name) + "/again.wav");
      std::vector<std::string> args{"render", demo + "/" + signal + ".wav", out, "-q", "--plugin",
                                    f.plugin};
      if (std::string(variant) != "default")
        args.insert(args.end(), {"--preset", demo + "/" + variant + ".fxp"});
      ASSERT_EQ(runTool(args).status, 0);
      EXPECT_TRUE(readBytes(out) == readBytes(demo + "/" + signal + "-" + variant + ".wav"));
    }
  }
  const std::string fresh = folder_->path(std::string(f.name) + "/fresh.wav");
  const std::string command = std::string(MB2_TEST_PROGRAM) + " render '" + demo + "/drums.wav' '" +
                              fresh + "' -q --preset '" + demo + "/heavy.fxp' --plugin '" +
                              f.plugin + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(readBytes(fresh) == readBytes(demo + "/drums-heavy.wav"));
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace mb2::cli::test
