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

// `args` excludes the program name. Returns the exit status.
int runCommandLine(const std::vector<std::string>& args, Console& console);

}  // namespace mb2::cli
