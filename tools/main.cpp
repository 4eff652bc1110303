/*
 * Gathers what the process knows about itself (arguments, its own path, the terminal's width) into
 * a Console, runs the command line with it and returns the resulting exit status.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ToolError.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char self[PATH_MAX] = {};
  // readlink writes no terminator, so the returned length bounds the string.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  mb2::cli::Console console{
      std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0,
      length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]),
      &std::cin};
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    console.columns = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0) {
    console.columns = std::atoi(columns);
  }
  const int status = mb2::cli::runCommandLine(args, console);
  // Flushed before the test, since a write error may surface only here.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "marrowbox2: cannot write to standard output\n";
    return mb2::cli::kExitFailure;
  }
  return status;
}
