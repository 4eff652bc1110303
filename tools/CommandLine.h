// The marrowbox2 command line: parses the arguments, runs the command and turns every
// failure into one line on stderr and an exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace mb2::cli {

struct Console {
  std::ostream& out;
  std::ostream& err;
  // Progress bars are drawn only on a terminal.
  bool errIsTerminal = false;
  // Where the program runs from; the default plug-in is looked up beside it.
  std::string executablePath;
  // What "-" reads as IN; null where there is none.
  std::istream* in = nullptr;
  // The terminal's width, for progress bars.
  int columns = 80;
};

// What one command accepts, as its parser reads it and its help lists it.
struct AcceptedOption {
  std::string name;  // without "--"
  char shortName = 0;
  bool takesValue = false;
};
struct CommandOptions {
  std::string command;  // "render", "preset save"
  std::vector<AcceptedOption> options;
};
std::vector<CommandOptions> commandOptions();

// `args` excludes the program name. Returns the exit status.
int runCommandLine(const std::vector<std::string>& args, Console& console);

}  // namespace mb2::cli
