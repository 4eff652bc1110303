// A loaded shared library (.so, .dll, .clap), unloaded on destruction: the part
// of loading a plug-in that every format shares.
#pragma once

#include <stdexcept>
#include <string>

namespace mb2::host {

// Every failure of the host library: a library that won't load, has no entry, an
// entry that refuses or returns a broken descriptor, a request the effect can't serve.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  // Loads it with every symbol resolved now and kept to itself. Throws PluginError
  // naming the path and the reason.
  explicit SharedLibrary(std::string path);
  ~SharedLibrary();

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& path() const noexcept { return path_; }
  // Address of an exported symbol, or null when the library has none by that name.
  void* symbol(const char* name) const noexcept;

 private:
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace mb2::host
